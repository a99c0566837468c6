// The table data view's commits on ClickHouse (its own engine, embedded in the HTTP fake) and on
// the scripted CockroachDB node, as a user makes them: a cell edited and a row deleted, then
// committed; a row added in the row editor; what reached the engine, and what the view shows
// once read again. A commit the engine refuses shows the engine's error and keeps every edit
// for the user to correct, with nothing written that the view does not show.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startCockroach } from './cockroach.mjs';
import { dialogAnswer, openWindow, startHost } from './host.mjs';
import { startClickHouse } from './httpengines.mjs';
import { cellPoint, editCell, openTable } from './tabletab.mjs';

let host;
let files;
let clickhouse;
let cockroach;
before(async () => {
  files = mkdtempSync(join(tmpdir(), 'tessalune-tablecommits-'));
  [host, clickhouse, cockroach] = await Promise.all([startHost({ files: [files], requests: true }), startClickHouse(), startCockroach()]);
});
after(async () => {
  await host?.stop();
  await clickhouse?.stop();
  await cockroach?.stop();
  rmSync(files, { recursive: true, force: true });
});

// The rows the view shows, as its JSON export writes them to the file the save dialog names.
async function shownRows(page, view, name) {
  const target = join(files, `${name}.json`);
  await page.route((url) => decodeURIComponent(url.pathname).endsWith('/ipc/plugin:dialog|save'),
    (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(target) }));
  await view.getByRole('button', { name: 'Export' }).click();
  const popover = page.locator('.export-popover');
  await popover.getByRole('button', { name: 'JSON', exact: true }).click();
  await popover.getByRole('button', { name: 'Export', exact: true }).click();
  await popover.waitFor({ state: 'detached' });
  await page.unroute((url) => decodeURIComponent(url.pathname).endsWith('/ipc/plugin:dialog|save'));
  return JSON.parse(readFileSync(target, 'utf8'));
}

async function deleteRow(page, view, row) {
  const p = await cellPoint(view, row, 0);
  await page.mouse.click(p.x, p.y);
  await page.mouse.click(p.x, p.y, { button: 'right' });
  await page.getByRole('menuitem', { name: 'Delete Row', exact: true }).click();
}

async function commit(view) {
  const card = view.getByTestId('commit-card');
  await card.getByRole('button', { name: 'Commit' }).click();
  await card.waitFor({ state: 'detached' });
}

// A row typed into the row editor's fields and inserted; answers the editor.
async function insertRow(view, fields) {
  await view.getByRole('button', { name: 'Insert Row' }).click();
  const editor = view.getByTestId('row-editor');
  await editor.waitFor();
  for (const [name, text] of Object.entries(fields)) await editor.getByLabel(name, { exact: true }).fill(text);
  await editor.getByRole('button', { name: 'Insert', exact: true }).click();
  return editor;
}

// A commit refused: the engine's error in the dialog, the card still offering the same change,
// and the cell still holding what the user typed.
async function refusedCommit(page, view, row, col) {
  const card = view.getByTestId('commit-card');
  const title = await card.getAttribute('title');
  await card.getByRole('button', { name: 'Commit' }).click();
  const refused = await dialogAnswer(page);
  assert.equal(await card.getAttribute('title'), title);
  const p = await cellPoint(view, row, col);
  await page.mouse.dblclick(p.x, p.y);
  const typed = await page.locator('.cell-viewer .cell-text').inputValue();
  await page.keyboard.press('Escape');
  await page.locator('.cell-viewer').waitFor({ state: 'detached' });
  return { ...refused, typed };
}

