// A database of a few thousand tables through the page host against a real PostgreSQL: the quick
// search lists them all without drawing them all (the rows in the page stay a screenful however
// long the list), the keys still reach any of them, and the editor's completion names are asked
// for once each instead of once per table they appear in; and the diagram of a 640-table schema
// without keys (one long column of tables) fits in view when asked to.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openWindow, startHost, until } from './host.mjs';
import { hostPort, loadPageModules } from './modules.mjs';
import { configOf, startPostgres } from './servers.mjs';

const schemas = 8;
const perSchema = 250; // 2,000 tables, each with the same five columns and a primary key
let host;
let pg;
let m;

before(async () => {
  [host, pg, m] = await Promise.all([startHost(), startPostgres(), loadPageModules()]);
  pg.sql(`DO $$ BEGIN
    FOR s IN 1..${schemas} LOOP
      EXECUTE format('CREATE SCHEMA s%s', s);
      FOR t IN 1..${perSchema} LOOP
        EXECUTE format('CREATE TABLE s%s.t%s (id integer PRIMARY KEY, name text, amount numeric, created timestamptz, note text)', s, t);
      END LOOP;
    END LOOP;
  END $$;`);
  pg.sql(`CREATE SCHEMA wide; DO $$ BEGIN FOR t IN 1..640 LOOP
    EXECUTE format('CREATE TABLE wide.w%s (id integer PRIMARY KEY, name text, amount numeric, created timestamptz, note text)', t);
  END LOOP; END $$;`);
});
after(async () => { await host?.stop(); await pg?.stop(); });

const dialog = (page) => page.getByTestId('quick-search');
const rows = (page) => dialog(page).getByTestId('qs-row');
// The list's length as the page announces it to assistive technology, and the rows it has drawn.
const listed = async (page) => Number(await rows(page).first().getAttribute('aria-setsize'));
const drawnLimit = 40; // a screenful of 36-pixel rows in a 400-pixel dialog, with spare rows either side

describe('a database of 2,000 tables', () => {
  test('quick search draws a screenful of rows, narrows by a few letters and opens the table on Enter', async () => {
    const { page, context, errors } = await openWindow(host, 'Warehouse', configOf(pg));
    await page.keyboard.press('Control+p');
    await until(() => listed(page), (n) => n > schemas * perSchema);
    assert.ok(await rows(page).count() <= drawnLimit, `${await rows(page).count()} rows drawn`);
    assert.equal(await rows(page).first().textContent(), 'New Query');

    // Scrolled to the end, the last rows are drawn, and still only a screenful of them.
    const total = await listed(page);
    await dialog(page).getByRole('listbox').evaluate((el) => { el.scrollTop = el.scrollHeight; });
    await until(() => rows(page).last().getAttribute('aria-posinset'), (at) => Number(at) === total);
    assert.ok(await rows(page).count() <= drawnLimit);

    // A few letters find one table among them; Down and Up move over the matches.
    const input = dialog(page).getByPlaceholder('Search...');
    await input.fill('s7.t249');
    const found = await until(() => rows(page).allTextContents(), (l) => l[0] === 's7.t249');
    assert.equal(await dialog(page).locator('.qs-row[aria-selected="true"]').textContent(), 's7.t249');
    if (found.length > 1) {
      await page.keyboard.press('ArrowDown');
      assert.equal(await dialog(page).locator('.qs-row[aria-selected="true"]').textContent(), found[1]);
      await page.keyboard.press('ArrowUp');
    }
    await page.keyboard.press('Enter');
    await dialog(page).waitFor({ state: 'detached' });
    await page.getByTestId('window-title').filter({ hasText: /^s7\.t249 — Warehouse$/ }).waitFor();

    // Typed and Enter at once: what was typed runs, though the list had not caught up with it.
    await page.keyboard.press('Control+p');
    await until(() => listed(page), (n) => n > schemas * perSchema);
    await dialog(page).getByPlaceholder('Search...').fill('s2.t13');
    await page.keyboard.press('Enter');
    await page.getByTestId('window-title').filter({ hasText: /^s2\.t13 — Warehouse$/ }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the completion names come once each: a column shared by every table is one row of the answer', async () => {
    const d = new m.Dialect(hostPort(host, 'e2e-bigschema', m.decodeBinary));
    const answers = [];
    const c = new m.Catalogue(() => d.kind, async (sql) => {
      const rows = await d.select(sql);
      answers.push({ sql, rows });
      return rows;
    });
    await d.connect(configOf(pg));
    const items = await c.completion();
    const names = answers.find((a) => a.sql.startsWith("SELECT 'schema', nspname"));
    assert.ok(names, 'the names read ran');
    const seen = new Set(names.rows.map((r) => JSON.stringify(r)));
    assert.equal(seen.size, names.rows.length, 'no name answered twice');
    for (const column of ['id', 'name', 'amount', 'created', 'note']) assert.ok(seen.has(JSON.stringify(['column', column])), column);
    // What the editor offers is what it offered before: every schema, table, index and column name.
    const has = (label, detail) => items.some((i) => i.label === label && i.detail === detail);
    for (const [label, detail] of [['s8', 'Schema'], ['t250', 'Table'], ['t250_pkey', 'Index'], ['amount', 'Column'], ['table_name', 'Column']]) {
      assert.ok(has(label, detail), `${detail} ${label}`);
    }
    assert.ok(!has('attisdropped', 'Column'), 'pg_catalog stays out');
    assert.ok(names.rows.length < 5000, `${names.rows.length} rows`);
  });

  test('the diagram of a 640-table schema shows every table on "fit view"', async () => {
    const { page, context, errors } = await openWindow(host, 'Wide', configOf(pg));
    await page.locator('.tree-schema-select').selectOption('wide');
    await page.locator('.tree-schema-text', { hasText: 'wide' }).first().waitFor();
    await page.getByTestId('schema-tree').getByRole('button', { name: 'Menu' }).click();
    await page.getByRole('menuitem', { name: 'Schema Manager' }).click();
    const diagram = page.locator('.db-tab-body:not([hidden])').getByTestId('schema-diagram');
    await diagram.and(page.locator('[data-nodes="640"]')).waitFor();
    await diagram.getByRole('button', { name: 'Fit View' }).click();
    // The canvas draws only the tables in view: all of them, once the view holds them all.
    await until(() => diagram.getByTestId('diagram-node').count(), (n) => n === 640);
    const pane = await diagram.locator('.dg-canvas').boundingBox();
    const boxes = await diagram.getByTestId('diagram-node').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().toJSON()));
    const edge = 1; // a pixel of rounding
    assert.ok(boxes.every((b) => b.top >= pane.y - edge && b.bottom <= pane.y + pane.height + edge), 'every table within the canvas');
    assert.deepEqual(errors, []);
    await context.close();
  });
});
