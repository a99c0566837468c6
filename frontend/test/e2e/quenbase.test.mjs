// Quenbase as a new user meets it, through the page host against the scripted Quenbase server
// (no Quenbase server can run here; ours serves a real SQLite file and checks the handshake's
// Argon2id proof): the connection list's Test answers with the server's SQLite version and a
// wrong password with the server's refusal, the database window connects, the schema tree lists
// the file's tables, and a query tab shows a result. Screenshots of the window in both themes.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { openPage, startHost } from './host.mjs';

const fakePath = process.env.TESSALUNE_QUENBASE_FAKE
  ?? resolve(new URL('../../..', import.meta.url).pathname, 'build/relwithdebinfo/components/quenbase/tessalune-quenbase-fake');
const password = 'quenbase-e2e-secret';

// The scripted server on a free port, serving databases of a new temporary folder.
async function startQuenbase() {
  if (!existsSync(fakePath)) throw new Error(`scripted Quenbase server not found at ${fakePath}: build it, or set TESSALUNE_QUENBASE_FAKE`);
  const dir = mkdtempSync(join(tmpdir(), 'tessalune-quenbase-'));
  const file = join(dir, 'shop.db');
  execFileSync('sqlite3', [file, `CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL, city TEXT);
    INSERT INTO customers (name, city) VALUES ('Ada', 'London'), ('Grace', 'Arlington'), ('Linus', 'Helsinki');
    CREATE TABLE orders (id INTEGER PRIMARY KEY, customer INTEGER REFERENCES customers(id), total REAL);
    INSERT INTO orders (customer, total) VALUES (1, 12.5), (2, 99.0);`]);
  const child = spawn(fakePath, ['--password', password, '--directory', dir], { stdio: ['ignore', 'pipe', 'pipe'] });
  const port = await new Promise((ok, fail) => {
    let out = '';
    const timer = setTimeout(() => fail(new Error('the scripted Quenbase server did not start within 30 s')), 30000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /^(\d+)$/m.exec(out);
      if (m) { clearTimeout(timer); ok(Number(m[1])); }
    });
    child.on('exit', (code) => { clearTimeout(timer); fail(new Error(`the scripted Quenbase server exited with ${code}`)); });
  });
  return {
    port,
    file,
    stop: async () => {
      const ended = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await ended;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

let host;
let server;
let dir;
before(async () => {
  [host, server] = await Promise.all([startHost(), startQuenbase()]);
  dir = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));
  mkdirSync(dir, { recursive: true });
});
after(async () => { await host?.stop(); await server?.stop(); });

// Clicks Test and hands back the answer dialog's title and text, then closes it.
async function testAnswer(page) {
  await page.getByRole('button', { name: 'Test', exact: true }).click();
  const dialog = page.getByRole('alertdialog');
  await dialog.waitFor();
  const answer = { title: await dialog.locator('h2').textContent(), text: await dialog.locator('p').textContent() };
  await dialog.getByRole('button', { name: 'OK' }).click();
  await dialog.waitFor({ state: 'detached' });
  return answer;
}

test('Test on a Quenbase form answers with the server SQLite version, and a wrong password with its refusal', async () => {
  const { page, context, errors } = await openPage(host);
  await page.getByRole('button', { name: 'New Connection' }).click();
  await page.getByRole('menuitem', { name: 'Quenbase', exact: true }).click();
  const fill = (label, value) => page.getByLabel(label, { exact: true }).fill(value);
  await fill('Host', '127.0.0.1');
  await fill('Port', String(server.port));
  await fill('Password', password);
  await fill('Path', server.file);
  const answer = await testAnswer(page);
  assert.equal(answer.title, 'Connection successful');
  assert.match(answer.text, /^SQLite version: 3\.\d+\.\d+$/);

  await fill('Password', 'not the password');
  assert.deepEqual(await testAnswer(page), { title: 'Error', text: 'Response: invalid password' });
  assert.deepEqual(errors, []);
  await context.close();
});

test('a Quenbase window lists the tables and shows a query result', async () => {
  for (const theme of ['light', 'dark']) {
    const name = `Quenbase ${theme}`;
    const config = { type: 'Quenbase', options: { host: '127.0.0.1', port: server.port, path: server.file, password, readonly: false, initial: null, proxy: null } };
    const cid = await host.call('create_connection', { name, config });
    await host.call('new_database_window', { connection: { cid, name, config }, closeConnectionsWindow: false, reopenIfExists: false });
    const { page, context, errors } = await openPage(host, { page: 'database', label: cid, theme });
    await page.setViewportSize({ width: 1200, height: 760 });
    await page.locator('.db-badge[data-state="connected"]').waitFor();

    // The schema tree shows the file's tables.
    await page.getByText('customers', { exact: true }).first().waitFor();
    await page.getByText('orders', { exact: true }).first().waitFor();

    const panel = page.locator('section[aria-label="Query"]');
    await panel.getByRole('button', { name: 'New Query' }).click();
    const editor = page.locator('.query-tab .cm-content');
    await editor.click();
    await page.keyboard.type('SELECT id, name, city FROM customers ORDER BY id;');
    await page.keyboard.press('Control+Enter');
    await page.locator('.grid-footer', { hasText: '3 rows' }).waitFor();
    await page.screenshot({ path: join(dir, `quenbase-query-${theme}.png`) });
    assert.deepEqual(errors, []);
    await context.close();
  }
});
