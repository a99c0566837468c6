// TLS files chosen in the connection form as a new user does it, on a real PostgreSQL on
// loopback that takes TLS logins only, each with a client certificate from its own test
// authority (hostssl with clientcert=verify-full): with SSL mode VerifyFull and the right
// certificate, key and CA the Test succeeds and the saved connection's window runs a query;
// a CA that did not sign the server's certificate, a certificate for another host, and a login
// without a client certificate are refused with the product's and the server's words. The
// same for a real MariaDB whose user must show a certificate (RequiredVerify), directly and
// through an SSH tunnel. Screenshots in both themes go to
// TESSALUNE_SCREENSHOTS (or a temporary folder named in the output).
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { fill, newForm, openPage, setTunnel, setTheme, startHost, testAnswer, until } from './host.mjs';
import { makeTlsFiles, startMariaDb, startPostgres, startSshd } from './servers.mjs';

let host;
let pg;
let tls;
let elsewhere; // a server whose certificate names another host
let elsewhereTls;
let named; // a server whose certificate names only "localhost"
let namedTls;
let maria; // takes TLS logins with a client certificate only
let sshd;
const shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));

before(async () => {
  mkdirSync(shots, { recursive: true });
  tls = makeTlsFiles({ user: 'postgres' });
  elsewhereTls = makeTlsFiles({ user: 'postgres', serverNames: 'DNS:db.example.internal' });
  namedTls = makeTlsFiles({ user: 'postgres', serverNames: 'DNS:localhost' });
  [host, pg, elsewhere, maria, sshd, named] = await Promise.all([startHost(), startPostgres({ tls: { cert: tls.serverCert, key: tls.serverKey, ca: tls.ca } }),
    startPostgres({ tls: { cert: elsewhereTls.serverCert, key: elsewhereTls.serverKey, ca: elsewhereTls.ca } }),
    startMariaDb({ tls: { cert: tls.serverCert, key: tls.serverKey, ca: tls.ca } }), startSshd(),
    startPostgres({ tls: { cert: namedTls.serverCert, key: namedTls.serverKey, ca: namedTls.ca } })]);
  sshd.trustIn(host);
  pg.sql(`CREATE TABLE vaults (id integer PRIMARY KEY, sealed boolean);
    INSERT INTO vaults VALUES (1, true), (2, false);`);
});
after(async () => { await host?.stop(); await pg?.stop(); await elsewhere?.stop(); await maria?.stop(); await sshd?.stop(); await named?.stop(); console.log(`screenshots in ${shots}`); });

// Chooses the file of one of the Security tab's certificate buttons, or another in place of the
// one chosen before.
async function choose(page, label, text) {
  const chooser = page.waitForEvent('filechooser');
  const button = page.getByRole('button', { name: label, exact: true });
  const wasSet = await button.evaluate((b) => b.classList.contains('set'));
  await button.click();
  if (wasSet) await page.getByRole('menuitem', { name: 'Reselect' }).click();
  await (await chooser).setFiles({ name: `${label.toLowerCase()}.pem`, mimeType: 'application/x-pem-file', buffer: Buffer.from(text) });
  await until(() => button.evaluate((b) => b.classList.contains('set')));
}

// The result of the query tab, as the grid's CSV export writes it.
async function exportedResult(page) {
  const download = page.waitForEvent('download');
  await page.locator('.query-tab').getByRole('button', { name: 'Export', exact: true }).click();
  await page.locator('.export-popover').getByRole('button', { name: 'Export', exact: true }).click();
  return readFileSync(await (await download).path(), 'utf8');
}

async function clear(page, label) {
  const button = page.getByRole('button', { name: label, exact: true });
  await button.click();
  await page.getByRole('menuitem', { name: 'Clear' }).click();
  await until(() => button.evaluate((b) => !b.classList.contains('set')));
}

test('VerifyFull with a client certificate: the right files connect, a wrong CA or no client certificate is refused', async () => {
  const name = 'Vault over TLS';
  const { page, context, errors } = await newForm(host, 'PostgreSQL');
  await fill(page, 'Name', name);
  for (const [label, value] of [['Host', pg.host], ['Port', String(pg.port)], ['User', pg.user], ['Password', pg.password], ['Database', pg.database]]) {
    await fill(page, label, value);
  }
  await page.getByRole('tab', { name: 'Security' }).click();
  await page.getByLabel('SSL Mode', { exact: true }).selectOption('VerifyFull');
  await choose(page, 'Certificate', tls.clientCert);
  await choose(page, 'Key', tls.clientKey);
  await choose(page, 'CA', tls.ca);
  assert.equal((await testAnswer(page)).title, 'Connection successful');
  for (const theme of ['light', 'dark']) {
    await setTheme(page, theme);
    await page.screenshot({ path: join(shots, `tls-form-${theme}.png`) });
  }

  // An authority that did not sign the server's certificate: the chain check refuses it (the
  // server sends its authority along, which the chosen CA does not vouch for).
  await choose(page, 'CA', tls.otherCa);
  assert.deepEqual(await testAnswer(page),
    { title: 'Error', text: 'TLS error: connect failed, certificate verify failed: self-signed certificate in certificate chain' });

  // The right authority but no client certificate: the server refuses the login.
  await choose(page, 'CA', tls.ca);
  await clear(page, 'Certificate');
  await clear(page, 'Key');
  const anonymous = await testAnswer(page);
  assert.equal(anonymous.title, 'Error');
  assert.match(anonymous.text, /connection requires a valid client certificate/);

  await choose(page, 'Certificate', tls.clientCert);
  await choose(page, 'Key', tls.clientKey);
  assert.equal((await testAnswer(page)).title, 'Connection successful');
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  const saved = await until(async () => (await host.call('connection_list')).find((c) => c.name === name));
  assert.equal(saved.config.options.tls.mode, 'VerifyFull');
  assert.deepEqual(errors, []);
  await context.close();

  // The saved connection's window logs in with the same files and runs a query.
  await host.call('new_database_window', { connection: { cid: saved.cid, name, config: saved.config }, closeConnectionsWindow: false, reopenIfExists: true });
  const w = await openPage(host, { page: 'database', label: saved.cid });
  await w.page.locator('.db-badge[data-state="connected"]').waitFor();
  await w.page.getByTestId('tree-row').filter({ hasText: /^vaults$/ }).first().waitFor();
  await w.page.locator('section[aria-label="Query"]').getByRole('button', { name: 'New Query' }).click();
  await w.page.locator('.query-tab .cm-content').click();
  await w.page.keyboard.type("SELECT ssl, client_dn FROM pg_stat_ssl WHERE pid = pg_backend_pid();");
  await w.page.keyboard.press('Control+Enter');
  await w.page.locator('.grid-footer', { hasText: '1 row' }).waitFor();
  assert.equal(await exportedResult(w.page), 'ssl,client_dn\ntrue,/CN=postgres');
  assert.deepEqual(w.errors, []);
  await w.context.close();
});

