// The schema diagram and the object managers as a new user meets them, through the page host
// against a real PostgreSQL, a real MariaDB and a SQLite file: lay out a 50-table schema with
// foreign keys, find a table, open its data, copy the create statements, export the picture as
// PNG (and see a picture too large fail with its message); read the functions, triggers and
// extensions the server holds, install and disable an extension. Screenshots in both themes go
// to TESSALUNE_SCREENSHOTS (or a temporary folder named in the output), the exported pictures
// beside them.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openWindow, startHost, steady, until } from './host.mjs';
import { checkedScreenshot, decodePng } from './picture.mjs';
import { configOf, makeSqliteFile, startMariaDb, startPostgres } from './servers.mjs';

let host;
let pg;
let maria;
let lite;
const files = mkdtempSync(join(tmpdir(), 'tessalune-diagram-files-'));
const shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));

// 50 tables in schema "shop": 10 hubs, each referenced by 4 tables; some columns indexed, some
// with defaults; one view.
function shopSchema() {
  let sql = 'CREATE SCHEMA shop;\n';
  for (let h = 1; h <= 10; h++) sql += `CREATE TABLE shop.hub_${h} (id integer PRIMARY KEY, name text NOT NULL, created timestamptz DEFAULT now());\n`;
  for (let i = 1; i <= 40; i++) {
    const hub = 1 + (i % 10);
    sql += `CREATE TABLE shop.item_${i} (id integer PRIMARY KEY, hub_id integer NOT NULL REFERENCES shop.hub_${hub} (id), label varchar(40), qty integer DEFAULT 1);\n`;
    if (i % 3 === 0) sql += `CREATE INDEX item_${i}_label ON shop.item_${i} (label, qty);\n`;
  }
  sql += 'CREATE VIEW shop.big_items AS SELECT * FROM shop.item_1 WHERE qty > 10;\n';
  return sql;
}

before(async () => {
  mkdirSync(shots, { recursive: true });
  [host, pg, maria] = await Promise.all([startHost({ files: [files], requests: true }), startPostgres(), startMariaDb()]);
  pg.sql(`${shopSchema()}
    CREATE TABLE public.accounts (id integer PRIMARY KEY, balance numeric NOT NULL DEFAULT 0, updated timestamptz);
    CREATE FUNCTION public.add_tax(amount numeric) RETURNS numeric LANGUAGE plpgsql AS $$ BEGIN RETURN amount * 1.2; END $$;
    CREATE FUNCTION public.touch() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN NEW.updated := now(); RETURN NEW; END $$;
    CREATE TRIGGER accounts_touch BEFORE INSERT OR UPDATE ON public.accounts FOR EACH ROW EXECUTE FUNCTION public.touch();`);
  maria.sql(`CREATE DATABASE shop; USE shop; CREATE TABLE orders (id int PRIMARY KEY, total int);
    CREATE FUNCTION doubled(n int) RETURNS int DETERMINISTIC RETURN n * 2;
    CREATE TRIGGER orders_check BEFORE INSERT ON orders FOR EACH ROW SET NEW.total = IFNULL(NEW.total, 0);`);
  lite = makeSqliteFile(`CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);
    CREATE TABLE log (id INTEGER PRIMARY KEY, note_id INTEGER REFERENCES notes (id));
    CREATE TRIGGER notes_log AFTER INSERT ON notes BEGIN INSERT INTO log (note_id) VALUES (NEW.id); END;`);
});
after(async () => {
  await host?.stop(); await pg?.stop(); await maria?.stop(); lite?.stop();
  rmSync(files, { recursive: true, force: true });
  console.log(`screenshots in ${shots}`);
});

// Chooses a schema in the tree and opens a tool from its menu.
async function openFromTree(page, schema, item) {
  if (schema) await page.locator('.tree-schema-select').selectOption(schema);
  await page.locator('.tree-schema-text', { hasText: schema ?? '' }).first().waitFor();
  await page.getByTestId('schema-tree').getByRole('button', { name: 'Menu' }).click();
  await page.getByRole('menuitem', { name: item }).click();
}

const clipboard = ['clipboard-read', 'clipboard-write'];

