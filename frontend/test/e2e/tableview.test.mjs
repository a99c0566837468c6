// The schema tree and the table data view as a new user meets them, against a real PostgreSQL,
// a real MariaDB and a SQLite file through the page host: expand the tree to a table, open it,
// page, filter, edit a cell and commit, follow a foreign key to the referenced row, and see the
// change through `sql_select`. Screenshots of the tree and the view in both themes go to
// TESSALUNE_SCREENSHOTS (or a temporary folder named in the output).
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openWindow, startHost, until } from './host.mjs';
import { configOf, makeSqliteFile, startMariaDb, startPostgres } from './servers.mjs';
import { cellPoint, editCell, openTable, shownTable as shown } from './tabletab.mjs';

let host;
let pg;
let maria;
let lite;
const shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));

before(async () => {
  mkdirSync(shots, { recursive: true });
  [host, pg, maria] = await Promise.all([startHost(), startPostgres(), startMariaDb()]);
  pg.sql(`CREATE SCHEMA analytics; CREATE TABLE analytics.events (id integer PRIMARY KEY);
    CREATE TABLE customers (id integer PRIMARY KEY, name text NOT NULL);
    CREATE TABLE orders (id integer PRIMARY KEY, customer_id integer REFERENCES customers (id), note text);
    CREATE TABLE order_lines (id integer PRIMARY KEY);
    INSERT INTO customers SELECT n, 'customer ' || n FROM generate_series(1, 10) n;
    INSERT INTO orders SELECT n, 1 + n % 10, 'note ' || n FROM generate_series(1, 120) n;`);
  maria.sql(`CREATE DATABASE shop; CREATE TABLE shop.items (id int PRIMARY KEY, label varchar(40));
    INSERT INTO shop.items VALUES (1, 'one'), (2, 'two'), (3, 'three');`);
  lite = makeSqliteFile(`CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);
    INSERT INTO notes VALUES (1, 'first'), (2, 'second');`);
});
after(async () => { await host?.stop(); await pg?.stop(); await maria?.stop(); lite?.stop(); console.log(`screenshots in ${shots}`); });

