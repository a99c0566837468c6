// Windows of kinds that other page tests never open, through the page host on what really runs
// here: the MySQL kind on a real MariaDB (which speaks its protocol), SQLCipher on a file its
// own driver encrypts, and QuestDB on the scripted server that speaks its side of the wire. The form's Test answers, and the window's catalogue queries reach
// the server: the tree lists what it holds, a table opens with its rows and a query's result
// shows cell by cell (read back through the grid's CSV export). Screenshots in both themes go
// to TESSALUNE_SCREENSHOTS (or a temporary folder named in the output).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { fill, newForm, openWindow, startHost, testAnswer } from './host.mjs';
import { startQuestDb } from './questdb.mjs';
import { configOf, startMariaDb } from './servers.mjs';

let host;
let maria;
let quest;
let cipherDir;
const shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));

before(async () => {
  mkdirSync(shots, { recursive: true });
  cipherDir = mkdtempSync(join(tmpdir(), 'tessalune-sqlcipher-'));
  [host, maria, quest] = await Promise.all([startHost(), startMariaDb(), startQuestDb({ tables: {
    trades: { columns: [['ts', 'timestamp'], ['symbol', 'symbol'], ['price', 'double']],
      rows: [['2024-05-01 10:00:00', 'BTC-USD', '64000.5'], ['2024-05-01 10:00:01', 'ETH-USD', null]] },
    trades_hourly: { columns: [['ts', 'timestamp'], ['symbol', 'symbol'], ['avg_price', 'double']], rows: [], matView: true },
  } })]);
  maria.sql(`CREATE DATABASE shop; CREATE TABLE shop.items (id int PRIMARY KEY, label varchar(20), price decimal(6,2));
    CREATE VIEW shop.cheap AS SELECT id, label FROM shop.items WHERE price < 10;
    INSERT INTO shop.items VALUES (1, 'lamp', 19.90), (2, 'pen', 1.50), (3, 'desk', NULL);`);
});
after(async () => { await host?.stop(); await maria?.stop(); await quest?.stop(); rmSync(cipherDir, { recursive: true, force: true }); console.log(`screenshots in ${shots}`); });

const row = (page, name) => page.getByTestId('tree-row').filter({ hasText: new RegExp(`^${name}$`) });

// The result of the query tab, as the grid's CSV export writes it.
async function exportedResult(page) {
  const download = page.waitForEvent('download');
  await page.locator('.query-tab').getByRole('button', { name: 'Export', exact: true }).click();
  await page.locator('.export-popover').getByRole('button', { name: 'Export', exact: true }).click();
  return readFileSync(await (await download).path(), 'utf8');
}

async function runQuery(page, sql, rows) {
  await page.locator('section[aria-label="Query"]').getByRole('button', { name: 'New Query' }).click();
  await page.locator('.query-tab .cm-content').click();
  await page.keyboard.type(sql);
  await page.keyboard.press('Control+Enter');
  await page.locator('.query-tab .grid-footer', { hasText: `${rows} rows` }).waitFor();
}

test('a MySQL-kind connection to MariaDB tests, lists its tables and views, opens a table and runs a query', async () => {
  const { page, context, errors } = await newForm(host, 'MySQL');
  for (const [label, value] of [['Host', maria.host], ['Port', String(maria.port)], ['User', maria.user], ['Password', maria.password]]) await fill(page, label, value);
  const answer = await testAnswer(page);
  assert.equal(answer.title, 'Connection successful');
  assert.match(answer.text, /MariaDB/);
  await fill(page, 'Password', 'not the password');
  const refused = await testAnswer(page);
  assert.equal(refused.title, 'Error');
  assert.match(refused.text, /Access denied for user 'app'/);
  assert.deepEqual(errors, []);
  await context.close();

  const config = configOf(maria);
  config.type = 'MySQL';
  config.options.database = 'shop';
  for (const theme of ['light', 'dark']) {
    const w = await openWindow(host, `MySQL kind ${theme}`, config, { theme, viewport: { width: 1200, height: 760 } });
    await w.page.locator('.tree-schema-text', { hasText: 'shop' }).waitFor();
    await row(w.page, 'items').waitFor();
    await row(w.page, 'cheap').waitFor();
    await row(w.page, 'items').click();
    await w.page.locator('.db-tab-body:not([hidden]) [data-testid="row-count"]').filter({ hasText: /^3 rows$/ }).waitFor();
    await runQuery(w.page, 'SELECT id, label, price FROM items ORDER BY id;', 3);
    assert.equal(await exportedResult(w.page), 'id,label,price\n1,lamp,19.90\n2,pen,1.50\n3,desk,');
    await w.page.screenshot({ path: join(shots, `mysql-kind-${theme}.png`) });
    assert.deepEqual(w.errors, []);
    await w.context.close();
  }
});

