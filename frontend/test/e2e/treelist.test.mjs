// The schema tree of a large schema through the page host, on a real SQLite file and a real
// MariaDB: every table and view in its order and with its icon, however the window is sized.
// The list draws only a screenful of rows, fills the view it has from its first frame on (the
// rows at its foot are there before any resize), follows a taller or shorter window, and reaches
// the last table by its scrollbar and by End; a database without tables shows "No Table" and
// one with them its own list.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openWindow, startHost, steady, until } from './host.mjs';
import { configOf, makeSqliteFile, startMariaDb } from './servers.mjs';

const rowHeight = 28;
const overscan = 8;
const tables = 2000;
const name = (i) => `t${String(i).padStart(4, '0')}`;
let host;
let lite;
let maria;

before(async () => {
  [host, maria] = await Promise.all([startHost(), startMariaDb()]);
  const made = Array.from({ length: tables }, (_, i) => `CREATE TABLE ${name(i)}(a);`);
  // Views sort after the tables; one name outside ASCII.
  lite = makeSqliteFile(`BEGIN; ${made.join(' ')} CREATE VIEW "v_größe" AS SELECT 1; CREATE VIEW v_a AS SELECT 2; COMMIT;`);
  maria.sql(`CREATE DATABASE shop; CREATE DATABASE empty; ${Array.from({ length: 120 }, (_, i) => `CREATE TABLE shop.${name(i)} (id int);`).join(' ')}
    CREATE VIEW shop.totals AS SELECT 1 AS n;`);
});
after(async () => { await host?.stop(); await maria?.stop(); lite?.stop(); });

// What the list shows: its height, how far it is scrolled, and its drawn rows (index, name, icon).
const listed = (page) => page.getByTestId('schema-tree').evaluate((tree) => {
  const list = tree.querySelector('.tree-list');
  if (!list) return null;
  const rows = [...list.querySelectorAll('[data-testid="tree-row"]')].map((r) => ({
    index: Number(r.dataset.index),
    name: r.querySelector('.tree-row-name')?.textContent,
    view: r.querySelector('svg')?.classList.contains('lucide-eye') ?? false,
  })).sort((a, b) => a.index - b.index);
  return { height: list.clientHeight, top: list.scrollTop, rows };
});

// The rows drawn, one after another, cover the list's view of a list of `total` rows (to its
// last row where the view reaches past it), with no more than the view's rows and their spare ones.
function coversView(s, total) {
  if (!s || s.rows.length === 0) return false;
  const first = s.rows[0].index;
  const last = s.rows.at(-1).index;
  s.rows.forEach((r, i) => assert.equal(r.index, first + i, 'the drawn rows follow each other'));
  assert.ok(s.rows.length <= Math.ceil(s.height / rowHeight) + 2 * overscan + 1, `${s.rows.length} rows drawn for ${s.height} px`);
  return first * rowHeight <= s.top && (last + 1) * rowHeight >= Math.min(s.top + s.height, total * rowHeight);
}

describe('the tree of a large schema', () => {
  test('SQLite: 2,002 tables and views drawn a screenful at a time, in order, at any window size', async () => {
    const { page, context, errors } = await openWindow(host, 'many', configOf(lite), { viewport: { width: 1100, height: 520 } });
    await page.getByTestId('tree-row').first().waitFor();
    assert.equal(await page.locator('.tree-count').textContent(), String(tables + 2));
    // The first frame that draws rows already fills the view: no row of the view is missing.
    const first = await listed(page);
    assert.ok(coversView(first, tables + 2), JSON.stringify(first));
    assert.deepEqual(first.rows.slice(0, 3).map((r) => [r.name, r.view]), [[name(0), false], [name(1), false], [name(2), false]]);

    let lastHeight = first.height;
    for (const height of [900, 400]) {
      await page.setViewportSize({ width: 1100, height });
      const s = await until(() => listed(page), (v) => coversView(v, tables + 2) && v.height > 0 && Math.abs(v.height - lastHeight) > 50);
      lastHeight = s.height;
      assert.ok(s.rows.length <= Math.ceil(s.height / rowHeight) + overscan + 1, `${s.rows.length} rows for ${s.height} px at the top`);
    }

    // The scrollbar to the end: the last table, then the views in their order with their icon.
    await page.locator('.tree-list').evaluate((l) => { l.scrollTop = l.scrollHeight; });
    const end = await steady(() => listed(page));
    assert.ok(coversView(end, tables + 2), JSON.stringify(end));
    assert.deepEqual(end.rows.slice(-3).map((r) => [r.index, r.name, r.view]), [
      [tables - 1, name(tables - 1), false], [tables, 'v_a', true], [tables + 1, 'v_größe', true],
    ]);

    // End from the top by the keys reaches the same last row, drawn as the cursor's.
    await page.locator('.tree-list').evaluate((l) => { l.scrollTop = 0; });
    await page.locator('.tree-list').focus();
    await page.keyboard.press('End');
    await page.locator('.tree-row.cursor', { hasText: 'v_größe' }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('MariaDB: a database\'s tables and views in order, and "No Table" for a database without any', async () => {
    const config = configOf(maria);
    config.options.database = 'shop';
    const { page, context, errors } = await openWindow(host, 'shop', config, { viewport: { width: 1100, height: 600 } });
    await page.getByTestId('tree-row').first().waitFor();
    assert.equal(await page.locator('.tree-schema-text').textContent(), 'shop');
    assert.equal(await page.locator('.tree-count').textContent(), '121');
    const s = await listed(page);
    assert.ok(coversView(s, 121), JSON.stringify(s));
    assert.deepEqual(s.rows.slice(0, 2).map((r) => r.name), [name(0), name(1)]);
    await page.locator('.tree-list').evaluate((l) => { l.scrollTop = l.scrollHeight; });
    const end = await until(() => listed(page), (v) => v?.rows.at(-1).name === 'totals');
    assert.deepEqual(end.rows.slice(-2).map((r) => [r.name, r.view]), [[name(119), false], ['totals', true]]);

    await page.getByLabel('Database', { exact: true }).selectOption('empty');
    await page.locator('.tree-note', { hasText: 'No Table' }).waitFor();
    assert.equal(await page.locator('.tree-count').textContent(), '0');
    assert.equal(await page.getByTestId('tree-row').count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