// The raw answer of `sql_select` on the window's connection: its bytes hold every text cell.
async function selectBytes(cid, sql) {
  const r = await fetch(`${host.url}ipc/sql_select`, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Window-Label': cid }, body: JSON.stringify({ sql }) });
  assert.equal(r.status, 200, await r.clone().text());
  return Buffer.from(await r.arrayBuffer());
}

const treeRows = (page) => page.getByTestId('tree-row');

// Every table here opens from the tree with these columns at one width.
const columns = ['id', 'customer_id', 'note', 'name', 'label', 'body'];
const openIn = (page, schema, table) => openTable(page, table, { schema, columns });

async function commit(view) {
  const card = view.getByTestId('commit-card');
  assert.match(await card.getAttribute('title'), /Update 1 row of data/);
  await card.getByRole('button', { name: 'Commit' }).click();
  await card.waitFor({ state: 'detached' });
}

async function filter(view, text) {
  const box = view.getByTestId('filter-box');
  await box.fill(text);
  await box.press('Escape'); // closes the suggestions the typing opened
  await box.press('Enter');
}

const text = (locator) => locator.textContent();

describe('schema tree and table data view', () => {
  test('PostgreSQL: open a table from the tree, page, filter, edit and commit, follow a foreign key', async () => {
    const { page, context, errors, cid } = await openWindow(host, 'Shop', configOf(pg), { permissions: ['clipboard-read', 'clipboard-write'] });
    // The default schema comes first although "analytics" sorts before it.
    await page.locator('.tree-schema-text', { hasText: 'public' }).waitFor();
    assert.deepEqual(await treeRows(page).allTextContents(), ['customers', 'order_lines', 'orders']);
    await page.getByTestId('tree-filter').fill('ordrs');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="tree-row"]').length === 2);
    assert.deepEqual(await treeRows(page).allTextContents(), ['orders', 'order_lines']);
    await page.screenshot({ path: join(shots, 'tree-light.png') });

    const view = await openIn(page, 'public', 'orders');
    assert.equal(await page.getByTestId('window-title').textContent(), 'public.orders — Shop');
    await view.getByTestId('row-count').filter({ hasText: '120 rows' }).waitFor();
    assert.equal(await text(view.getByTestId('page-range')), '1–100 rows');
    await view.getByRole('button', { name: 'Next Page' }).click();
    await view.getByTestId('page-range').filter({ hasText: '101–120 rows' }).waitFor();
    await view.getByRole('button', { name: 'First Page' }).click();
    await view.getByTestId('page-range').filter({ hasText: '1–100 rows' }).waitFor();
    // Last Page from the first: the last twenty rows, order 101 at the top.
    await view.getByRole('button', { name: 'Last Page' }).click();
    await view.getByTestId('page-range').filter({ hasText: '101–120 rows' }).waitFor();
    const top = await cellPoint(view, 0, 0);
    await page.mouse.click(top.x, top.y);
    await page.keyboard.press('Control+c');
    await until(() => page.evaluate(() => navigator.clipboard.readText()), (copied) => assert.equal(copied, '101'));
    await view.getByRole('button', { name: 'First Page' }).click();
    await view.getByTestId('page-range').filter({ hasText: '1–100 rows' }).waitFor();

    // A filter goes back to page 1 and counts what it leaves.
    await view.getByRole('button', { name: 'Next Page' }).click();
    await view.getByTestId('page-range').filter({ hasText: '101–120 rows' }).waitFor();
    await filter(view, '"id" = 25');
    await view.getByTestId('row-count').filter({ hasText: /^1 rows$/ }).waitFor();
    // The count and the page are two reads: the range gives the rows shown once the page is in.
    await view.getByTestId('page-range').filter({ hasText: /^1–1 rows$/ }).waitFor();

    // Edit the note of order 25 and commit; the database has it.
    await editCell(page, view, 0, 2, 'edited in the grid');
    await page.screenshot({ path: join(shots, 'table-pending-light.png') });
    await commit(view);
    const bytes = await selectBytes(cid, 'SELECT note FROM orders WHERE id = 25;');
    assert.ok(bytes.includes(Buffer.from('edited in the grid')), 'sql_select answers the committed note');
    assert.equal(pg.sql('SELECT note FROM orders WHERE id = 25;').trim(), 'edited in the grid');

    // Order 25 belongs to customer 6: its key mark opens the customers tab on that row.
    const mark = await cellPoint(view, 0, 1, true);
    await page.mouse.click(mark.x, mark.y);
    await page.locator('[role="tab"][aria-selected="true"]', { hasText: 'customers' }).waitFor();
    const customers = shown(page);
    await customers.getByTestId('row-count').filter({ hasText: /^1 rows$/ }).waitFor();
    assert.equal(await customers.getByTestId('filter-box').inputValue(), '"id" = 6');

    // Following again from the orders tab reuses the open customers tab.
    await page.locator('[role="tab"]', { hasText: 'orders' }).click();
    await filter(shown(page), '"id" = 31');
    await shown(page).getByTestId('row-count').filter({ hasText: /^1 rows$/ }).waitFor();
    const again = await cellPoint(shown(page), 0, 1, true);
    await page.mouse.click(again.x, again.y);
    await page.locator('[role="tab"][aria-selected="true"]', { hasText: 'customers' }).waitFor();
    await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="filter-box"]')].some((b) => b.value === '"id" = 2'));
    assert.equal(await page.locator('[role="tab"]', { hasText: 'customers' }).count(), 1);
    await page.screenshot({ path: join(shots, 'table-light.png') });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('PostgreSQL in the dark theme, for the screenshots', async () => {
    const { page, context, errors } = await openWindow(host, 'Shop dark', configOf(pg), { theme: 'dark' });
    await page.locator('.tree-schema-text', { hasText: 'public' }).waitFor();
    await page.screenshot({ path: join(shots, 'tree-dark.png') });
    const view = await openIn(page, 'public', 'orders');
    await view.getByTestId('row-count').filter({ hasText: '120 rows' }).waitFor();
    await editCell(page, view, 1, 2, 'pending in the dark');
    await page.screenshot({ path: join(shots, 'table-dark.png') });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('PostgreSQL: the table menu renames a table in place and drops it', async () => {
    const { page, context, errors } = await openWindow(host, 'Shop menus', configOf(pg));
    await openIn(page, 'public', 'order_lines');
    await treeRows(page).filter({ hasText: /^order_lines$/ }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Rename' }).click();
    await page.getByTestId('tree-dialog-name').fill('order_items');
    assert.equal(await text(page.getByTestId('tree-dialog-sql')), 'ALTER TABLE "public"."order_lines" RENAME TO "order_items";');
    await page.locator('.tree-dialog').getByRole('button', { name: 'Rename' }).click();
    await treeRows(page).filter({ hasText: /^order_items$/ }).waitFor();
    await page.locator('[role="tab"][aria-selected="true"]', { hasText: 'order_items' }).waitFor(); // the open view follows
    assert.equal(pg.sql("SELECT count(*) FROM pg_tables WHERE tablename = 'order_items';").trim(), '1');

    await treeRows(page).filter({ hasText: /^order_items$/ }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Delete' }).click();
    await page.getByRole('menuitem', { name: 'Drop' }).click();
    const dialog = page.locator('.tree-dialog');
    assert.equal(await text(dialog.locator('h2')), 'Drop Table');
    assert.equal(await text(dialog.locator('p')), "Are you sure you want to drop table 'order_items'?");
    await dialog.getByRole('button', { name: 'Drop', exact: true }).click();
    await treeRows(page).filter({ hasText: /^order_items$/ }).waitFor({ state: 'detached' });
    assert.equal(await page.locator('[role="tab"]', { hasText: 'order_items' }).count(), 0); // its tab closed
    assert.equal(pg.sql("SELECT count(*) FROM pg_tables WHERE tablename = 'order_items';").trim(), '0');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('MariaDB: the configured database is selected; filter, edit and commit', async () => {
    const config = configOf(maria);
    config.options.database = 'shop';
    const { page, context, errors, cid } = await openWindow(host, 'Maria', config);
    await page.locator('.tree-schema-text', { hasText: 'shop' }).waitFor();
    const view = await openIn(page, 'shop', 'items');
    await view.getByTestId('row-count').filter({ hasText: '3 rows' }).waitFor();
    await filter(view, '`label` LIKE \'t%\'');
    await view.getByTestId('row-count').filter({ hasText: /^2 rows$/ }).waitFor();
    await editCell(page, view, 0, 1, "it's two");
    await commit(view);
    assert.ok((await selectBytes(cid, 'SELECT label FROM shop.items WHERE id = 2;')).includes(Buffer.from("it's two")));
    assert.equal(maria.sql('SELECT label FROM shop.items WHERE id = 2').trim(), "it's two");
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('SQLite: a file opens in "main"; edit and commit a cell', async () => {
    const { page, context, errors, cid } = await openWindow(host, 'Notes', configOf(lite));
    await page.locator('.tree-schema-text', { hasText: 'main' }).waitFor();
    const view = await openIn(page, 'main', 'notes');
    await view.getByTestId('row-count').filter({ hasText: '2 rows' }).waitFor();
    await editCell(page, view, 1, 1, 'second, edited');
    await commit(view);
    assert.ok((await selectBytes(cid, 'SELECT body FROM notes WHERE id = 2;')).includes(Buffer.from('second, edited')));

    // A limit chosen in the pager is the table's limit when it opens again.
    await view.getByTestId('page-range').click();
    await page.locator('.tv-page-popover select').selectOption('500');
    await page.locator('.tv-page-popover').getByRole('button', { name: 'Ok' }).click();
    await page.locator('.tv-page-popover').waitFor({ state: 'detached' });
    await page.locator('[role="tab"]', { hasText: 'notes' }).getByRole('button', { name: /Close/ }).click();
    await view.waitFor({ state: 'detached' });
    const reopened = await openIn(page, 'main', 'notes');
    await reopened.getByTestId('page-range').click();
    assert.equal(await page.locator('.tv-page-popover select').inputValue(), '500');
    assert.deepEqual(errors, []);
    await context.close();
  });
});
