// The ways to a server the connection form offers besides a key and plain TCP, as a new user
// sets them, on real servers on loopback: an SSH tunnel that logs in with a password, and one
// whose key an ssh-agent holds (the desktop's agent, SSH_AUTH_SOCK, or a socket typed in the
// form), each tested in the form, saved and used by the database window; and a Redis server
// over TLS checked against the CA chosen in the form, saved and browsed in its window.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fill, newForm, openPage, startHost, testAnswer, until } from './host.mjs';
import { makeTlsFiles, passwordUser, startPostgres, startRedis, startSshAgent, startSshd } from './servers.mjs';

let host;
let pg;
let sshd;
let agent;
let emptyAgent;
let redis;
let tls;
let login; // the SSH server's password user

before(async () => {
  tls = makeTlsFiles();
  [sshd, pg, redis] = await Promise.all([startSshd({ passwords: true }), startPostgres(),
    startRedis({ tls: { cert: tls.serverCert, key: tls.serverKey, ca: tls.ca } })]);
  [agent, emptyAgent] = await Promise.all([startSshAgent([sshd.clientKey]), startSshAgent()]);
  // The desktop's agent is the one the host's environment names.
  host = await startHost({ env: { SSH_AUTH_SOCK: agent.socket } });
  sshd.trustIn(host);
  // A user of its own: the native tunnel tests set another password on theirs meanwhile.
  login = passwordUser('tessalune-ssh-page');
  pg.sql("CREATE TABLE parcels (id integer PRIMARY KEY, destination text); INSERT INTO parcels VALUES (1, 'Bergen'), (2, 'Porto');");
  redis.cli('SET', 'greeting', 'over tls');
});
after(async () => { await host?.stop(); await pg?.stop(); await sshd?.stop(); await agent?.stop(); await emptyAgent?.stop(); await redis?.stop(); });

// The PostgreSQL fields of the General tab, then the Proxy tab's SSH fields for `user`.
async function tunnelForm(name, user) {
  const opened = await newForm(host, 'PostgreSQL');
  const { page } = opened;
  await fill(page, 'Name', name);
  for (const [label, value] of [['Host', pg.host], ['Port', String(pg.port)], ['User', pg.user], ['Password', pg.password], ['Database', pg.database]]) {
    await fill(page, label, value);
  }
  await page.getByRole('tab', { name: 'Proxy' }).click();
  await page.getByRole('group', { name: 'Proxy' }).getByRole('button', { name: 'SSH', exact: true }).click();
  await fill(page, 'Host', sshd.host);
  await fill(page, 'Port', String(sshd.port));
  await fill(page, 'User', user);
  return opened;
}

const chooseAuth = (page, text) => page.getByRole('group', { name: 'Auth' }).getByRole('button', { name: text, exact: true }).click();

// Saves the form and runs a query in the saved connection's window, through the tunnel.
async function saveAndQuery(page, name) {
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  const saved = await until(async () => (await host.call('connection_list')).find((c) => c.name === name));
  await host.call('new_database_window', { connection: { cid: saved.cid, name, config: saved.config }, closeConnectionsWindow: false, reopenIfExists: true });
  const w = await openPage(host, { page: 'database', label: saved.cid });
  await w.page.locator('.db-badge[data-state="connected"]').waitFor();
  await w.page.getByTestId('tree-row').filter({ hasText: /^parcels$/ }).first().waitFor();
  await w.page.locator('section[aria-label="Query"]').getByRole('button', { name: 'New Query' }).click();
  await w.page.locator('.query-tab .cm-content').click();
  await w.page.keyboard.type("SELECT destination FROM parcels WHERE id = 2");
  await w.page.keyboard.press('Escape');
  await w.page.keyboard.press('Control+Enter');
  await w.page.locator('.grid-footer', { hasText: '1 row' }).waitFor();
  const download = w.page.waitForEvent('download');
  await w.page.locator('.query-tab').getByRole('button', { name: 'Export', exact: true }).click();
  await w.page.locator('.export-popover').getByRole('button', { name: 'Export', exact: true }).click();
  assert.equal(readFileSync(await (await download).path(), 'utf8'), 'destination\nPorto');
  assert.deepEqual(w.errors, []);
  await w.context.close();
  return saved;
}

