// rqlite, LibSQL and Cloudflare D1 as a new user meets them, through the page host: the
// connection list's Test answers, the database window connects, the schema tree lists the
// catalogue and a query tab shows a result. rqlite, remote LibSQL and D1 run against scripted
// servers that execute what they receive on an SQLite file of their own (none of the three
// services can run here); local LibSQL opens a real file. Screenshots in both themes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openPage, startHost } from './host.mjs';
import { startD1, startLibSqlRemote, startRqlite } from './sqlitefakes.mjs';

let host;
let rqlite;
let libsql;
let d1;
let dir;
let localFile;
before(async () => {
  [host, rqlite, libsql, d1] = await Promise.all([startHost(), startRqlite(), startLibSqlRemote(), startD1()]);
  dir = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));
  mkdirSync(dir, { recursive: true });
  localFile = join(mkdtempSync(join(tmpdir(), 'tessalune-libsql-')), 'local.db');
  execFileSync('sqlite3', [localFile, `CREATE TABLE nation (nationkey INTEGER PRIMARY KEY, name TEXT);
    CREATE TABLE region (regionkey INTEGER PRIMARY KEY, name TEXT);
    INSERT INTO nation VALUES (0, 'ALGERIA'), (1, 'ARGENTINA'), (2, 'BRAZIL'), (3, 'CANADA'), (4, 'EGYPT');`]);
});
after(async () => { await host?.stop(); await Promise.all([rqlite?.stop(), libsql?.stop(), d1?.stop()]); });

async function newForm(kind) {
  const opened = await openPage(host);
  await opened.page.getByRole('button', { name: 'New Connection' }).click();
  await opened.page.getByRole('menuitem', { name: kind, exact: true }).click();
  return opened;
}
const fill = (page, label, value) => page.getByLabel(label, { exact: true }).fill(value);

async function testAnswer(page) {
  await page.getByRole('button', { name: 'Test', exact: true }).click();
  const dialog = page.getByRole('alertdialog');
  await dialog.waitFor();
  const answer = { title: await dialog.locator('h2').textContent(), text: await dialog.locator('p').textContent() };
  await dialog.getByRole('button', { name: 'OK' }).click();
  await dialog.waitFor({ state: 'detached' });
  return answer;
}

// What each kind's saved configuration holds, for the windows.
const configs = {
  rqlite: () => ({ type: 'Rqlite', options: { https: false, host: rqlite.host, port: rqlite.port, user: rqlite.user,
    password: rqlite.password, allow_invalid_certs: false, readonly: false, proxy: null } }),
  'libsql-remote': () => ({ type: 'LibSQL', options: { database: { type: 'remote', options: { url: libsql.url, token: libsql.token } },
    readonly: false, initial: null } }),
  'libsql-file': () => ({ type: 'LibSQL', options: { database: { type: 'file', options: { path: localFile } }, readonly: false, initial: null } }),
  d1: () => ({ type: 'Cloudflare D1', options: { account_id: d1.account, database_id: d1.database, api_token: d1.token,
    api_origin: d1.url, readonly: false } }),
};

describe('SQLite-family services', () => {
  test('Test on an rqlite form answers with the server and SQLite versions; a wrong password with the refusal', async () => {
    const { page, context, errors } = await newForm('Rqlite');
    await fill(page, 'Host', rqlite.host);
    await fill(page, 'Port', String(rqlite.port));
    await fill(page, 'User', rqlite.user);
    await fill(page, 'Password', rqlite.password);
    assert.deepEqual(await testAnswer(page), { title: 'Connection successful', text: 'rqlite: v8.36.2, SQLite: v3.46.1' });
    const [probe, status] = rqlite.requests.slice(-2);
    assert.equal(probe.url, '/db/request?blob_array&timings');
    assert.equal(probe.body, '["SELECT 1"]');
    assert.equal(status.url, '/status');

    await fill(page, 'Password', 'not the password');
    assert.deepEqual(await testAnswer(page), { title: 'Error', text: 'Response: HTTP Status: 401 Unauthorized' });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('Test on a LibSQL form answers for a local file and for a remote database', async () => {
    const { page, context, errors } = await newForm('LibSQL');
    const types = page.getByRole('group', { name: 'Type' });
    await types.getByRole('button', { name: 'Local File' }).click();
    await fill(page, 'Database', localFile);
    assert.deepEqual(await testAnswer(page), { title: 'Success', text: 'Connection successful' });
    await types.getByRole('button', { name: 'Remote' }).click();
    await fill(page, 'URL', libsql.url);
    await fill(page, 'Token', libsql.token);
    assert.deepEqual(await testAnswer(page), { title: 'Success', text: 'Connection successful' });
    const probe = JSON.parse(libsql.requests.at(-1).body);
    assert.equal(probe.requests[0].stmt.sql, 'SELECT * FROM sqlite_master LIMIT 0;');
    await fill(page, 'Token', 'wrong');
    assert.deepEqual(await testAnswer(page), { title: 'Error', text: 'HTTP status 401 Unauthorized: Unauthorized' });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('Test on a Cloudflare D1 form reaches the API origin it names', async () => {
    const { page, context, errors } = await newForm('Cloudflare D1');
    await fill(page, 'Account ID', d1.account);
    await fill(page, 'Database ID', d1.database);
    await fill(page, 'API Token', d1.token);
    await page.getByRole('tab', { name: 'Proxy' }).click();
    await fill(page, 'API Origin', d1.url);
    assert.deepEqual(await testAnswer(page), { title: 'Success', text: 'Connection successful' });
    assert.equal(d1.requests.at(-1).body, '{"sql":"SELECT 1"}');
    await page.getByRole('tab', { name: 'General' }).click();
    await fill(page, 'API Token', 'wrong');
    assert.deepEqual(await testAnswer(page),
      { title: 'Error', text: 'Response: HTTP Status: 401 Unauthorized, Code: 10000, Message: Authentication error' });
    assert.deepEqual(errors, []);
    await context.close();
  });

  for (const kind of Object.keys(configs)) {
    test(`a ${kind} window lists the catalogue and shows a query's result`, async () => {
      for (const theme of ['light', 'dark']) {
        const name = `${kind} ${theme}`;
        const config = configs[kind]();
        const cid = await host.call('create_connection', { name, config });
        await host.call('new_database_window', { connection: { cid, name, config }, closeConnectionsWindow: false, reopenIfExists: false });
        const { page, context, errors } = await openPage(host, { page: 'database', label: cid, theme });
        await page.setViewportSize({ width: 1200, height: 760 });
        await page.locator('.db-badge[data-state="connected"]').waitFor();

        await page.getByText('nation', { exact: true }).first().waitFor();
        await page.getByText('region', { exact: true }).first().waitFor();

        const panel = page.locator('section[aria-label="Query"]');
        await panel.getByRole('button', { name: 'New Query' }).click();
        await page.locator('.query-tab .cm-content').click();
        await page.keyboard.type('SELECT * FROM nation ORDER BY nationkey;');
        await page.keyboard.press('Control+Enter');
        await page.locator('.grid-footer', { hasText: '5 rows' }).waitFor();
        await page.screenshot({ path: join(dir, `${kind}-query-${theme}.png`) });
        assert.deepEqual(errors, []);
        await context.close();
      }
    });
  }
});