test('a SQLCipher file made by its own driver opens with its key only, and its window lists and reads it', async () => {
  const path = join(cipherDir, 'notes.db');
  const config = { type: 'SQLCipher', options: { path, key: 'e2e-cipher-key', readonly: false, initial: null } };
  // The file is made through a window of the kind, as a user would start an encrypted database.
  const maker = await openWindow(host, 'New cipher file', config);
  await maker.page.locator('section[aria-label="Query"]').getByRole('button', { name: 'New Query' }).click();
  await maker.page.locator('.query-tab .cm-content').click();
  await maker.page.keyboard.type("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes VALUES (1, 'sealed'), (2, 'secret');");
  await maker.page.keyboard.press('Control+Shift+Enter');
  await row(maker.page, 'notes').waitFor();
  assert.deepEqual(maker.errors, []);
  await maker.context.close();
  // Encrypted: neither the SQLite header nor the rows' text is in the file.
  const bytes = readFileSync(path);
  assert.ok(!bytes.subarray(0, 16).toString('latin1').startsWith('SQLite format 3'));
  assert.equal(bytes.indexOf('secret'), -1);

  const { page, context, errors } = await newForm(host, 'SQLCipher');
  await fill(page, 'Database', path);
  await fill(page, 'Key', 'not the key');
  const refused = await testAnswer(page);
  assert.equal(refused.title, 'Error');
  assert.equal(refused.text, 'The key does not open this file: the key is wrong, or the file is not an SQLCipher database');
  await fill(page, 'Key', 'e2e-cipher-key');
  assert.equal((await testAnswer(page)).title, 'Connection successful');
  assert.deepEqual(errors, []);
  await context.close();

  for (const theme of ['light', 'dark']) {
    const w = await openWindow(host, `Cipher ${theme}`, config, { theme, viewport: { width: 1200, height: 760 } });
    await w.page.locator('.tree-schema-text', { hasText: 'main' }).waitFor();
    await row(w.page, 'notes').waitFor();
    await runQuery(w.page, 'SELECT id, body FROM notes ORDER BY id;', 2);
    assert.equal(await exportedResult(w.page), 'id,body\n1,sealed\n2,secret');
    await w.page.screenshot({ path: join(shots, `sqlcipher-${theme}.png`) });
    assert.deepEqual(w.errors, []);
    await w.context.close();
  }
});

test('a SQLCipher file of the older format opens with its key, a plain file and a missing path say what they are, and Test makes no file', async () => {
  // A file in the format of the engine's version 3, keyed by the user's own initial statement.
  const legacy = join(cipherDir, 'legacy.db');
  const maker = await openWindow(host, 'Old cipher file', { type: 'SQLCipher', options: { path: legacy, key: '', readonly: false,
    initial: "PRAGMA key = 'legacy-key'; PRAGMA cipher_compatibility = 3;" } });
  await maker.page.locator('section[aria-label="Query"]').getByRole('button', { name: 'New Query' }).click();
  await maker.page.locator('.query-tab .cm-content').click();
  await maker.page.keyboard.type("CREATE TABLE kept (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO kept VALUES (1, 'from version 3');");
  await maker.page.keyboard.press('Control+Shift+Enter');
  await row(maker.page, 'kept').waitFor();
  await maker.context.close();
  const plain = join(cipherDir, 'plain.db');
  execFileSync('sqlite3', [plain, 'CREATE TABLE t (x); INSERT INTO t VALUES (1);']);
  const missing = join(cipherDir, 'typo', 'nowhere.db');

  const { page, context, errors } = await newForm(host, 'SQLCipher');
  const answers = [
    [legacy, 'legacy-key', { title: 'Connection successful' }],
    [legacy, 'not the key', { title: 'Error', text: 'The key does not open this file: the key is wrong, or the file is not an SQLCipher database' }],
    [legacy, '', { title: 'Error', text: 'The file is encrypted, or is not a database: enter its key to open it' }],
    [plain, 'some key', { title: 'Error', text: 'The file is an SQLite database without encryption: leave the key empty to open it' }],
    [missing, 'some key', { title: 'Error', text: `There is no file at ${missing}: Test opens only an existing database` }],
  ];
  for (const [path, key, expected] of answers) {
    await fill(page, 'Database', path);
    await fill(page, 'Key', key);
    const answer = await testAnswer(page);
    assert.equal(answer.title, expected.title, `${path} with ${key}: ${answer.text}`);
    if (expected.text) assert.equal(answer.text, expected.text);
  }
  assert.equal(existsSync(missing), false);
  assert.deepEqual(errors, []);
  await context.close();

  const w = await openWindow(host, 'Old cipher', { type: 'SQLCipher', options: { path: legacy, key: 'legacy-key', readonly: false, initial: null } });
  await runQuery(w.page, 'SELECT id, body FROM kept ORDER BY id;', 1);
  assert.equal(await exportedResult(w.page), 'id,body\n1,from version 3');
  assert.deepEqual(w.errors, []);
  await w.context.close();
});

test('a QuestDB window reads its tables and materialized views from the server and runs a query', async () => {
  const config = { type: 'QuestDB', options: { protocol: 'pgwire', host: quest.host, port: quest.port, user: quest.user, password: quest.password,
    readonly: false, tls: { mode: 'Disabled', config: { cert: null, key: null, ca: null } }, proxy: null } };
  for (const theme of ['light', 'dark']) {
    const from = quest.sessions.length;
    const w = await openWindow(host, `QuestDB ${theme}`, config, { theme, viewport: { width: 1200, height: 760 } });
    await row(w.page, 'trades').waitFor();
    await row(w.page, 'trades_hourly').waitFor();
    // A materialized view is drawn as a view.
    assert.match(await row(w.page, 'trades_hourly').locator('svg').getAttribute('class'), /lucide-eye/);
    assert.doesNotMatch(await row(w.page, 'trades').locator('svg').getAttribute('class'), /lucide-eye/);
    await runQuery(w.page, 'SELECT * FROM trades;', 2);
    assert.equal(await exportedResult(w.page), 'ts,symbol,price\n2024-05-01 10:00:00,BTC-USD,64000.5\n2024-05-01 10:00:01,ETH-USD,');
    const sent = quest.sessions.slice(from).flatMap((s) => s.queries);
    assert.ok(sent.includes("SELECT table_name, CASE WHEN matView THEN 'view' ELSE 'table' END FROM tables() ORDER BY table_name;"), JSON.stringify(sent));
    await w.page.screenshot({ path: join(shots, `questdb-${theme}.png`) });
    assert.deepEqual(w.errors, []);
    await w.context.close();
  }
});
