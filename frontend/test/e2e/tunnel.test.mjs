// A connection through an SSH tunnel set up in the connection form as a new user does it, on a
// real sshd and real PostgreSQL and MariaDB servers on loopback: the tunnel's fields are filled
// and the private key imported from a file, Test answers through the tunnel (and with the
// tunnel's own text when the SSH server cannot be reached), and the saved connection's window
// lists the tables and runs a query through it. A key sealed with a passphrase opens with the
// right one only, and a user the SSH server refuses gets the tunnel's refusal. Screenshots in both themes go to
// TESSALUNE_SCREENSHOTS (or a temporary folder named in the output).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fill, newForm, openPage, openWindow, setTunnel, startHost, testAnswer, until } from './host.mjs';
import { configOf, freePort, startMariaDb, startPostgres, startSshd } from './servers.mjs';

let host;
let pg;
let maria;
let sshd;
const shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));

before(async () => {
  mkdirSync(shots, { recursive: true });
  [host, pg, maria, sshd] = await Promise.all([startHost(), startPostgres(), startMariaDb(), startSshd()]);
  sshd.trustIn(host); // the first contact's question is hostkey.test.mjs's
  pg.sql(`CREATE TABLE parcels (id integer PRIMARY KEY, destination text);
    INSERT INTO parcels VALUES (1, 'Bergen'), (2, 'Porto');`);
  maria.sql(`CREATE DATABASE depot; CREATE TABLE depot.crates (id int PRIMARY KEY, label varchar(20));
    INSERT INTO depot.crates VALUES (1, 'north'), (2, 'south');`);
});
after(async () => { await host?.stop(); await pg?.stop(); await maria?.stop(); await sshd?.stop(); console.log(`screenshots in ${shots}`); });

// The result of the query tab, as the grid's CSV export writes it.
async function exportedResult(page) {
  const download = page.waitForEvent('download');
  await page.locator('.query-tab').getByRole('button', { name: 'Export', exact: true }).click();
  await page.locator('.export-popover').getByRole('button', { name: 'Export', exact: true }).click();
  return readFileSync(await (await download).path(), 'utf8');
}


const kinds = [
  {
    kind: 'PostgreSQL',
    general: () => [['Host', pg.host], ['Port', String(pg.port)], ['User', pg.user], ['Password', pg.password], ['Database', pg.database]],
    tables: ['parcels'],
    query: 'SELECT id, destination FROM parcels ORDER BY id;',
    cells: 'id,destination\n1,Bergen\n2,Porto',
  },
  {
    kind: 'MariaDB',
    general: () => [['Host', maria.host], ['Port', String(maria.port)], ['User', maria.user], ['Password', maria.password], ['Database', 'depot']],
    tables: ['crates'],
    query: 'SELECT id, label FROM crates ORDER BY id;',
    cells: 'id,label\n1,north\n2,south',
  },
];

describe('an SSH tunnel set in the connection form', () => {
  for (const k of kinds) {
    test(`a ${k.kind} connection through the tunnel tests, saves, and its window runs a query`, async () => {
      const name = `${k.kind} via SSH`;
      const { page, context, errors } = await newForm(host, k.kind);
      await fill(page, 'Name', name);
      for (const [label, value] of k.general()) await fill(page, label, value);
      await setTunnel(page, sshd);
      assert.equal((await testAnswer(page)).title, 'Connection successful');

      // With the SSH server out of reach the database is not reached either, and the Test says
      // that it is the tunnel that failed.
      await fill(page, 'Port', String(await freePort()));
      const refused = await testAnswer(page);
      assert.equal(refused.title, 'Error');
      assert.match(refused.text, /^SSH proxy error: /);
      await fill(page, 'Port', String(sshd.port));
      assert.equal((await testAnswer(page)).title, 'Connection successful');
      await page.getByRole('button', { name: 'Save', exact: true }).click();
      const saved = await until(async () => (await host.call('connection_list')).find((c) => c.name === name));
      assert.deepEqual(saved.config.options.proxy, { type: 'ssh', options: { host: sshd.host, port: sshd.port, user: sshd.user,
        auth: { type: 'key', options: { key: sshd.clientKey, password: null } } } });
      assert.deepEqual(errors, []);
      await context.close();

      for (const theme of ['light', 'dark']) {
        await host.call('new_database_window', { connection: { cid: saved.cid, name, config: saved.config }, closeConnectionsWindow: false, reopenIfExists: true });
        const w = await openPage(host, { page: 'database', label: saved.cid, theme });
        await w.page.setViewportSize({ width: 1200, height: 760 });
        await w.page.locator('.db-badge[data-state="connected"]').waitFor();
        for (const table of k.tables) await w.page.getByTestId('tree-row').filter({ hasText: new RegExp(`^${table}$`) }).first().waitFor();
        await w.page.locator('section[aria-label="Query"]').getByRole('button', { name: 'New Query' }).click();
        await w.page.locator('.query-tab .cm-content').click();
        await w.page.keyboard.type(k.query);
        await w.page.keyboard.press('Control+Enter');
        await w.page.locator('.grid-footer', { hasText: '2 rows' }).waitFor();
        assert.equal(await exportedResult(w.page), k.cells);
        await w.page.screenshot({ path: join(shots, `tunnel-${k.kind.toLowerCase()}-${theme}.png`) });
        assert.deepEqual(w.errors, []);
        await w.context.close();
      }
    });
  }
});