// Waits until the view, moving to a node the search found, has come to rest with the node at
// the canvas's centre; answers the node's box.
async function centred(diagram, node) {
  await node.waitFor();
  const pane = await diagram.locator('.dg-canvas').boundingBox();
  const box = await steady(() => node.boundingBox());
  assert.ok(Math.abs(box.x + box.width / 2 - (pane.x + pane.width / 2)) < 4, `centred across: ${JSON.stringify(box)} in ${JSON.stringify(pane)}`);
  assert.ok(Math.abs(box.y + box.height / 2 - (pane.y + pane.height / 2)) < 4, `centred down: ${JSON.stringify(box)} in ${JSON.stringify(pane)}`);
  return box;
}
const shown = (page) => page.locator('.db-tab-body:not([hidden])');

// Answers the next save dialogs with `target` (the page host has no dialog of its own).
async function answerSave(page, targetOf) {
  const asked = [];
  await page.route((url) => decodeURIComponent(url.pathname).endsWith('/ipc/plugin:dialog|save'), async (route) => {
    asked.push(JSON.parse(route.request().postData()));
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(targetOf()) });
  });
  return asked;
}

describe('schema diagram', () => {
  test('PostgreSQL: a 50-table schema is laid out, searched, opened, copied and exported as PNG', async () => {
    const { page, context, errors } = await openWindow(host, 'Shop', configOf(pg), { permissions: clipboard });
    await openFromTree(page, 'shop', 'Schema Manager');
    const diagram = shown(page).getByTestId('schema-diagram');
    await diagram.and(page.locator('[data-nodes="51"]')).waitFor();
    // The tab opened at the tree's schema.
    assert.equal(await diagram.getByLabel('Schema').inputValue(), 'shop');
    const nodes = diagram.getByTestId('diagram-node');
    await nodes.first().waitFor();
    // Laid out: the nodes in view do not all stand at the origin, and no two overlap.
    const boxes = await nodes.evaluateAll((els) => els.map((e) => e.getBoundingClientRect()).map((r) => [r.x, r.y, r.width, r.height]));
    assert.ok(boxes.length > 1);
    for (let i = 0; i < boxes.length; i++) for (let j = i + 1; j < boxes.length; j++) {
      const [a, b] = [boxes[i], boxes[j]];
      const apart = a[0] + a[2] <= b[0] + 0.5 || b[0] + b[2] <= a[0] + 0.5 || a[1] + a[3] <= b[1] + 0.5 || b[1] + b[3] <= a[1] + 0.5;
      assert.ok(apart, `nodes ${i} and ${j} overlap`);
    }
    // A node: 288 wide, 36 + 32 per column high, with the columns' marks.
    const hub = diagram.locator('[data-table="hub_1"]');
    await diagram.getByLabel('Search', { exact: true }).fill('hub_1');
    // The view moves to it and comes to rest centred on the table.
    const box = await centred(diagram, hub);
    assert.equal(Math.round(box.width), 288);
    assert.equal(Math.round(box.height), 36 + 32 * 3);
    assert.deepEqual(await hub.locator('.dg-col-name').allTextContents(), ['id', 'name', 'created']);
    assert.equal(await hub.locator('.dg-key svg').count(), 1);
    assert.equal(await hub.locator('.dg-row').nth(1).locator('.dg-mark', { hasText: 'N' }).count(), 1);
    assert.equal(await hub.locator('.dg-row').nth(2).locator('.dg-mark', { hasText: 'D' }).count(), 1);
    // Edges run between nodes (drawn as animated stepped lines).
    assert.ok(await diagram.locator('.react-flow__edge.animated').count() > 0);
    await checkedScreenshot(page, { path: join(shots, 'diagram-light.png'), theme: 'light' });

    // An indexed column's mark lists its indexes.
    await diagram.getByLabel('Search', { exact: true }).fill('item_3');
    const item3 = diagram.locator('[data-table="item_3"]');
    await centred(diagram, item3);
    await item3.locator('.dg-row').nth(2).getByRole('button', { name: 'Index' }).click();
    const card = page.locator('.dg-index-card');
    await card.waitFor();
    assert.match(await card.textContent(), /item_3_label.*label, qty/);
    await page.keyboard.press('Escape');

    // Copy Table Schema: the database line, then each table and index, views left out.
    await diagram.getByRole('button', { name: 'Options' }).click();
    await page.getByRole('menuitem', { name: 'Copy Table Schema' }).click();
    const copied = await until(() => page.evaluate(() => navigator.clipboard.readText()), (text) => text.startsWith('-- Database'));
    assert.ok(copied.startsWith('-- Database: PostgreSQL\n\nCREATE TABLE "shop"."'), copied.slice(0, 80));
    assert.ok(copied.includes('CREATE TABLE "shop"."hub_1" ("id" integer NOT NULL,"name" text NOT NULL,"created" timestamptz DEFAULT now(),PRIMARY KEY ("id"));'));
    assert.ok(copied.includes('\n\nCREATE INDEX "item_3_label" ON "shop"."item_3"("label","qty");'));
    assert.ok(!copied.includes('big_items') && !copied.includes('_pkey'));
    assert.ok(copied.endsWith(');\n') && !copied.endsWith('\n\n'));
    assert.equal(copied.match(/CREATE TABLE/g).length, 50);
    // What was copied creates the same tables again.
    pg.sql('CREATE SCHEMA copied;');
    pg.sql(copied.replaceAll('"shop".', '"copied".'));
    assert.equal(pg.sql("SELECT count(*) FROM information_schema.tables WHERE table_schema = 'copied'").trim(), '50');

    // Export at 1× in the dark colour: the file the save dialog names holds the picture.
    let target = join(files, 'shop.png');
    const asked = await answerSave(page, () => target);
    await diagram.getByRole('button', { name: 'Export Image' }).click();
    const pop = page.getByTestId('diagram-export');
    await pop.getByRole('button', { name: 'Dark' }).click();
    await pop.getByRole('button', { name: '1×' }).click();
    const [w, h] = (await pop.getByTestId('diagram-size').textContent()).match(/\d+/g).map(Number);
    await pop.getByRole('button', { name: '2×' }).click();
    assert.equal(await pop.getByTestId('diagram-size').textContent(), `${w * 2} × ${h * 2} px`);
    await pop.getByRole('button', { name: '1×' }).click();
    await pop.getByRole('button', { name: 'Export', exact: true }).click();
    await pop.waitFor({ state: 'detached' });
    assert.equal(asked[0].defaultPath, 'Shop-shop.png');
    assert.deepEqual(asked[0].filters, [{ name: 'PNG', extensions: ['png'] }]);
    const png = decodePng(readFileSync(target));
    assert.deepEqual([png.width, png.height], [w, h]);
    const at = (x, y) => [...png.pixels.subarray((y * png.width + x) * 4, (y * png.width + x) * 4 + 3)];
    assert.ok(at(2, 2).every((c) => c < 60), `dark background, found ${at(2, 2)}`);
    copyFileSync(target, join(shots, 'diagram-export-dark.png'));

    // At 2× in the light colour (the default size).
    target = join(files, 'shop-light.png');
    await diagram.getByRole('button', { name: 'Export Image' }).click();
    await pop.getByRole('button', { name: 'Light' }).click();
    await pop.getByRole('button', { name: '2×' }).click();
    await pop.getByRole('button', { name: 'Export', exact: true }).click();
    await pop.waitFor({ state: 'detached' });
    const light = decodePng(readFileSync(target));
    assert.deepEqual([light.width, light.height], [w * 2, h * 2]);
    assert.ok([...light.pixels.subarray(0, 3)].every((c) => c > 200), 'light background');
    copyFileSync(target, join(shots, 'diagram-export-light.png'));

    // At 6× the picture is too large to encode: the error says so and no file is written.
    target = join(files, 'huge.png');
    await diagram.getByRole('button', { name: 'Export Image' }).click();
    await pop.getByRole('button', { name: '6×' }).click();
    await pop.getByRole('button', { name: 'Export', exact: true }).click();
    const alert = page.getByRole('alertdialog');
    await alert.waitFor();
    assert.equal(await alert.locator('h2').textContent(), 'Error');
    assert.equal(await alert.locator('p').textContent(), 'Failed to create blob from canvas, this might be because the image is too large.');
    await alert.getByRole('button', { name: 'OK' }).click();
    assert.equal(asked.length, 2);

    // The node's button opens the table's data view.
    await page.keyboard.press('Escape');
    await diagram.getByLabel('Search', { exact: true }).fill('hub_1');
    await centred(diagram, hub);
    await hub.getByRole('button', { name: 'Open Data' }).click();
    await page.getByTestId('window-title').filter({ hasText: /^shop\.hub_1 — Shop$/ }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a key\'s line ends at its column\'s row, also where that table is not drawn yet', async () => {
    const { page, context, errors } = await openWindow(host, 'Lines', configOf(pg), { theme: 'dark', permissions: clipboard });
    await openFromTree(page, 'shop', 'Schema Manager');
    const diagram = shown(page).getByTestId('schema-diagram');
    await diagram.and(page.locator('[data-nodes="51"]')).waitFor();
    // The search centres in the canvas as it is then: the tab's frame is let settle first, since
    // a canvas that changes size after the move leaves the node off its new centre.
    await steady(() => diagram.locator('.dg-canvas').boundingBox());
    const find = diagram.getByLabel('Search', { exact: true });
    await find.fill('hub_1');
    await centred(diagram, diagram.locator('[data-table="hub_1"]'));
    await checkedScreenshot(page, { path: join(shots, 'diagram-50-dark.png'), theme: 'dark' });
    // Close up on it, so the tables whose keys point at it stand out of view.
    const scale = () => diagram.locator('.react-flow__viewport').evaluate((v) => Number(/scale\(([\d.]+)\)/.exec(v.style.transform)[1]));
    const zoom = await scale();
    for (let i = 0; i < 4; i++) await diagram.getByRole('button', { name: 'Zoom In' }).click();
    // Zoomed in and at rest: the view and the tables it draws no longer change.
    await until(scale, (z) => z > zoom);
    await steady(() => diagram.evaluate((el) => [el.querySelector('.react-flow__viewport').style.transform,
      [...el.querySelectorAll('[data-testid="diagram-node"]')].map((n) => n.dataset.table).sort()]));
    // The ends of a drawn line, in the diagram's own coordinates, and the table at each end.
    const ends = (id) => diagram.locator(`.react-flow__edge[data-id="${id}"] path.react-flow__edge-path`).first().getAttribute('d')
      .then((d) => { const n = d.match(/-?\d+(\.\d+)?/g).map(Number); return { source: n.slice(0, 2), target: n.slice(-2) }; });
    // A line in view one of whose tables is out of view, so not drawn: the canvas has not measured it.
    const drawnTables = new Set(await diagram.getByTestId('diagram-node').evaluateAll((els) => els.map((e) => e.dataset.table)));
    const lines = await diagram.locator('.react-flow__edge').evaluateAll((els) => els.map((e) => e.dataset.id));
    const line = lines.map((id) => ({ id, m: /^(.+)\.(.+)-(.+)-(.+)$/.exec(id) }))
      .map(({ id, m }) => ({ id, from: m[1], fromColumn: m[2], to: m[3], toColumn: m[4] }))
      .find((l) => !drawnTables.has(l.from) || !drawnTables.has(l.to));
    assert.ok(line, `a line with a table out of view among ${lines.join(', ')}`);
    const side = drawnTables.has(line.from) ? 'target' : 'source';
    const [table, column] = side === 'source' ? [line.from, line.fromColumn] : [line.to, line.toColumn];
    const before = (await ends(line.id))[side];

    // Brought into view, the table is drawn: the line's end has not moved and meets the column's row.
    await find.fill(table);
    const node = diagram.locator(`[data-table="${table}"]`);
    await centred(diagram, node);
    const row = node.locator('.dg-row').filter({ has: page.locator('.dg-col-name', { hasText: new RegExp(`^${column}$`) }) });
    const pointOf = () => row.locator(side === 'source' ? '.react-flow__handle-right' : '.react-flow__handle-left').evaluate((h, side) => {
      const view = h.closest('.react-flow__viewport');
      const [, tx, ty, zoom] = /translate\((-?[\d.]+)px, ?(-?[\d.]+)px\) scale\(([\d.]+)\)/.exec(view.style.transform).map(Number);
      const origin = view.parentElement.getBoundingClientRect();
      const r = h.getBoundingClientRect();
      return [((side === 'source' ? r.right : r.left) - origin.left - tx) / zoom, (r.top + r.height / 2 - origin.top - ty) / zoom];
    }, side);
    // Once the table is drawn and measured the line meets the column's row; it ends there as before.
    const { after, point } = await until(async () => ({ after: (await ends(line.id))[side], point: await pointOf() }),
      ({ after, point }) => [0, 1].every((i) => Math.abs(after[i] - point[i]) < 1));
    for (let i = 0; i < 2; i++) assert.ok(Math.abs(after[i] - before[i]) < 0.5, `the ${side} end moved from ${before} to ${after}`);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('SQLite and the dark theme: a schema of two tables and a key; a schema without keys has no edges', async () => {
    const { page, context, errors } = await openWindow(host, 'Notes', configOf(lite), { theme: 'dark', permissions: clipboard });
    await openFromTree(page, null, 'Schema Manager');
    const diagram = shown(page).getByTestId('schema-diagram');
    await diagram.and(page.locator('[data-nodes="2"]')).waitFor();
    await diagram.locator('.react-flow__edge').first().waitFor();
    assert.equal(await diagram.locator('.react-flow__edge').count(), 1);
    const [log, notes] = [await diagram.locator('[data-table="log"]').boundingBox(), await diagram.locator('[data-table="notes"]').boundingBox()];
    assert.ok(notes.x > log.x + log.width, 'the referenced table stands in the next layer');
    assert.equal(await diagram.getByLabel('Schema').count(), 0); // one schema only: no select
    await checkedScreenshot(page, { path: join(shots, 'diagram-dark.png'), theme: 'dark' });
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('object managers', () => {
  test('PostgreSQL: functions and triggers of a schema, searched, with their SQL', async () => {
    const { page, context, errors } = await openWindow(host, 'Accounts', configOf(pg), { permissions: clipboard });
    await openFromTree(page, 'public', 'Function Manager');
    const fm = shown(page).getByTestId('function-manager');
    await fm.getByTestId('function-row').first().waitFor();
    assert.deepEqual(await fm.getByTestId('function-row').evaluateAll((rs) => rs.map((r) => [...r.querySelectorAll('td')].slice(0, 3).map((c) => c.textContent))),
      [['add_tax', 'amount numeric', 'numeric'], ['touch', '', 'trigger']]);
    await fm.getByLabel('Search').fill('1.2');
    await fm.getByTestId('function-row').nth(1).waitFor({ state: 'detached' });
    await fm.getByTestId('function-row').getByRole('button', { name: 'SQL' }).hover();
    const card = page.getByTestId('sql-card');
    await card.waitFor();
    assert.match(await card.textContent(), /RETURN amount \* 1\.2/);
    await checkedScreenshot(page, { path: join(shots, 'functions-light.png'), theme: 'light' });
    await fm.getByLabel('Search').fill('nothing like this');
    await fm.getByText('No Function').waitFor();
    // A schema without functions.
    await fm.getByLabel('Search').fill('');
    await fm.getByLabel('Schema').selectOption('shop');
    await fm.getByText('No Function').waitFor();

    await openFromTree(page, 'public', 'Trigger Manager');
    const tm = shown(page).getByTestId('trigger-manager');
    const row = tm.getByTestId('trigger-row');
    await row.waitFor();
    assert.deepEqual(await tm.locator('th').allTextContents(), ['Name', 'Table Name', 'Function', '', '']);
    assert.deepEqual(await row.locator('td').evaluateAll((cs) => cs.slice(0, 3).map((c) => c.textContent)), ['accounts_touch', 'accounts', 'touch']);
    assert.deepEqual(await row.locator('.mg-chip').allTextContents(), ['BEFORE', 'INSERT', 'UPDATE', 'Origin / Local']);
    await row.getByRole('button', { name: 'SQL' }).hover();
    await page.getByTestId('sql-card').filter({ hasText: 'CREATE TRIGGER accounts_touch BEFORE INSERT OR UPDATE' }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('PostgreSQL: the extensions the server offers; install into a schema, disable, and a refused drop', async () => {
    const { page, context, errors } = await openWindow(host, 'Extensions', configOf(pg), { theme: 'dark', permissions: clipboard });
    await openFromTree(page, 'public', 'Extension Manager');
    const em = shown(page).getByTestId('extension-manager');
    const card = (name) => em.getByTestId('extension-card').filter({ has: page.locator('.mg-card-name', { hasText: new RegExp(`^${name}$`) }) });
    await card('plpgsql').waitFor();
    assert.equal(await card('plpgsql').getAttribute('data-installed'), 'true');
    assert.match(await card('plpgsql').textContent(), /v1\.0.*pg_catalog/);
    assert.equal(await card('citext').getAttribute('data-installed'), 'false');
    await em.getByLabel('Search').fill('case-insensitive');
    await until(() => em.locator('.mg-card-name').allTextContents(), (names) => assert.deepEqual(names, ['citext']));
    await checkedScreenshot(page, { path: join(shots, 'extensions-dark.png'), theme: 'dark' });

    // Install into schema "shop": the card shows it installed there, and so does the server.
    await card('citext').getByRole('button', { name: 'Menu' }).click();
    await page.getByText("Install extension's objects at:").waitFor();
    await page.getByRole('menuitem', { name: 'shop', exact: true }).click();
    await card('citext').and(page.locator('[data-installed="true"]')).waitFor();
    assert.match(await card('citext').textContent(), /shop/);
    assert.equal(pg.sql("SELECT n.nspname FROM pg_extension e JOIN pg_namespace n ON n.oid = e.extnamespace WHERE extname = 'citext'").trim(), 'shop');

    // Disable drops it.
    await card('citext').getByRole('button', { name: 'Menu' }).click();
    await page.getByRole('menuitem', { name: 'Disable' }).click();
    await card('citext').and(page.locator('[data-installed="false"]')).waitFor();
    assert.equal(pg.sql("SELECT count(*) FROM pg_extension WHERE extname = 'citext'").trim(), '0');

    // The functions written in plpgsql keep it: the server refuses, the error shows, the card stays.
    await em.getByLabel('Search').fill('plpgsql');
    await until(() => em.locator('.mg-card-name').allTextContents(), (names) => assert.deepEqual(names, ['plpgsql']));
    await card('plpgsql').getByRole('button', { name: 'Menu' }).click();
    await page.getByRole('menuitem', { name: 'Disable' }).click();
    const alert = page.getByRole('alertdialog');
    await alert.waitFor();
    assert.equal(await alert.locator('h2').textContent(), 'Error');
    assert.match(await alert.locator('p').textContent(), /depend/);
    await alert.getByRole('button', { name: 'OK' }).click();
    await card('plpgsql').and(page.locator('[data-installed="true"]')).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a read-only connection lists extensions without a menu', async () => {
    const config = configOf(pg);
    config.options.readonly = true;
    const { page, context } = await openWindow(host, 'Read-only', config, { permissions: clipboard });
    await openFromTree(page, 'public', 'Extension Manager');
    const em = shown(page).getByTestId('extension-manager');
    await em.getByTestId('extension-card').first().waitFor();
    assert.equal(await em.getByRole('button', { name: 'Menu' }).count(), 0);
    await context.close();
  });

  test('MariaDB and SQLite: the columns each kind reports', async () => {
    const m = await openWindow(host, 'Maria', { ...configOf(maria), options: { ...configOf(maria).options, database: 'shop' } }, { permissions: clipboard });
    await openFromTree(m.page, 'shop', 'Function Manager');
    const fm = shown(m.page).getByTestId('function-manager');
    await fm.getByTestId('function-row').first().waitFor();
    assert.deepEqual(await fm.getByTestId('function-row').first().locator('td').evaluateAll((cs) => cs.slice(0, 3).map((c) => c.textContent)), ['doubled', 'n int(11)', 'int(11)']);
    await openFromTree(m.page, 'shop', 'Trigger Manager');
    const tm = shown(m.page).getByTestId('trigger-manager');
    await tm.getByTestId('trigger-row').waitFor();
    assert.deepEqual(await tm.locator('th').allTextContents(), ['Name', 'Table Name', '', '']);
    assert.deepEqual(await tm.getByTestId('trigger-row').locator('.mg-chip').allTextContents(), ['BEFORE', 'INSERT']);
    await m.context.close();

    const s = await openWindow(host, 'Lite', configOf(lite), { permissions: clipboard });
    await openFromTree(s.page, null, 'Trigger Manager');
    const st = shown(s.page).getByTestId('trigger-manager');
    await st.getByTestId('trigger-row').waitFor();
    assert.deepEqual(await st.locator('th').allTextContents(), ['Name', 'Table Name', '']);
    assert.deepEqual(await st.getByTestId('trigger-row').locator('td').evaluateAll((cs) => cs.slice(0, 2).map((c) => c.textContent)), ['notes_log', 'notes']);
    // SQLite has no functions or extensions: the tree offers neither manager.
    await s.page.getByTestId('schema-tree').getByRole('button', { name: 'Menu' }).click();
    assert.equal(await s.page.getByRole('menuitem', { name: 'Function Manager' }).count(), 0);
    assert.equal(await s.page.getByRole('menuitem', { name: 'Extension Manager' }).count(), 0);
    await s.context.close();
  });
});
