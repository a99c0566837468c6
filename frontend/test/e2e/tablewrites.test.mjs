// Writing through the table data view against a real PostgreSQL, as a user would: a commit the
// server refuses keeps the pending edit and shows the server's error; rows are deleted from the
// grid's menu and edited or duplicated in the row editor; the view is exported to a file the save
// dialog names, and a file that cannot be written shows why. On a read-only connection nothing
// can be committed: the view offers no edit, and the server itself refuses the writes.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { dialogAnswer, openWindow, startHost } from './host.mjs';
import { configOf, startPostgres } from './servers.mjs';
import { cellPoint } from './tabletab.mjs';

let host;
let pg;
let files;
before(async () => {
  files = mkdtempSync(join(tmpdir(), 'tessalune-exports-'));
  [host, pg] = await Promise.all([startHost({ files: [files], requests: true }), startPostgres()]);
});
after(async () => { await host?.stop(); await pg?.stop(); rmSync(files, { recursive: true, force: true }); });

// A table of its own for each test, so that none sees another's writes.
function makeTable(name) {
  pg.sql(`SET client_min_messages = warning; DROP TABLE IF EXISTS ${name}; CREATE TABLE ${name} (id integer PRIMARY KEY, body text CHECK (length(body) <= 12));
    INSERT INTO ${name} VALUES (1, 'first'), (2, 'second'), (3, 'third');`);
}
const rowsOf = (name) => pg.sql(`SELECT id || ':' || body FROM ${name} ORDER BY id;`).trim().split('\n');

async function openTable(page, table) {
  await page.evaluate((key) => {
    sessionStorage.setItem(`ResizeView-${key}`, JSON.stringify({ id: 150, body: 150 }));
  }, `public.${table}`);
  await page.getByTestId('tree-row').filter({ hasText: new RegExp(`^${table}$`) }).click();
  const view = page.locator('.db-tab-body:not([hidden]) [data-testid="table-view"]');
  await view.getByTestId('result-grid').waitFor();
  await view.getByTestId('row-count').filter({ hasText: '3 rows' }).waitFor();
  return view;
}

// Opens the grid's menu on a cell and hands back the item named `name`.
async function cellMenu(page, view, row, col, name) {
  const p = await cellPoint(view, row, col);
  await page.mouse.click(p.x, p.y);
  await page.mouse.click(p.x, p.y, { button: 'right' });
  const item = page.getByRole('menuitem', { name, exact: true });
  await item.waitFor();
  return item;
}

const readOnlyRefusal = /Code: 25006, Message: cannot execute UPDATE in a read-only transaction/;

