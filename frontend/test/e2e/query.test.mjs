// A new user's first query, end to end: a database window on a real PostgreSQL (started here on
// loopback in a temporary folder), a new saved query written and run, the grid scrolled both
// ways, a range of rows copied, the result exported as CSV, and the window reopened to find the
// saved query and its run history. Screenshots of the tab in both themes.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openPage, startHost, until } from './host.mjs';
import { checkedScreenshot } from './picture.mjs';
import { configOf, startMariaDb, startPostgres } from './servers.mjs';

const rowCount = 500;
const extra = 20; // integer columns c01..c20 beside id and name: wider than any window

// The rows the table holds, as the grid shows them.
const nameOf = (i) => `item ${i}, size ${i % 7}`;
const valueOf = (i, c) => i * 100 + c;

let pg;
let host;
let item;
before(async () => {
  pg = await startPostgres();
  const cols = Array.from({ length: extra }, (_, k) => `c${String(k + 1).padStart(2, '0')} int`).join(', ');
  const vals = Array.from({ length: extra }, (_, k) => `i * 100 + ${k + 1}`).join(', ');
  pg.sql(`CREATE TABLE wide (id int PRIMARY KEY, name text, ${cols});
    INSERT INTO wide SELECT i, 'item ' || i || ', size ' || (i % 7), ${vals} FROM generate_series(1, ${rowCount}) AS i;`);
  host = await startHost();
  const config = configOf(pg);
  const cid = await host.call('create_connection', { name: 'Local PostgreSQL', config });
  item = { cid, name: 'Local PostgreSQL', config };
});
after(async () => {
  await host?.stop();
  await pg?.stop();
});

// Opens the connection's database window as the connection list would.
async function openWindow(theme = 'light') {
  await host.call('new_database_window', { connection: item, closeConnectionsWindow: false, reopenIfExists: true });
  const opened = await openPage(host, { theme, page: 'database', label: item.cid, permissions: ['clipboard-read', 'clipboard-write'] });
  await opened.page.setViewportSize({ width: 1200, height: 760 });
  await opened.page.locator('.db-badge[data-state="connected"]').waitFor();
  return opened;
}

// A click with Shift held (the mouse's own click takes no modifier keys).
async function shiftClick(page, x, y) {
  await page.keyboard.down('Shift');
  await page.mouse.click(x, y);
  await page.keyboard.up('Shift');
}

// The clipboard once it holds `text` (copies reach it asynchronously); fails with what it holds.
async function expectClipboard(page, text) {
  try {
    await page.waitForFunction((t) => navigator.clipboard.readText().then((c) => c === t), text, { timeout: 50000 });
  } catch {
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), text);
  }
}

async function runQuery(page, sql) {
  const editor = page.locator('.query-tab .cm-content');
  await editor.click();
  await page.keyboard.press('Control+a');
  await page.keyboard.type(sql);
  await page.keyboard.press('Control+Enter');
  await page.locator('.grid-footer', { hasText: `${rowCount} rows` }).waitFor();
}

