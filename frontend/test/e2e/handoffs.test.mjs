// The keyboard's hand-offs in a database window on a real PostgreSQL, through the page host in
// Chromium: a table opened from the quick search takes the keys in its grid, the row editor runs
// its update with Ctrl+Enter from any field, and Ctrl+S commits the grid's pending changes.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openWindow, startHost } from './host.mjs';
import { configOf, startPostgres } from './servers.mjs';
import { cellPoint, shownTable } from './tabletab.mjs';

let host;
let pg;
before(async () => {
  [host, pg] = await Promise.all([startHost(), startPostgres()]);
  pg.sql("CREATE TABLE items (id int PRIMARY KEY, name text); INSERT INTO items VALUES (1, 'one'), (2, 'two');");
});
after(async () => { await host?.stop(); await pg?.stop(); });

const names = () => pg.sql('SELECT string_agg(name, \',\' ORDER BY id) FROM items;').trim();
const focusedIn = (page, selector) => page.waitForFunction((s) => document.activeElement?.matches(s) === true, selector);

test('keys reach the table opened from the quick search, the row editor and the commit', async () => {
  const { page, context, errors } = await openWindow(host, 'Items', configOf(pg), { viewport: { width: 1200, height: 760 } });
  await page.evaluate(() => sessionStorage.setItem('ResizeView-public.items', JSON.stringify({ id: 150, name: 150 })));
  await page.keyboard.press('Control+p');
  const input = page.getByTestId('quick-search').getByPlaceholder('Search...');
  await input.fill('public.items');
  await page.getByTestId('quick-search').locator('.qs-row[aria-selected="true"]', { hasText: 'public.items' }).waitFor();
  await page.keyboard.press('Enter');
  // Opened from the quick search, the table's grid holds the keys (the focus was left nowhere).
  await focusedIn(page, '.db-tab-body:not([hidden]) .grid-scroller');

  // Down lands on the first row; Shift+Enter opens the row editor on it, and Ctrl+Enter in a
  // field runs its update.
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Shift+Enter');
  const view = shownTable(page);
  const editor = view.getByTestId('row-editor');
  await editor.getByLabel('name', { exact: true }).fill('first');
  await editor.getByLabel('name', { exact: true }).press('Control+Enter');
  await editor.waitFor({ state: 'detached' });
  assert.equal(names(), 'first,two');

  // Ctrl+S commits the pending change, as the card's Commit does.
  const p = await cellPoint(view, 1, 1);
  await page.mouse.dblclick(p.x, p.y);
  await page.locator('.cell-viewer .cell-text').fill('second');
  await page.locator('.cell-viewer').getByRole('button', { name: 'Ok' }).click();
  const card = view.getByTestId('commit-card');
  await card.waitFor();
  await page.mouse.click(p.x, p.y);
  await page.keyboard.press('Control+s');
  await card.waitFor({ state: 'detached' });
  assert.equal(names(), 'first,second');
  assert.deepEqual(errors, []);
  await context.close();
});
