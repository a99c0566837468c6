// A DuckDB file as a new user meets it, through the page host: the database window connects, a
// query tab shows dates, timestamps, UUIDs and nested values as DuckDB writes them (read
// back from the grid through a copy), and a cross join with a date and a nested column, far past
// the answer memory limit, comes back with the limit's text while the window goes on. Screenshots
// in both themes.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openPage, startHost, until } from './host.mjs';
import { checkedScreenshot } from './picture.mjs';

let host;
let files;
let shots;
let ownShots = false; // a screenshot folder this test made, removed at its end
before(async () => {
  host = await startHost();
  files = mkdtempSync(join(tmpdir(), 'tessalune-duckdb-'));
  ownShots = !process.env.TESSALUNE_SCREENSHOTS;
  shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));
  mkdirSync(shots, { recursive: true });
  // The smallest limit the settings allow.
  await host.call('set_storage', { cid: '', key: 'answer-memory-limit-mib', value: '16' });
});
after(async () => {
  await host?.stop();
  if (files) rmSync(files, { recursive: true, force: true });
  if (ownShots && shots) rmSync(shots, { recursive: true, force: true });
});

async function runQuery(page, sql) {
  const editor = page.locator('.query-tab .cm-content');
  await editor.click();
  await page.keyboard.press('Control+a');
  await page.keyboard.type(sql);
  await page.keyboard.press('Escape'); // the completion list the last word opened
  await page.keyboard.press('Control+Enter');
}

// Every row of the grid as its text copy puts them on the clipboard.
async function copiedGrid(page) {
  await page.evaluate(() => navigator.clipboard.writeText(''));
  const grid = page.locator('.query-tab .grid-scroller');
  const box = await grid.boundingBox();
  await page.mouse.click(box.x + 56 + 20, box.y + 32 + 16);
  await page.keyboard.press('Control+a');
  await page.keyboard.press('Control+Shift+c');
  // The copy lands a moment after the key: read until it has.
  return until(() => page.evaluate(() => navigator.clipboard.readText()), (t) => t !== '');
}

const typed = "SELECT DATE '2024-02-29' AS d, '-infinity'::DATE AS far, "
  + "'2024-01-01 12:34:56.123456789'::TIMESTAMP_NS AS ns, UUID '80000000-0000-0000-0000-000000000001' AS u, "
  + "[1, NULL, 3] AS l, {'name': 'it''s', 'tags': ['é', NULL]} AS s, MAP {'k': [DATE '2000-01-01']} AS m, "
  + "{'n': 7}::VARIANT AS v, 'LINESTRING(0 0, 1 1)'::GEOMETRY AS g "
  + 'FROM range(2)';

test('a DuckDB window shows every type as DuckDB writes it and stops a huge result at the limit', async () => {
  for (const theme of ['light', 'dark']) {
    const name = `DuckDB ${theme}`;
    const config = { type: 'DuckDB', options: { path: join(files, `${theme}.duckdb`), readonly: false, initial: null } };
    const cid = await host.call('create_connection', { name, config });
    await host.call('new_database_window', { connection: { cid, name, config }, closeConnectionsWindow: false, reopenIfExists: false });
    const { page, context, errors } = await openPage(host, { page: 'database', label: cid, theme, permissions: ['clipboard-read', 'clipboard-write'] });
    await page.setViewportSize({ width: 1200, height: 760 });
    await page.locator('.db-badge[data-state="connected"]').waitFor();

    const panel = page.locator('section[aria-label="Query"]');
    await panel.getByRole('button', { name: 'New Query' }).click();
    await page.locator('.query-tab .cm-content').waitFor();
    await runQuery(page, typed);
    await page.locator('.grid-footer', { hasText: '2 rows' }).waitFor();
    const row = ['2024-02-29', '-infinity', '2024-01-01 12:34:56.123456789', '80000000-0000-0000-0000-000000000001', '[1, NULL, 3]',
      // The Text form escapes the backslash DuckDB writes before the quote, as a text import reads it.
      "{'name': 'it\\\\'s', 'tags': [é, NULL]}", '{k=[2000-01-01]}', "{'n': 7}", 'LINESTRING (0 0, 1 1)'].join('\t');
    assert.equal(await copiedGrid(page), `${row}\n${row}`);
    await checkedScreenshot(page, { path: join(shots, `duckdb-types-${theme}.png`), theme });

    await runQuery(page, "SELECT DATE '2000-01-01' + (a.range % 1000)::INTEGER AS d, [a.range, b.range] AS l "
      + 'FROM range(1000000) a, range(1000000) b');
    await page.getByText('The result is larger than the answer memory limit of 16 MiB and was dropped', { exact: false }).first()
      .waitFor({ timeout: 30000 });
    await checkedScreenshot(page, { path: join(shots, `duckdb-limit-${theme}.png`), theme });

    await runQuery(page, 'SELECT 41 + 1 AS answer');
    await page.locator('.grid-footer', { hasText: '1 row' }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  }
});

// A table view asks for its columns, keys, count and page at once, all on the window's one
// DuckDB connection; switching between tables with Refresh used to fail some of those reads
// ("Attempting to execute an unsuccessful or closed pending query result") and leave a grid
// undrawn. Round after round, every view shows its rows and no read fails.
test('DuckDB table views read side by side on the window connection without a failure', async () => {
  const path = join(files, 'views.duckdb');
  const config = { type: 'DuckDB', options: { path, readonly: false, initial:
    'CREATE TABLE IF NOT EXISTS a (id INTEGER PRIMARY KEY, v VARCHAR); CREATE TABLE IF NOT EXISTS b (k INTEGER, n INTEGER, PRIMARY KEY (k, n)); '
    + 'CREATE TABLE IF NOT EXISTS c (x DOUBLE); INSERT INTO a SELECT range, repeat(\'v\', range % 20) FROM range(300) ON CONFLICT DO NOTHING; '
    + 'INSERT INTO b SELECT range % 7, range FROM range(250) ON CONFLICT DO NOTHING; DELETE FROM c; INSERT INTO c SELECT range / 3 FROM range(120);' } };
  const cid = await host.call('create_connection', { name: 'DuckDB views', config });
  await host.call('new_database_window', { connection: { cid, name: 'DuckDB views', config }, closeConnectionsWindow: false, reopenIfExists: false });
  const { page, context, errors } = await openPage(host, { page: 'database', label: cid });
  await page.setViewportSize({ width: 1200, height: 760 });
  await page.locator('.db-badge[data-state="connected"]').waitFor();
  const tree = (name) => page.getByTestId('tree-row').filter({ hasText: new RegExp(`^${name}$`) });
  const counts = { a: '300 rows', b: '250 rows', c: '120 rows' };
  for (let round = 0; round < 5; round++) {
    for (const [name, count] of Object.entries(counts)) {
      await tree(name).click();
      const view = page.locator('.db-tab-body:not([hidden])');
      await view.getByRole('button', { name: 'Refresh' }).click();
      await view.locator('[data-testid="row-count"]').filter({ hasText: new RegExp(`^${count}$`) }).waitFor();
    }
  }
  assert.equal(await page.getByText('pending query result', { exact: false }).count(), 0);
  assert.deepEqual(errors, []);
  await context.close();
});