describe('an SSH tunnel that logs in without a key file', () => {
  test('password authentication takes the right password only, and the saved connection works through it', async () => {
    const name = 'Parcels by SSH password';
    const { page, context, errors } = await tunnelForm(name, login.user);
    await chooseAuth(page, 'Password');
    await fill(page, 'Password', `${login.password}x`);
    assert.deepEqual(await testAnswer(page), { title: 'Error', text: 'SSH proxy error: Authenticate failed' });
    await fill(page, 'Password', login.password);
    assert.equal((await testAnswer(page)).title, 'Connection successful');
    const saved = await saveAndQuery(page, name);
    assert.deepEqual(saved.config.options.proxy, { type: 'ssh', options: { host: sshd.host, port: sshd.port, user: login.user,
      auth: { type: 'password', options: { password: login.password } } } });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('agent authentication uses the desktop\'s agent, or the socket typed, and says so when the agent holds no key', async () => {
    const name = 'Parcels by SSH agent';
    const { page, context, errors } = await tunnelForm(name, sshd.user);
    await chooseAuth(page, 'SSH Agent');
    assert.equal((await testAnswer(page)).title, 'Connection successful');
    // An agent without the key the server knows.
    await fill(page, 'Agent endpoint', emptyAgent.socket);
    assert.deepEqual(await testAnswer(page), { title: 'Error', text: 'SSH proxy error: Authenticate failed' });
    // A socket nothing listens on.
    await fill(page, 'Agent endpoint', join(emptyAgent.socket, '..', 'no-agent.sock'));
    const missing = await testAnswer(page);
    assert.equal(missing.title, 'Error');
    assert.match(missing.text, /^SSH proxy/);
    await fill(page, 'Agent endpoint', agent.socket);
    assert.equal((await testAnswer(page)).title, 'Connection successful');
    const saved = await saveAndQuery(page, name);
    assert.deepEqual(saved.config.options.proxy.options.auth, { type: 'agent', options: { agent_endpoint: agent.socket } });
    assert.deepEqual(errors, []);
    await context.close();
  });
});

test('Redis over TLS set in the form: the chosen CA vouches for the server, and the window browses its keys', async () => {
  const name = 'Cache over TLS';
  const { page, context, errors } = await newForm(host, 'Redis');
  await fill(page, 'Name', name);
  await fill(page, 'Host', redis.host);
  await fill(page, 'Port', String(redis.tlsPort));
  // Plain TCP to the TLS port is no answer at all.
  assert.equal((await testAnswer(page)).title, 'Error');
  await page.getByRole('tab', { name: 'Security' }).click();
  await page.getByRole('group', { name: 'TLS' }).getByRole('button', { name: 'On', exact: true }).click();
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'CA', exact: true }).click();
  await (await chooser).setFiles({ name: 'ca.pem', mimeType: 'application/x-pem-file', buffer: Buffer.from(tls.ca) });
  await until(() => page.getByRole('button', { name: 'CA', exact: true }).evaluate((b) => b.classList.contains('set')));
  assert.equal(await page.getByRole('group', { name: 'Hostname' }).getByRole('button', { name: 'Enable hostname verification' }).getAttribute('aria-pressed'), 'true',
    'the certificate is checked unless the user says otherwise');
  assert.deepEqual(await testAnswer(page), { title: 'Success', text: 'Connection successful' });
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  const saved = await until(async () => (await host.call('connection_list')).find((c) => c.name === name));
  assert.deepEqual({ ...saved.config.options.tls, config: { ...saved.config.options.tls.config, ca: saved.config.options.tls.config.ca !== null } },
    { enabled: true, insecure: false, config: { cert: null, key: null, ca: true } });
  assert.deepEqual(errors, []);
  await context.close();

  await host.call('new_database_window', { connection: { cid: saved.cid, name, config: saved.config }, closeConnectionsWindow: false, reopenIfExists: true });
  const w = await openPage(host, { page: 'database', label: saved.cid });
  const row = w.page.getByTestId('key-list').locator('.kv-row[data-row]', { hasText: 'greeting' });
  await row.waitFor();
  await row.click();
  await w.page.getByText('over tls').first().waitFor();
  assert.deepEqual(w.errors, []);
  await w.context.close();
});