// The test sshd's client key sealed with `passphrase`, as ssh-keygen writes it.
function sealedKey(passphrase) {
  const dir = mkdtempSync(join(tmpdir(), 'tessalune-sealed-key-'));
  const path = join(dir, 'id_ed25519');
  writeFileSync(path, sshd.clientKey, { mode: 0o600 });
  execFileSync('ssh-keygen', ['-q', '-p', '-P', '', '-N', passphrase, '-f', path]);
  const text = readFileSync(path, 'utf8');
  rmSync(dir, { recursive: true, force: true });
  return text;
}

test('a tunnel with a passphrase-sealed key, and a user the SSH server does not let in', async () => {
  const key = sealedKey('e2e key passphrase');
  assert.match(key, /^-----BEGIN OPENSSH PRIVATE KEY-----/);
  const { page, context, errors } = await newForm(host, 'PostgreSQL');
  for (const [label, value] of kinds[0].general()) await fill(page, label, value);
  await setTunnel(page, sshd, key);
  const passphrase = page.getByLabel('Password', { exact: true });
  // No passphrase, then a wrong one: the key cannot be opened.
  assert.deepEqual(await testAnswer(page), { title: 'Error', text: 'SSH proxy key error: The key is encrypted' });
  await passphrase.fill('not the passphrase');
  assert.deepEqual(await testAnswer(page), { title: 'Error', text: 'SSH proxy key error: The passphrase is wrong or the key is damaged' });
  await passphrase.fill('e2e key passphrase');
  assert.equal((await testAnswer(page)).title, 'Connection successful');

  // A user the server does not let in with this key.
  await fill(page, 'User', 'no-such-user');
  assert.deepEqual(await testAnswer(page), { title: 'Error', text: 'SSH proxy error: Authenticate failed' });
  assert.deepEqual(errors, []);
  await context.close();
});

// Once left "connected" with no way back: the key-value windows said their tunnel dropped and
// offered Reconnect, the SQL windows showed "IO error: Broken pipe" under a connected badge.
test('a PostgreSQL window over a dropped tunnel says so, turns its badge and reconnects', async () => {
  const config = configOf(pg);
  config.options.proxy = { type: 'ssh', options: { host: sshd.host, port: sshd.port, user: sshd.user, auth: { type: 'key', options: { key: sshd.clientKey, password: null } } } };
  for (const theme of ['light', 'dark']) {
    const { page, context, errors } = await openWindow(host, `Dropped ${theme}`, config, { theme, viewport: { width: 1000, height: 640 } });
    await page.locator('section[aria-label="Query"]').getByRole('button', { name: 'New Query' }).click();
    await page.locator('.query-tab .cm-content').click();
    await page.keyboard.type('SELECT destination FROM parcels ORDER BY id;');
    await page.keyboard.press('Control+Enter');
    await page.locator('.grid-footer', { hasText: '2 rows' }).waitFor();
    assert.ok(sshd.dropSessions() > 0, 'the window has a session to drop');
    await page.keyboard.press('Control+Enter');
    await page.locator('.result-error', { hasText: "SSH proxy error: The tunnel's SSH connection dropped" }).waitFor();
    await page.locator('.db-badge[data-state="failed"]').waitFor();
    assert.doesNotMatch(await page.locator('.result-error').innerText(), /Broken pipe/);
    await page.screenshot({ path: join(shots, `tunnel-dropped-sql-${theme}.png`) });
    await page.getByTestId('query-reconnect').click();
    await page.locator('.db-badge[data-state="connected"]').waitFor({ timeout: 30000 });
    await page.locator('.query-tab .cm-content').click();
    await page.keyboard.press('Control+Enter');
    await page.locator('.grid-footer', { hasText: '2 rows' }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  }
});
