// A transaction the user opened by hand in a query tab is the user's, on a real PostgreSQL and a
// real MariaDB: the window says it is open; the table view's Commit is refused while it is (on
// PostgreSQL the grid's UPDATE once joined it and was undone by the user's ROLLBACK; on MariaDB
// the grid's START TRANSACTION once committed the user's UPDATE), its edits kept for later; and
// closing the query tab, or switching the window to another database, asks whether to commit or
// roll it back, Cancel keeping everything.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { dialogAnswer, openWindow, startHost } from './host.mjs';
import { configOf, startMariaDb, startPostgres } from './servers.mjs';
import { editCell, openTable } from './tabletab.mjs';

let host;
let pg;
let maria;
before(async () => {
  [host, pg, maria] = await Promise.all([startHost(), startPostgres(), startMariaDb()]);
  pg.sql('CREATE DATABASE other;');
  pg.sql('CREATE TABLE notes (id integer PRIMARY KEY, body text); INSERT INTO notes VALUES (1, \'old\');');
  pg.sql('CREATE TABLE products (id integer PRIMARY KEY, name text, stock integer); INSERT INTO products VALUES (1, \'lamp\', 5), (2, \'desk\', 3);');
  maria.sql('CREATE DATABASE shop; CREATE TABLE shop.products (id INT PRIMARY KEY, name TEXT, stock INT) ENGINE=InnoDB; INSERT INTO shop.products VALUES (1, \'lamp\', 5), (2, \'desk\', 3);');
});
after(async () => { await host?.stop(); await pg?.stop(); await maria?.stop(); });

const engines = [
  { name: 'PostgreSQL', server: () => pg, config: () => configOf(pg), schema: 'public',
    stock: () => pg.sql('SELECT id || \':\' || stock FROM products ORDER BY id;').trim().split('\n') },
  { name: 'MariaDB', server: () => maria, config: () => ({ ...configOf(maria), options: { ...configOf(maria).options, database: 'shop' } }), schema: 'shop',
    stock: () => maria.sql('SELECT CONCAT(id, \':\', stock) FROM shop.products ORDER BY id;').trim().split('\n') },
];

const badge = (page) => page.getByTestId('transaction-open');
const tab = (page, name) => page.getByRole('tab').filter({ hasText: name });

// A new query tab with `sql` typed and every statement run (Ctrl+Shift+Enter).
async function runAll(page, sql) {
  const panel = page.locator('section[aria-label="Query"]');
  if (await page.locator('.db-tab-body:not([hidden]) .query-tab').count() === 0) {
    await panel.getByRole('button', { name: 'New Query' }).click();
  }
  const editor = page.locator('.db-tab-body:not([hidden]) .query-tab .cm-content');
  await editor.waitFor();
  await editor.click();
  await page.keyboard.press('Control+a');
  await page.keyboard.type(sql);
  await page.keyboard.press('Control+Shift+Enter');
}

// The question about the open transaction, answered with `button`; answers its text.
async function answerTransaction(page, button) {
  const dialog = page.getByRole('alertdialog');
  await dialog.getByRole('heading', { name: 'Open Transaction' }).waitFor();
  const text = await dialog.locator('p').textContent();
  await dialog.getByRole('button', { name: button, exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
  return text;
}

describe('the user\'s own transaction', () => {
  test('PostgreSQL: switching to another database asks first, and Commit keeps the work', async () => {
    const { page, context, errors } = await openWindow(host, 'Notes', configOf(pg));
    await runAll(page, "BEGIN; UPDATE notes SET body = 'new' WHERE id = 1;");
    await badge(page).waitFor();
    const switchTo = async (name) => {
      await page.getByTestId('tree-database').click();
      await page.locator('.tree-db-item', { hasText: name }).click();
    };
    await switchTo('other');
    await answerTransaction(page, 'Cancel');
    assert.ok(await badge(page).isVisible(), 'Cancel stays on the database, the transaction open');
    assert.equal(pg.sql('SELECT body FROM notes;').trim(), 'old');
    await switchTo('other');
    await answerTransaction(page, 'Commit');
    await badge(page).waitFor({ state: 'detached' });
    await page.getByTestId('tree-database').filter({ hasText: 'other' }).waitFor();
    assert.equal(pg.sql('SELECT body FROM notes;').trim(), 'new', 'the user\'s work was committed before the switch');
    assert.deepEqual(errors, []);
    await context.close();
  });

  for (const engine of engines) {
    test(`${engine.name}: a grid commit is refused while it is open, and closing its query tab asks`, async () => {
      const { page, context, errors } = await openWindow(host, `Shop ${engine.name}`, engine.config());
      await runAll(page, 'BEGIN; UPDATE products SET stock = 9999 WHERE id = 2;');
      await badge(page).waitFor();
      const queryTab = tab(page, 'Query');

      // The grid's edit of the other row (the first: the updated row is the last one the
      // server reads): Commit is refused and says why; nothing reached the
      // server, and the user's own UPDATE is still theirs to end.
      const view = await openTable(page, 'products', { schema: engine.schema, columns: ['id', 'name', 'stock'] });
      await editCell(page, view, 0, 2, '7');
      const card = view.getByTestId('commit-card');
      await card.getByRole('button', { name: 'Commit' }).click();
      const refused = await dialogAnswer(page);
      assert.equal(refused.title, 'Error');
      assert.match(refused.text, /a transaction you began in a query tab is open on this connection\. COMMIT or ROLLBACK it there first/);
      assert.deepEqual(engine.stock(), ['1:5', '2:3'], 'neither the grid\'s update nor the user\'s was committed');
      await card.waitFor();
      assert.ok(await badge(page).isVisible(), 'the transaction is still open');

      // Closing the query tab asks; Cancel keeps the tab and the transaction.
      await queryTab.click();
      await page.keyboard.press('Control+w');
      assert.match(await answerTransaction(page, 'Cancel'), /still open/);
      assert.equal(await queryTab.count(), 1);
      assert.ok(await badge(page).isVisible());
      // Roll Back ends it, then the tab closes.
      await page.keyboard.press('Control+w');
      await answerTransaction(page, 'Roll Back');
      await queryTab.waitFor({ state: 'detached' });
      await badge(page).waitFor({ state: 'detached' });

      // With no transaction open the grid's edit, kept all along, commits.
      await tab(page, 'products').click();
      await card.getByRole('button', { name: 'Commit' }).click();
      await card.waitFor({ state: 'detached' });
      assert.deepEqual(engine.stock(), ['1:7', '2:3']);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});