describe('table view commits', () => {
  test('ClickHouse: an edit and a deletion reach the engine before the commit says done, an insert follows, a refused mutation keeps the edit', async () => {
    const config = { type: 'ClickHouse', options: { protocol: 'http', host: '127.0.0.1', port: clickhouse.port, user: '', password: 'e2e-secret',
      database: 'shop', readonly: false, proxy: null } };
    const engineRows = () => JSON.parse(clickhouse.engine('SELECT id, total, placed FROM shop.orders ORDER BY id')).data;
    const { page, context, errors } = await openWindow(host, 'ClickHouse shop', config);
    const view = await openTable(page, 'orders', { schema: 'shop', columns: ['id', 'total', 'placed'] });
    const count = view.getByTestId('row-count');
    await count.filter({ hasText: /^3 rows$/ }).waitFor();

    // The second order's total edited, the third order deleted, one commit. Once it says done
    // the engine holds both: the server queues a mutation unless told to wait for it.
    await editCell(page, view, 1, 1, '7.5');
    await deleteRow(page, view, 2);
    assert.match(await view.getByTestId('commit-card').getAttribute('title'), /Delete 1 row of data[\s\S]*Update 1 row of data/);
    await commit(view);
    const writes = () => clickhouse.requests.filter((r) => /^(ALTER|DELETE|INSERT)\b/.test(r.body));
    assert.deepEqual(writes().map((r) => [r.body, r.pendingMutations]), [
      ['DELETE FROM "shop"."orders" WHERE "id" = 3;', 0],
      [`ALTER TABLE "shop"."orders" UPDATE "total" = CAST('7.5', 'Float64') WHERE "id" = 2 SETTINGS mutations_sync = 2;`, 0],
    ]);
    assert.deepEqual(engineRows(), [['1', '12.5', '2024-05-01 10:00:00'], ['2', '7.5', '2024-05-02 11:30:00']]);

    // A row added in the row editor. A total that is no number is refused, not stored as NULL
    // (the engine's reading of a text for a Nullable column), and the editor keeps the row.
    const editor = await insertRow(view, { id: '4', total: 'a lot', placed: '2024-06-01 08:00:00' });
    const notNumber = await dialogAnswer(page);
    assert.match(notNumber.text, /^Error: HTTP Status: 400 Bad Request, Message: Code: 72\. DB::Exception: Cannot read floating point value here: a lot: .*\(CANNOT_PARSE_NUMBER\)/);
    assert.equal(engineRows().length, 2);
    await editor.getByLabel('total', { exact: true }).fill('1.25');
    await editor.getByRole('button', { name: 'Insert', exact: true }).click();
    await editor.waitFor({ state: 'detached' });
    assert.deepEqual(engineRows().at(-1), ['4', '1.25', '2024-06-01 08:00:00']);

    // Read again, the view shows what the engine holds.
    await view.getByRole('button', { name: 'Refresh' }).click();
    await count.filter({ hasText: /^3 rows$/ }).waitFor();
    assert.deepEqual(await shownRows(page, view, 'orders'), [
      { id: 1, total: 12.5, placed: '2024-05-01 10:00:00' },
      { id: 2, total: 7.5, placed: '2024-05-02 11:30:00' },
      { id: 4, total: 1.25, placed: '2024-06-01 08:00:00' },
    ]);

    // Values the engine cannot read, a time and a number for a Nullable column: the mutation is
    // refused with the engine's error, nothing changes (the total is not made NULL), and the
    // edit stays to be corrected.
    for (const [col, typed, refusal] of [
      [2, 'yesterday', /^Error: HTTP Status: 400 Bad Request, Message: Code: 41\. DB::Exception: Cannot read DateTime: .*\(CANNOT_PARSE_DATETIME\)/],
      [1, 'twelve', /^Error: HTTP Status: 400 Bad Request, Message: Code: 72\. DB::Exception: Cannot read floating point value here: twelve: .*\(CANNOT_PARSE_NUMBER\)/],
    ]) {
      await editCell(page, view, 0, col, typed);
      const refused = await refusedCommit(page, view, 0, col);
      assert.equal(refused.title, 'Error');
      assert.match(refused.text, refusal);
      assert.equal(refused.typed, typed);
      assert.deepEqual(engineRows()[0], ['1', '12.5', '2024-05-01 10:00:00']);
      await view.getByTestId('commit-card').getByRole('button', { name: 'Discard' }).click();
      await view.getByTestId('commit-card').waitFor({ state: 'detached' });
    }
    await editCell(page, view, 0, 2, '2024-05-01 12:00:00');
    await commit(view);
    assert.deepEqual(engineRows()[0], ['1', '12.5', '2024-05-01 12:00:00']);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('CockroachDB: a commit is one implicit transaction, an insert follows, the node\'s refusals keep the edits', async () => {
    const config = { type: 'CockroachDB', options: { host: cockroach.host, port: cockroach.port, user: cockroach.user, password: cockroach.password,
      database: 'defaultdb', readonly: false, initial: null, tls: { mode: 'Preferred', config: { cert: null, key: null, ca: null } }, proxy: null } };
    const { page, context, errors } = await openWindow(host, 'CockroachDB bank', config);
    const view = await openTable(page, 'accounts', { columns: ['id', 'owner', 'balance', 'opened'] });
    const count = view.getByTestId('row-count');
    await count.filter({ hasText: /^3 rows$/ }).waitFor();
    // What the window's last simple query sent, and the accounts the node holds (id, owner, balance).
    const lastQuery = () => cockroach.sessions.flatMap((x) => x.queries).filter((q) => /^(UPDATE|DELETE|INSERT)\b/.test(q)).at(-1);
    const accounts = () => cockroach.rows('accounts').map(([id, owner, balance]) => [id, owner, balance]);

    // Ada's balance edited and Grace's account deleted: one query, so one implicit transaction.
    await editCell(page, view, 0, 2, '300');
    await deleteRow(page, view, 1);
    await commit(view);
    assert.equal(lastQuery(), `DELETE FROM "public"."accounts" WHERE "id" = 2;\nUPDATE "public"."accounts" SET "balance" = '300' WHERE "id" = 1;`);
    assert.deepEqual(accounts(), [['1', 'ada', '300.00'], ['3', 'linus', '1200.50']]);

    // A row added in the row editor; a key already taken is the node's error, and the editor
    // keeps what was typed for the key to be corrected.
    const editor = await insertRow(view, { id: '3', owner: 'hopper', opened: '2024-06-01 08:00:00' });
    const taken = await dialogAnswer(page);
    assert.equal(taken.title, 'Error');
    assert.match(taken.text, /Code: 23505, .*Message: duplicate key value violates unique constraint "accounts_pkey", Detail: Key \(id\)=\(3\) already exists\./);
    assert.equal(await editor.getByLabel('owner', { exact: true }).inputValue(), 'hopper');
    await editor.getByLabel('id', { exact: true }).fill('4');
    await editor.getByRole('button', { name: 'Insert', exact: true }).click();
    await editor.waitFor({ state: 'detached' });
    assert.deepEqual(accounts(), [['1', 'ada', '300.00'], ['3', 'linus', '1200.50'], ['4', 'hopper', null]]);

    // Read again, the view shows what the node holds.
    await view.getByRole('button', { name: 'Refresh' }).click();
    await count.filter({ hasText: /^3 rows$/ }).waitFor();
    assert.deepEqual(await shownRows(page, view, 'accounts'), [
      { id: 1, owner: 'ada', balance: '300.00', opened: '2024-05-01 10:00:00+00' },
      { id: 3, owner: 'linus', balance: '1200.50', opened: '2024-05-03 09:15:00+00' },
      { id: 4, owner: 'hopper', balance: null, opened: '2024-06-01 08:00:00+00' },
    ]);

    // Refused, each as the node refuses it, and nothing of the commit written: Linus's account,
    // which a ride references, cannot go; Ada's owner cannot be NULL, and the deletion of
    // Hopper's account sent before it in the same query is undone with it.
    const card = view.getByTestId('commit-card');
    await deleteRow(page, view, 1);
    await card.getByRole('button', { name: 'Commit' }).click();
    const referenced = await dialogAnswer(page);
    assert.match(referenced.text, /Code: 23503, .*Message: delete on table "accounts" violates foreign key constraint "rides_account_id_fkey" on table "rides", Detail: Key \(id\)=\(3\) is still referenced from table "rides"\./);
    assert.equal(await card.getAttribute('title'), 'Delete 1 row of data');
    await card.getByRole('button', { name: 'Discard' }).click();
    await card.waitFor({ state: 'detached' });

    await deleteRow(page, view, 2);
    const p = await cellPoint(view, 0, 1);
    await page.mouse.dblclick(p.x, p.y);
    const viewer = page.locator('.cell-viewer');
    await viewer.getByRole('button', { name: 'Option' }).click();
    await page.getByRole('menuitem', { name: 'Set as NULL', exact: true }).click();
    await viewer.getByRole('button', { name: 'Ok' }).click();
    await card.getByRole('button', { name: 'Commit' }).click();
    const notNull = await dialogAnswer(page);
    assert.match(notNull.text, /Code: 23502, .*Message: null value in column "owner" violates not-null constraint/);
    assert.equal(lastQuery(), 'DELETE FROM "public"."accounts" WHERE "id" = 4;\nUPDATE "public"."accounts" SET "owner" = NULL WHERE "id" = 1;');
    assert.deepEqual(accounts(), [['1', 'ada', '300.00'], ['3', 'linus', '1200.50'], ['4', 'hopper', null]]);
    // Both marks stayed: the owner corrected, the same commit goes through whole.
    assert.match(await card.getAttribute('title'), /Delete 1 row of data[\s\S]*Update 1 row of data/);
    await editCell(page, view, 0, 1, 'ada lovelace');
    await commit(view);
    assert.deepEqual(accounts(), [['1', 'ada lovelace', '300.00'], ['3', 'linus', '1200.50']]);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