test('write a query, run it, scroll, copy, export and find it again after reopening', async () => {
  const { page, context, errors } = await openWindow();
  const panel = page.locator('section[aria-label="Query"]');
  await panel.getByRole('button', { name: 'New Query' }).click();
  await panel.getByRole('option', { name: 'SQL Query' }).waitFor();
  await page.locator('.query-tab .cm-content').waitFor();
  const sql = 'SELECT * FROM wide ORDER BY id;';
  await runQuery(page, sql);

  const grid = page.locator('.query-tab .grid-scroller');
  const box = await grid.boundingBox();
  const numberWidth = 56;

  // Keys: the last row, then the last column, each scrolled into view, and copied.
  await page.mouse.click(box.x + numberWidth + 20, box.y + 32 + 16); // row 1, column id
  await page.keyboard.press('Control+c');
  await expectClipboard(page, '1');
  await page.keyboard.press('Control+ArrowDown');
  for (let i = 0; i < extra + 1; i++) await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Control+c');
  await expectClipboard(page, String(valueOf(rowCount, extra)));
  const scrolled = await grid.evaluate((el) => ({ top: el.scrollTop, left: el.scrollLeft, maxTop: el.scrollHeight - el.clientHeight }));
  assert.ok(scrolled.left > 0, 'scrolled to the right');
  assert.ok(Math.abs(scrolled.top - scrolled.maxTop) <= 1, 'scrolled to the end');

  // The wheel: back to the left and up into the middle; the top row under the pointer is the
  // one the scroll position says.
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(-100000, 0);
  await page.mouse.wheel(0, -scrolled.top / 2);
  await page.waitForFunction((el) => el.scrollLeft === 0, await grid.elementHandle());
  const top = await grid.evaluate((el) => el.scrollTop);
  const firstRow = Math.floor(top / 32) + 1 + (top % 32 > 16 ? 1 : 0); // the row under the first line's middle
  await page.mouse.click(box.x + numberWidth + 20, box.y + 32 + 16 + (top % 32 > 16 ? 32 - (top % 32) : 0));
  await page.keyboard.press('Control+c');
  await expectClipboard(page, String(firstRow));

  // A range of three rows copied as CSV from the cell menu: the names hold commas.
  const y = box.y + 32 + 16 + (top % 32 > 16 ? 32 - (top % 32) : 0);
  await page.mouse.click(box.x + numberWidth + 20, y);
  await shiftClick(page, box.x + numberWidth + 20, y + 64);
  await page.mouse.click(box.x + numberWidth + 20, y + 32, { button: 'right' });
  await page.getByRole('menuitem', { name: 'Copy Rows As' }).click();
  await page.getByRole('menuitem', { name: 'CSV', exact: true }).click();
  const expected = [firstRow, firstRow + 1, firstRow + 2]
    .map((i) => [i, `"${nameOf(i)}"`, ...Array.from({ length: extra }, (_, k) => valueOf(i, k + 1))].join(','));
  await expectClipboard(page, expected.join('\n'));

  // Export as CSV: the file holds the header and every row.
  await page.getByRole('button', { name: 'Export' }).click();
  const download = page.waitForEvent('download');
  await page.locator('.export-popover').getByRole('button', { name: 'Export' }).click();
  const file = await download;
  assert.equal(file.suggestedFilename(), 'unknow.unknow.csv');
  const lines = readFileSync(await file.path(), 'utf8').split('\n');
  assert.equal(lines.length, rowCount + 1);
  assert.equal(lines[0], ['id', 'name', ...Array.from({ length: extra }, (_, k) => `c${String(k + 1).padStart(2, '0')}`)].join(','));
  assert.equal(lines[rowCount], [rowCount, `"${nameOf(rowCount)}"`, ...Array.from({ length: extra }, (_, k) => valueOf(rowCount, k + 1))].join(','));

  // The text is stored 2 seconds after the last keystroke: wait until the store holds it.
  const [{ qid }] = await host.call('query_list', { cid: item.cid });
  let stored = await host.call('query_content', { qid });
  for (const until = Date.now() + 30000; stored !== sql && Date.now() < until;) {
    await page.waitForTimeout(100);
    stored = await host.call('query_content', { qid });
  }
  assert.equal(stored, sql);
  assert.deepEqual(errors, []);
  await context.close();

  // Reopened, the window lists the query; its tab shows the text and the history holds the run.
  const again = await openWindow();
  const p2 = again.page;
  await p2.locator('section[aria-label="Query"]').getByRole('option', { name: 'SQL Query' }).click();
  await p2.locator('.query-tab .cm-content', { hasText: sql }).waitFor();
  await p2.getByRole('button', { name: 'Query history' }).click();
  const run = p2.locator('.history-item');
  await run.first().waitFor();
  assert.equal(await run.count(), 1);
  assert.equal(await run.locator('.history-code').textContent(), sql);
  assert.equal(await run.locator('.run-dot').getAttribute('title'), 'No error');
  assert.deepEqual(again.errors, []);
  await again.context.close();
});