describe('writing through the table data view', () => {
  test('a commit the server refuses keeps the pending edit and shows the error', async () => {
    makeTable('guarded');
    const { page, context, errors } = await openWindow(host, 'Guarded', configOf(pg));
    const view = await openTable(page, 'guarded');
    const p = await cellPoint(view, 1, 1);
    await page.mouse.dblclick(p.x, p.y);
    await page.locator('.cell-viewer .cell-text').fill('far too long for the check');
    await page.locator('.cell-viewer').getByRole('button', { name: 'Ok' }).click();
    const card = view.getByTestId('commit-card');
    await card.waitFor();
    await card.getByRole('button', { name: 'Commit' }).click();
    const refused = await dialogAnswer(page);
    assert.equal(refused.title, 'Error');
    assert.match(refused.text, /violates check constraint "guarded_body_check"/);
    // Nothing was written, and the edit is still there to correct or discard.
    assert.deepEqual(rowsOf('guarded'), ['1:first', '2:second', '3:third']);
    assert.match(await card.getAttribute('title'), /Update 1 row of data/);
    await page.mouse.dblclick(p.x, p.y);
    assert.equal(await page.locator('.cell-viewer .cell-text').inputValue(), 'far too long for the check');
    await page.locator('.cell-viewer .cell-text').fill('fits');
    await page.locator('.cell-viewer').getByRole('button', { name: 'Ok' }).click();
    await card.getByRole('button', { name: 'Commit' }).click();
    await card.waitFor({ state: 'detached' });
    assert.deepEqual(rowsOf('guarded'), ['1:first', '2:fits', '3:third']);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a row is deleted from the grid menu, edited and duplicated in the row editor', async () => {
    makeTable('edited');
    const { page, context, errors } = await openWindow(host, 'Edited', configOf(pg));
    const view = await openTable(page, 'edited');

    await (await cellMenu(page, view, 2, 0, 'Delete Row')).click();
    const card = view.getByTestId('commit-card');
    await card.waitFor();
    assert.match(await card.getAttribute('title'), /Delete 1 row of data/);
    await card.getByRole('button', { name: 'Commit' }).click();
    await card.waitFor({ state: 'detached' });
    assert.deepEqual(rowsOf('edited'), ['1:first', '2:second']);
    await view.getByTestId('row-count').filter({ hasText: '2 rows' }).waitFor();

    // Edit Row: an update of the changed column only, by the primary key.
    await (await cellMenu(page, view, 0, 1, 'Edit Row')).click();
    const editor = view.getByTestId('row-editor');
    await editor.waitFor();
    assert.equal(await editor.locator('strong').textContent(), 'Update Row');
    await editor.getByLabel('body', { exact: true }).fill('renamed');
    await editor.getByRole('button', { name: 'Update', exact: true }).click();
    await editor.waitFor({ state: 'detached' });
    assert.deepEqual(rowsOf('edited'), ['1:renamed', '2:second']);

    // Duplicate Row: an insert prefilled with the row; a taken key is the server's error.
    // (The updated row may now come last: the view has no order of its own.)
    await (await cellMenu(page, view, 1, 0, 'Duplicate Row')).click();
    await editor.waitFor();
    assert.equal(await editor.locator('strong').textContent(), 'Insert Row');
    const [id, body] = [await editor.getByLabel('id', { exact: true }).inputValue(), await editor.getByLabel('body', { exact: true }).inputValue()];
    assert.ok(['1:renamed', '2:second'].includes(`${id}:${body}`), `prefilled with ${id}:${body}`);
    await editor.getByRole('button', { name: 'Insert', exact: true }).click();
    const taken = await dialogAnswer(page);
    assert.equal(taken.title, 'Error');
    assert.match(taken.text, /duplicate key value violates unique constraint "edited_pkey"/);
    await editor.getByLabel('id', { exact: true }).fill('7');
    await editor.getByRole('button', { name: 'Insert', exact: true }).click();
    await editor.waitFor({ state: 'detached' });
    assert.deepEqual(rowsOf('edited'), ['1:renamed', '2:second', `7:${body}`]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the view exports to the file the save dialog names, and a file that cannot be written shows why', async () => {
    makeTable('exported');
    const { page, context, errors } = await openWindow(host, 'Exported', configOf(pg));
    // The save dialog's answer: the user chooses `target` (the page host has no dialog of its own).
    let target = join(files, 'exported.csv');
    const dialogs = [];
    await page.route((url) => decodeURIComponent(url.pathname).endsWith('/ipc/plugin:dialog|save'), async (route) => {
      dialogs.push(JSON.parse(route.request().postData()));
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(target) });
    });
    const view = await openTable(page, 'exported');
    const exportTo = async () => {
      await view.getByRole('button', { name: 'Export' }).click();
      const popover = page.locator('.export-popover');
      await popover.getByRole('button', { name: 'CSV', exact: true }).click();
      await popover.getByRole('button', { name: 'Export', exact: true }).click();
      return popover;
    };
    const popover = await exportTo();
    await popover.waitFor({ state: 'detached' });
    assert.equal(dialogs[0].defaultPath, 'public.exported.csv');
    assert.deepEqual(readFileSync(target, 'utf8').split('\n'), ['id,body', '1,first', '2,second', '3,third']);

    // A folder that does not exist: the write fails and says so, and nothing is made.
    target = join(files, 'missing', 'exported.csv');
    await exportTo();
    const failed = await dialogAnswer(page);
    assert.equal(failed.title, 'Export failed');
    assert.match(failed.text, /^failed to write .*missing\/exported\.csv: No such file or directory/);
    assert.equal(existsSync(join(files, 'missing')), false);
    assert.equal(dialogs.length, 2);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('on a read-only connection the view offers no edit and the server refuses the write', async () => {
    makeTable('readonly_view');
    const config = configOf(pg);
    config.options.readonly = true;
    const { page, context, errors, cid } = await openWindow(host, 'Read-only', config);
    const view = await openTable(page, 'readonly_view');

    // The cell viewer only shows the value; the menu's writing items and Insert Row are disabled.
    const p = await cellPoint(view, 0, 1);
    await page.mouse.dblclick(p.x, p.y);
    const viewer = page.locator('.cell-viewer');
    await viewer.waitFor();
    assert.equal(await viewer.locator('.cell-text').getAttribute('readonly'), '');
    assert.equal(await viewer.getByRole('button', { name: 'Ok' }).count(), 0);
    await page.keyboard.press('Escape');
    await viewer.waitFor({ state: 'detached' });
    for (const name of ['Edit Row', 'Duplicate Row', 'Delete Row']) {
      assert.equal(await (await cellMenu(page, view, 0, 1, name)).getAttribute('data-disabled'), '', `${name} is disabled`);
      await page.keyboard.press('Escape');
    }
    assert.equal(await view.getByRole('button', { name: 'Insert Row' }).isDisabled(), true);
    assert.equal(await view.getByTestId('commit-card').count(), 0);

    // What a commit would send reaches a read-only session: the server refuses it.
    await assert.rejects(host.call('sql_transaction', { sqls: ['UPDATE "public"."readonly_view" SET "body" = \'x\' WHERE "id" = 1;'] }, cid), readOnlyRefusal);
    await assert.rejects(host.call('sql_execute', { sql: 'DO $$ BEGIN UPDATE readonly_view SET body = \'y\'; END $$' }, cid), readOnlyRefusal);
    assert.deepEqual(rowsOf('readonly_view'), ['1:first', '2:second', '3:third']);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
