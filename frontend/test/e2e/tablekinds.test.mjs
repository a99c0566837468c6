// The table data view of a DuckDB file (the real engine) as a user works in it: a cell edited
// and a row deleted are committed, and the view read again shows what the file now
// holds; the view is exported as JSON and as SQL to the file the save dialog names, and each
// file holds the table's rows as they are, the SQL one as statements that make them again.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openWindow, startHost } from './host.mjs';
import { cellPoint, editCell, openTable } from './tabletab.mjs';

let host;
let files;
before(async () => {
  files = mkdtempSync(join(tmpdir(), 'tessalune-tablekinds-'));
  host = await startHost({ files: [files], requests: true });
});
after(async () => { await host?.stop(); rmSync(files, { recursive: true, force: true }); });

// The save dialog's answer: the user chooses the file the test names next.
async function answerSaves(page) {
  const saves = { target: null, asked: [] };
  await page.route((url) => decodeURIComponent(url.pathname).endsWith('/ipc/plugin:dialog|save'), async (route) => {
    saves.asked.push(JSON.parse(route.request().postData()));
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(saves.target) });
  });
  return saves;
}

async function exportAs(page, view, saves, format, target) {
  saves.target = target;
  await view.getByRole('button', { name: 'Export' }).click();
  const popover = page.locator('.export-popover');
  await popover.getByRole('button', { name: format, exact: true }).click();
  await popover.getByRole('button', { name: 'Export', exact: true }).click();
  await popover.waitFor({ state: 'detached' });
  return readFileSync(target, 'utf8');
}

test('a DuckDB table view commits an edit and a deletion, and exports JSON and SQL files', async () => {
  const config = { type: 'DuckDB', options: { path: join(files, 'shop.duckdb'), readonly: false, initial:
    "CREATE TABLE IF NOT EXISTS shops (id INTEGER PRIMARY KEY, name VARCHAR, city VARCHAR); DELETE FROM shops; "
    + "INSERT INTO shops VALUES (1, 'Ada''s', 'London'), (2, 'Grace', 'Arlington'), (3, 'Linus', NULL), (4, 'Ken', 'Murray Hill');" } };
  const { page, context, errors } = await openWindow(host, 'DuckDB shop', config);
  const saves = await answerSaves(page);
  const view = await openTable(page, 'shops', { schema: 'main' });
  const count = view.getByTestId('row-count');
  await count.filter({ hasText: /^4 rows$/ }).waitFor();

  // An edit, committed.
  await editCell(page, view, 1, 2, 'Boston');
  const card = view.getByTestId('commit-card');
  await card.getByRole('button', { name: 'Commit' }).click();
  await card.waitFor({ state: 'detached' });
  // A row deleted from the grid's menu, committed.
  const p = await cellPoint(view, 3, 1);
  await page.mouse.click(p.x, p.y);
  await page.mouse.click(p.x, p.y, { button: 'right' });
  await page.getByRole('menuitem', { name: 'Delete Row', exact: true }).click();
  await card.getByRole('button', { name: 'Commit' }).click();
  await card.waitFor({ state: 'detached' });

  // What the file holds, read again.
  await view.getByRole('button', { name: 'Refresh' }).click();
  await count.filter({ hasText: /^3 rows$/ }).waitFor();
  const json = await exportAs(page, view, saves, 'JSON', join(files, 'shops.json'));
  assert.equal(saves.asked.at(-1).defaultPath, 'main.shops.json');
  assert.deepEqual(JSON.parse(json), [{ id: 1, name: "Ada's", city: 'London' }, { id: 2, name: 'Grace', city: 'Boston' }, { id: 3, name: 'Linus', city: null }]);
  const sql = await exportAs(page, view, saves, 'SQL', join(files, 'shops.sql'));
  assert.equal(saves.asked.at(-1).defaultPath, 'main.shops.sql');
  assert.equal(sql, 'INSERT INTO "main"."shops" ("id", "name", "city") VALUES\n'
    + "(1, 'Ada''s', 'London'),\n(2, 'Grace', 'Boston'),\n(3, 'Linus', NULL);");
  assert.deepEqual(errors, []);
  await context.close();
});