test('a failing statement shows its error and is recorded with it', async () => {
  const { page, context } = await openWindow();
  await page.locator('section[aria-label="Query"]').getByRole('option', { name: 'SQL Query' }).first().click();
  const editor = page.locator('.query-tab .cm-content');
  await editor.click();
  await page.keyboard.press('Control+a');
  await page.keyboard.type('SELECT 1 AS one;\nSELECT * FROM missing_table;\nSELECT 2 AS two;');
  await page.keyboard.press('Control+Shift+Enter');
  await page.getByRole('tab', { name: '3. SELECT' }).waitFor();
  await page.getByRole('tab', { name: '2. SELECT' }).click();
  await page.locator('.result-error', { hasText: 'missing_table' }).waitFor();
  const [{ qid }] = await host.call('query_list', { cid: item.cid });
  // Three runs recorded, only the second with its error (their order within one millisecond
  // is the store's). The page records each run by a call of its own, which on a busy machine
  // can arrive after the results are drawn: wait until all three have.
  const newest = await until(async () => (await host.call('query_history_list', { qid, page: 1, limit: 30 })).slice(0, 3),
    (runs) => assert.deepEqual(runs.map((h) => h.content).sort(), ['SELECT * FROM missing_table;', 'SELECT 1 AS one;', 'SELECT 2 AS two;']));
  assert.deepEqual(newest.filter((h) => h.error !== null).map((h) => h.content), ['SELECT * FROM missing_table;']);
  assert.match(newest.find((h) => h.error !== null).error, /missing_table/);
  await context.close();
});

test('the query tab in the light and dark themes', async () => {
  const dir = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));
  mkdirSync(dir, { recursive: true });
  for (const theme of ['light', 'dark']) {
    const { page, context, errors } = await openWindow(theme);
    await page.locator('section[aria-label="Query"]').getByRole('option', { name: 'SQL Query' }).first().click();
    await runQuery(page, 'SELECT id, name, c01, c02, c03, c04, c05 FROM wide ORDER BY id;');
    const box = await page.locator('.query-tab .grid-scroller').boundingBox();
    await page.mouse.click(box.x + 80, box.y + 32 + 16 + 64);
    await shiftClick(page, box.x + 80, box.y + 32 + 16 + 96);
    await checkedScreenshot(page, { path: join(dir, `query-${theme}.png`), theme });
    await page.getByRole('button', { name: 'Query history' }).click();
    await page.locator('.history-item').first().waitFor();
    await checkedScreenshot(page, { path: join(dir, `history-${theme}.png`), theme });
    assert.deepEqual(errors, []);
    await context.close();
  }
  console.log(`screenshots in ${dir}`);
});

test('Stop cancels the running statement on the server and says so, in both themes', async () => {
  const dir = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));
  mkdirSync(dir, { recursive: true });
  pg.sql('CREATE TABLE stop_mark (v int); INSERT INTO stop_mark VALUES (0);');
  for (const theme of ['light', 'dark']) {
    const { page, context, errors } = await openWindow(theme);
    await page.locator('section[aria-label="Query"]').getByRole('option', { name: 'SQL Query' }).first().click();
    const editor = page.locator('.query-tab .cm-content');
    await editor.click();
    await page.keyboard.press('Control+a');
    // One statement: the UPDATE and the sleep run as one, so a cancel rolls the UPDATE back.
    await page.keyboard.type('UPDATE stop_mark SET v = v + 1 FROM pg_sleep(30)');
    await page.keyboard.press('Control+Enter');
    await page.locator('.result-note', { hasText: 'Running' }).waitFor();
    // The statement is under way on the server before Stop is pressed.
    await waitForActivity("UPDATE stop_mark%");
    await page.getByRole('button', { name: 'Stop' }).click();
    await page.locator('.result-note', { hasText: 'Stopped; the server cancelled the statement' }).waitFor({ timeout: 10000 });
    await checkedScreenshot(page, { path: join(dir, `stopped-${theme}.png`), theme });
    assert.equal(await scalar('SELECT v FROM stop_mark'), '0', 'the cancelled UPDATE wrote nothing');
    // The window's session is free at once for the next statement.
    await page.locator('.query-tab .cm-content').click();
    await page.keyboard.press('Control+a');
    await page.keyboard.type('SELECT 41 + 1 AS answer');
    await page.keyboard.press('Control+Enter');
    await page.locator('.grid-footer', { hasText: '1 row' }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  }
  console.log(`screenshots in ${dir}`);
});