test("VerifyFull refuses a certificate of the right authority for another host name, which VerifyCa accepts", async () => {
  const { page, context, errors } = await newForm(host, 'PostgreSQL');
  for (const [label, value] of [['Host', elsewhere.host], ['Port', String(elsewhere.port)], ['User', elsewhere.user], ['Password', elsewhere.password], ['Database', elsewhere.database]]) {
    await fill(page, label, value);
  }
  await page.getByRole('tab', { name: 'Security' }).click();
  await choose(page, 'Certificate', elsewhereTls.clientCert);
  await choose(page, 'Key', elsewhereTls.clientKey);
  await choose(page, 'CA', elsewhereTls.ca);
  await page.getByLabel('SSL Mode', { exact: true }).selectOption('VerifyCa');
  assert.equal((await testAnswer(page)).title, 'Connection successful');
  await page.getByLabel('SSL Mode', { exact: true }).selectOption('VerifyFull');
  assert.deepEqual(await testAnswer(page), { title: 'Error', text: 'TLS error: connect failed, certificate verify failed: IP address mismatch' });
  assert.deepEqual(errors, []);
  await context.close();
});

test('MariaDB with RequiredVerify and a client certificate, directly and through an SSH tunnel', async () => {
  const { page, context, errors } = await newForm(host, 'MariaDB');
  for (const [label, value] of [['Host', maria.host], ['Port', String(maria.port)], ['User', maria.user], ['Password', maria.password]]) await fill(page, label, value);
  await page.getByRole('tab', { name: 'Security' }).click();
  await page.getByLabel('SSL Mode', { exact: true }).selectOption('RequiredVerify');
  await choose(page, 'Certificate', tls.clientCert);
  await choose(page, 'Key', tls.clientKey);
  await choose(page, 'CA', tls.ca);
  assert.equal((await testAnswer(page)).title, 'Connection successful');
  await choose(page, 'CA', tls.otherCa);
  assert.deepEqual(await testAnswer(page), { title: 'Error', text: 'Input/output error: TLS/SSL error: self-signed certificate in certificate chain' });
  await choose(page, 'CA', tls.ca);
  await clear(page, 'Certificate');
  await clear(page, 'Key');
  // The user is required to show a certificate: without one the server refuses the login.
  assert.deepEqual(await testAnswer(page),
    { title: 'Error', text: "Server error: ERROR 1045 (28000): Access denied for user 'app'@'127.0.0.1' (using password: YES)" });
  await choose(page, 'Certificate', tls.clientCert);
  await choose(page, 'Key', tls.clientKey);

  // Through a tunnel the server's certificate is still checked against the server's own name.
  await setTunnel(page, sshd);
  assert.equal((await testAnswer(page)).title, 'Connection successful');
  await page.getByRole('tab', { name: 'Security' }).click();
  await choose(page, 'CA', tls.otherCa);
  assert.deepEqual(await testAnswer(page), { title: 'Error', text: "Input/output error: TLS check of the server failed: certificate for '127.0.0.1' refused: "
    + 'self-signed certificate in certificate chain: error:0A000086:SSL routines::certificate verify failed' });
  assert.deepEqual(errors, []);
  await context.close();
});

test('VerifyFull checks the name the form gives, also when the tunnel carries the connection', async () => {
  const { page, context, errors } = await newForm(host, 'PostgreSQL');
  for (const [label, value] of [['Host', 'localhost'], ['Port', String(named.port)], ['User', named.user], ['Password', named.password], ['Database', named.database]]) {
    await fill(page, label, value);
  }
  await page.getByRole('tab', { name: 'Security' }).click();
  await page.getByLabel('SSL Mode', { exact: true }).selectOption('VerifyFull');
  await choose(page, 'Certificate', namedTls.clientCert);
  await choose(page, 'Key', namedTls.clientKey);
  await choose(page, 'CA', namedTls.ca);
  assert.equal((await testAnswer(page)).title, 'Connection successful');
  await setTunnel(page, sshd);
  // The certificate is checked against "localhost", not against the tunnel's local end.
  assert.equal((await testAnswer(page)).title, 'Connection successful');
  await page.getByRole('tab', { name: 'General' }).click();
  await fill(page, 'Host', '127.0.0.1');
  assert.deepEqual(await testAnswer(page), { title: 'Error', text: 'TLS error: connect failed, certificate verify failed: IP address mismatch' });
  assert.deepEqual(errors, []);
  await context.close();
});
