// The table view's pages on a real PostgreSQL, through the page host in Chromium: after rows are
// updated (PostgreSQL then keeps them elsewhere in the table), page 1 still holds the first rows
// of the primary key, and no row is on two pages or on none.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openWindow, startHost, until } from './host.mjs';
import { configOf, startPostgres } from './servers.mjs';
import { cellPoint, openTable } from './tabletab.mjs';

let host;
let pg;
before(async () => {
  [host, pg] = await Promise.all([startHost(), startPostgres()]);
  pg.sql(`CREATE TABLE stock (id int PRIMARY KEY, qty int);
    INSERT INTO stock SELECT i, i FROM generate_series(1, 250) AS i;
    UPDATE stock SET qty = 0 WHERE id IN (1, 2, 4);`);
});
after(async () => { await host?.stop(); await pg?.stop(); });

// The ids of the rows the shown page holds, copied as Text from the grid.
async function pageIds(page, view) {
  await page.evaluate(() => navigator.clipboard.writeText('-'));
  const p = await cellPoint(view, 0, 0);
  await page.mouse.click(p.x, p.y);
  await page.keyboard.press('Control+a');
  await page.keyboard.press('Control+Shift+c');
  const text = await until(() => page.evaluate(() => navigator.clipboard.readText()), (t) => t !== '-');
  return text.split('\n').map((line) => Number(line.split('\t')[0]));
}

test('pages follow the primary key after rows were updated', async () => {
  const { page, context, errors } = await openWindow(host, 'Stock', configOf(pg), { permissions: ['clipboard-read', 'clipboard-write'], viewport: { width: 1200, height: 760 } });
  const view = await openTable(page, 'stock', { columns: ['id', 'qty'] });
  const seen = [];
  for (let n = 1; n <= 3; n++) {
    if (n > 1) {
      // The next page is shown once its range stands in the pager and its read is over.
      await view.getByRole('button', { name: 'Next Page' }).click();
      await view.locator('.tv-pager', { hasText: `${(n - 1) * 100 + 1}–${Math.min(250, n * 100)} rows` }).waitFor();
    }
    await view.getByTestId('duration').waitFor();
    seen.push(...await pageIds(page, view));
  }
  assert.deepEqual(seen, Array.from({ length: 250 }, (_, i) => i + 1));
  assert.deepEqual(errors, []);
  await context.close();
});