test('Stop on MariaDB kills the running statement on the server and says so, in both themes', async () => {
  const dir = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));
  mkdirSync(dir, { recursive: true });
  const maria = await startMariaDb();
  try {
    maria.sql('CREATE DATABASE shop; CREATE TABLE shop.stop_mark (v int) ENGINE=InnoDB; INSERT INTO shop.stop_mark VALUES (0);');
    const config = configOf(maria);
    config.options.database = 'shop';
    const connection = { cid: await host.call('create_connection', { name: 'Local MariaDB', config }), name: 'Local MariaDB', config };
    const running = () => maria.sql("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE 'UPDATE stop_mark%'").trim();
    for (const theme of ['light', 'dark']) {
      await host.call('new_database_window', { connection, closeConnectionsWindow: false, reopenIfExists: true });
      const { page, context, errors } = await openPage(host, { theme, page: 'database', label: connection.cid });
      await page.setViewportSize({ width: 1200, height: 760 });
      await page.locator('.db-badge[data-state="connected"]').waitFor();
      await page.locator('section[aria-label="Query"]').getByRole('button', { name: 'New Query' }).click();
      await page.locator('.query-tab .cm-content').click();
      await page.keyboard.press('Control+a');
      // The row is written only once the sleep ends; a kill before that leaves it as it was.
      await page.keyboard.type('UPDATE stop_mark SET v = v + 1 WHERE SLEEP(30) = 0');
      await page.keyboard.press('Control+Enter');
      await page.locator('.result-note', { hasText: 'Running' }).waitFor();
      for (let tries = 0; tries < 200 && running() !== '1'; tries++) await new Promise((r) => setTimeout(r, 50));
      assert.equal(running(), '1', 'the UPDATE is under way on the server');
      const stopped = Date.now();
      await page.getByRole('button', { name: 'Stop' }).click();
      await page.locator('.result-note', { hasText: 'Stopped; the server cancelled the statement' }).waitFor({ timeout: 10000 });
      assert.ok(Date.now() - stopped < 10000, 'not the half minute of the sleep');
      await checkedScreenshot(page, { path: join(dir, `stopped-mariadb-${theme}.png`), theme });
      assert.equal(running(), '0', 'the server no longer runs it');
      assert.equal(maria.sql('SELECT v FROM shop.stop_mark').trim(), '0', 'the killed UPDATE wrote nothing');
      // The window's session is free at once for the next statement.
      await page.locator('.query-tab .cm-content').click();
      await page.keyboard.press('Control+a');
      await page.keyboard.type('SELECT 41 + 1 AS answer');
      await page.keyboard.press('Control+Enter');
      await page.locator('.grid-footer', { hasText: '1 row' }).waitFor();
      assert.deepEqual(errors, []);
      await context.close();
    }
  } finally {
    await maria.stop();
  }
  console.log(`screenshots in ${dir}`);
});

// Waits until a statement like `pattern` runs on the server.
async function waitForActivity(pattern) {
  for (let tries = 0; tries < 200; tries++) {
    const n = await scalar(`SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE '${pattern}'`);
    if (n !== '0') return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`no statement like ${pattern} ran`);
}

// The single value psql prints for `sql`.
const scalar = (sql) => pg.sql(sql).trim();
