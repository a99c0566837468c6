// Rows copied out of a query's grid on a real PostgreSQL, read back by the tool each form is
// meant for: Text by COPY's text format and CSV by COPY's CSV format (psql's \copy), JSON by a
// JSON parser, INSERT SQL by the server. Each gives back the very values it was copied from:
// NULL apart from '' and 'null', tabs and line breaks inside values, bytea, jsonb.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openWindow, startHost, until } from './host.mjs';
import { configOf, startPostgres } from './servers.mjs';

let host;
let pg;
let dir;
const columns = 'id int PRIMARY KEY, t text, b bytea, j jsonb';
before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'tessalune-copyback-'));
  [host, pg] = await Promise.all([startHost(), startPostgres()]);
  pg.sql(`CREATE TABLE src (${columns}); CREATE TABLE dst (${columns});
    INSERT INTO src VALUES (1, NULL, '\\x00ff', '{"a": 1, "big": 12345678901234567890}'), (2, '', '\\x', '[1, "two"]'),
      (3, 'null', NULL, NULL), (4, E'tab\\there\\nnew\\\\line, "quoted"', '\\x41', '"s"'), (5, E'\\\\N', NULL, 'null');`);
});
after(async () => { await host?.stop(); await pg?.stop(); rmSync(dir, { recursive: true, force: true }); });

// Every value of a table, each with whether it is NULL, as one text to compare.
const snapshot = (table) => pg.sql(`SELECT id, t IS NULL, t, b IS NULL, encode(b, 'hex'), j IS NULL, j::text FROM ${table} ORDER BY id;`);

// Copies every row of the shown result in `form` from the cell menu, and answers the clipboard.
async function copyAll(page, form) {
  await page.evaluate(() => navigator.clipboard.writeText('-'));
  const box = await page.locator('.query-tab .grid-scroller').boundingBox();
  const cell = { x: box.x + 56 + 20, y: box.y + 32 + 16 };
  await page.mouse.click(cell.x, cell.y);
  await page.keyboard.press('Control+a');
  await page.mouse.click(cell.x, cell.y, { button: 'right' });
  await page.getByRole('menuitem', { name: 'Copy Rows As' }).click();
  await page.getByRole('menuitem', { name: form, exact: true }).click();
  return until(() => page.evaluate(() => navigator.clipboard.readText()), (t) => t !== '-');
}

test('every copy form reads back as the values it was copied from', async () => {
  const { page, context, errors } = await openWindow(host, 'Shop', configOf(pg), { permissions: ['clipboard-read', 'clipboard-write'], viewport: { width: 1200, height: 760 } });
  await page.locator('section[aria-label="Query"]').getByRole('button', { name: 'New Query' }).click();
  await page.locator('.query-tab .cm-content').click();
  await page.keyboard.insertText('SELECT * FROM src ORDER BY id;');
  await page.keyboard.press('Control+Enter');
  await page.locator('.query-tab .grid-footer', { hasText: '5 rows' }).waitFor();
  const expected = snapshot('src');

  for (const [form, copy] of [['Text', ''], ['CSV', ' CSV']]) {
    const text = await copyAll(page, form);
    const file = join(dir, `${form}.txt`);
    writeFileSync(file, text);
    pg.sql('TRUNCATE dst;');
    pg.sql(`\\copy dst FROM '${file}' WITH (FORMAT${copy || ' text'})`);
    assert.equal(snapshot('dst'), expected, `${form} read back by COPY`);
  }

  const json = JSON.parse(await copyAll(page, 'JSON'));
  assert.deepEqual(json.map((r) => [r.id, r.t, r.j]), [
    [1, null, { a: 1, big: 12345678901234567890 }], [2, '', [1, 'two']], [3, 'null', null], [4, 'tab\there\nnew\\line, "quoted"', 's'], [5, '\\N', null],
  ]);

  // The header names a type as the row editor and the catalogue do (it once said int4).
  await page.evaluate(() => navigator.clipboard.writeText('-'));
  const box = await page.locator('.query-tab .grid-scroller').boundingBox();
  await page.mouse.click(box.x + 56 + 20, box.y + 16, { button: 'right' });
  await page.getByRole('menuitem', { name: 'Copy Data Type' }).click();
  assert.equal(await until(() => page.evaluate(() => navigator.clipboard.readText()), (t) => t !== '-'), 'integer');

  const insert = await copyAll(page, 'INSERT SQL');
  assert.match(insert, /^INSERT INTO "src" /);
  pg.sql('TRUNCATE src;');
  pg.sql(insert);
  assert.equal(snapshot('src'), expected, 'INSERT SQL run on the server');
  assert.deepEqual(errors, []);
  await context.close();
});
