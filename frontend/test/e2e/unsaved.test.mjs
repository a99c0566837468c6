// The second hour of a new user with a database window, on real PostgreSQL, MariaDB and SQLite
// through the page host: closing the window or switching its database never drops an edit
// without asking, "New Query" is typed into at once and named apart, a running statement stops
// from the keyboard and shows how long it has run, errors read once and plainly, and the small
// things (a tooltip that stays, a float with too many digits, faint diagram lines). Screenshots
// in both themes go to TESSALUNE_SCREENSHOTS (or a temporary folder named in the output).
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openWindow, startHost, steady, until } from './host.mjs';
import { checkedScreenshot } from './picture.mjs';
import { configOf, makeSqliteFile, startMariaDb, startPostgres } from './servers.mjs';
import { answerUnsaved, editCell, openTable, shownTable as shown } from './tabletab.mjs';

let host;
let pg;
let maria;
let lite;
const shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));

before(async () => {
  mkdirSync(shots, { recursive: true });
  [host, pg, maria] = await Promise.all([startHost(), startPostgres(), startMariaDb()]);
  pg.sql('CREATE DATABASE shop;');
  pg.sql(`CREATE TABLE customers (id integer PRIMARY KEY, name text NOT NULL, city text);
    INSERT INTO customers SELECT n, 'customer ' || n, 'Oslo' FROM generate_series(1, 5) n;
    CREATE TABLE orders (id integer PRIMARY KEY, customer_ref integer REFERENCES customers (id));
    CREATE TABLE a_table_whose_name_is_much_longer_than_the_side_pane_is_wide (id integer);`, 'shop');
  maria.sql('CREATE DATABASE shop; CREATE TABLE shop.items (id int PRIMARY KEY, price decimal(10,2)) ENGINE=InnoDB;');
  lite = makeSqliteFile('CREATE TABLE items (id INTEGER PRIMARY KEY, price NUMERIC(10,2));');
});
after(async () => {
  await host?.stop(); await pg?.stop(); await maria?.stop(); lite?.stop();
  console.log(`screenshots in ${shots}`);
});

const shop = () => configOf({ ...pg, database: 'shop' });

// Whether the host still has the window `label`: a window command on a closed one fails.
const windowOpen = (label) => host.call('plugin:window|show', {}, label).then(() => true, (e) => {
  if (/window not found/.test(e.message)) return false;
  throw e;
});

const nameOf = (pgText) => pgText.trim();

// Counts the page's refusals of a close that the shell has taken, read off the page's call
// socket: a refusal is a call, sent once the question's dialog has closed. Until the shell has
// it, a new close request counts as the question already asked and nothing new is asked, so
// each close after a Cancel waits for this count.
function countRefusalsTaken(context, taken) {
  context.on('page', (page) => page.on('websocket', (ws) => {
    const sent = new Set();
    ws.on('framesent', ({ payload }) => {
      const text = String(payload);
      if (/^\d+ plugin%3Awindow%7Crefuse_close\n/.test(text)) sent.add(text.slice(0, text.indexOf(' ')));
    });
    ws.on('framereceived', ({ payload }) => {
      const head = Buffer.from(payload).subarray(0, 24).toString('latin1');
      if (sent.delete(head.slice(0, head.indexOf(' ')))) taken.count++;
    });
  }));
}

describe('the second hour', () => {
  test('closing the window asks about a pending grid edit: Cancel keeps window and edit, Save commits it', async () => {
    const refusals = { count: 0 };
    const w = await openWindow(host, 'Closing', shop(), { prepare: (context) => countRefusalsTaken(context, refusals) });
    const view = await openTable(w.page, 'customers');
    await editCell(w.page, view, 0, 1, 'kept through a close');
    assert.equal(await view.getByTestId('commit-card').getAttribute('title'), 'Update 1 row of data');

    // The window manager's close button: the page is asked, the window stays.
    await host.call('plugin:window|close', {}, w.cid);
    assert.match(await answerUnsaved(w.page, 'Cancel'), /'public\.customers'/);
    await until(() => refusals.count === 1);
    assert.equal(await windowOpen(w.cid), true);
    await view.getByTestId('commit-card').waitFor();
    assert.equal(nameOf(pg.sql('SELECT name FROM customers WHERE id = 1;', 'shop')), 'customer 1');

    // Reopening the connection's window from the list asks as well; kept, the call still answers.
    const reopened = host.call('new_database_window', { connection: w.connection, closeConnectionsWindow: false, reopenIfExists: true });
    await answerUnsaved(w.page, 'Cancel');
    assert.equal(await reopened, null);
    await until(() => refusals.count === 2);
    assert.equal(await windowOpen(w.cid), true);

    // Save commits before the window goes.
    await host.call('plugin:window|close', {}, w.cid);
    await answerUnsaved(w.page, 'Save');
    await until(() => windowOpen(w.cid), (open) => !open);
    assert.equal(nameOf(pg.sql('SELECT name FROM customers WHERE id = 1;', 'shop')), 'kept through a close');
    assert.deepEqual(w.errors, []);
    await w.context.close();

    // Discard lets the window go and leaves the database as it was; without edits nothing asks.
    const d = await openWindow(host, 'Discarding', shop());
    const again = await openTable(d.page, 'customers');
    await editCell(d.page, again, 1, 1, 'never stored');
    await host.call('plugin:window|close', {}, d.cid);
    await answerUnsaved(d.page, 'Discard');
    await until(() => windowOpen(d.cid), (open) => !open);
    assert.equal(nameOf(pg.sql('SELECT name FROM customers WHERE id = 2;', 'shop')), 'customer 2');
    await d.context.close();
    const plain = await openWindow(host, 'Nothing pending', shop());
    await openTable(plain.page, 'customers');
    await host.call('plugin:window|close', {}, plain.cid);
    await until(() => windowOpen(plain.cid), (open) => !open);
    assert.equal(await plain.page.getByRole('alertdialog').count(), 0);
    await plain.context.close();

    // A window whose page is gone has no one to ask: it closes, as a real window whose web
    // process ended, and reopening its connection is not kept waiting.
    const left = await openWindow(host, 'Page gone', shop());
    await editCell(left.page, await openTable(left.page, 'customers'), 0, 1, 'in a page that went');
    await left.context.close();
    await host.call('new_database_window', { connection: left.connection, closeConnectionsWindow: false, reopenIfExists: true });
    assert.equal(await windowOpen(left.cid), true, 'built anew');
  });

  test('switching the database asks about a pending edit first and names the database the window is on', async () => {
    for (const theme of ['light', 'dark']) {
      const w = await openWindow(host, `Switching ${theme}`, shop(), { theme });
      const button = w.page.getByTestId('tree-database');
      await button.filter({ hasText: /^shop$/ }).waitFor();
      const view = await openTable(w.page, 'customers');
      await editCell(w.page, view, 2, 1, `edited before a switch (${theme})`);
      await checkedScreenshot(w.page, { path: join(shots, `database-named-${theme}.png`), theme });

      const switchTo = async (name) => {
        await button.click();
        await w.page.getByRole('menuitem', { name, exact: true }).click();
      };
      // Cancel stays on this database with the edit pending.
      await switchTo('postgres');
      assert.match(await answerUnsaved(w.page, 'Cancel'), /'public\.customers'/);
      await view.getByTestId('commit-card').waitFor();
      assert.equal(await button.textContent(), 'shop');

      // Save commits it; the table's tab closes with the old database, which would not have it.
      await switchTo('postgres');
      await answerUnsaved(w.page, 'Save');
      await button.filter({ hasText: /^postgres$/ }).waitFor();
      assert.equal(await w.page.getByRole('tab').count(), 0);
      assert.equal(await w.page.getByText(/does not exist/).count(), 0);
      assert.equal(nameOf(pg.sql(`SELECT count(*) FROM customers WHERE name = 'edited before a switch (${theme})';`, 'shop')), '1');
      assert.deepEqual(w.errors, []);
      await w.context.close();
    }
  });

  test('"New Query" puts the caret in the new editor and names each new query apart', async () => {
    const w = await openWindow(host, 'Queries', shop());
    const panel = w.page.locator('section[aria-label="Query"]');
    const names = () => panel.getByRole('option').allTextContents();
    await panel.getByRole('button', { name: 'New Query' }).click();
    await w.page.locator('.query-tab .cm-content').waitFor();
    await until(() => w.page.evaluate(() => document.activeElement?.classList.contains('cm-content') ?? false));
    // What the user types goes into the editor: spaces make no further queries.
    await w.page.keyboard.type('SELECT 1 AS  one');
    await w.page.locator('.query-tab .cm-content', { hasText: 'SELECT 1 AS  one' }).waitFor();
    assert.deepEqual(await names(), ['SQL Query']);
    await panel.getByRole('button', { name: 'New Query' }).click();
    await panel.getByRole('option', { name: 'SQL Query 2' }).waitFor();
    await until(() => w.page.evaluate(() => document.activeElement?.closest('.db-tab-body:not([hidden])') !== null
      && document.activeElement.classList.contains('cm-content')));
    assert.deepEqual(await names(), ['SQL Query 2', 'SQL Query']);
    assert.deepEqual((await host.call('query_list', { cid: w.cid })).map((q) => q.name).sort(), ['SQL Query', 'SQL Query 2']);
    assert.deepEqual(w.errors, []);
    await w.context.close();
  });

  test('Escape and Ctrl+. stop a running statement, which shows its time meanwhile; a completion list closes when it starts', async () => {
    const sleeping = () => pg.sql("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE 'SELECT pg_sleep(30)%';", 'shop').trim();
    for (const [theme, key] of [['light', 'Escape'], ['dark', 'Control+.']]) {
      const w = await openWindow(host, `Stopping ${theme}`, shop(), { theme });
      await w.page.locator('section[aria-label="Query"]').getByRole('button', { name: 'New Query' }).click();
      const editor = w.page.locator('.query-tab .cm-content');
      await editor.waitFor();
      await until(() => w.page.evaluate(() => document.activeElement?.classList.contains('cm-content') ?? false));
      // The alias's first letters open the completion list over the editor.
      await w.page.keyboard.type('SELECT pg_sleep(30) AS custo');
      await w.page.locator('.cm-tooltip-autocomplete').waitFor();
      await w.page.keyboard.press('Control+Enter');
      const running = w.page.locator('.result-note', { hasText: 'Running' });
      await running.waitFor();
      assert.equal(await w.page.locator('.cm-tooltip-autocomplete').count(), 0, 'the run closed the completion list');
      await until(sleeping, (n) => n === '1');
      // The time shown goes on.
      const elapsed = running.getByTestId('run-elapsed');
      const first = await until(() => elapsed.textContent(), (s) => /^\d+\.\d s$/.test(s) && parseFloat(s) >= 0.3);
      await until(() => elapsed.textContent(), (s) => parseFloat(s) > parseFloat(first));
      await checkedScreenshot(w.page, { path: join(shots, `running-${theme}.png`), theme });
      await w.page.keyboard.press(key);
      await w.page.locator('.result-note', { hasText: 'Stopped; the server cancelled the statement' }).waitFor({ timeout: 10000 });
      await until(sleeping, (n) => n === '0'); // the server no longer runs it
      assert.equal(await w.page.locator('.query-tab .run-button .btn').first().textContent(), 'Run Current Statement');
      assert.deepEqual(w.errors, []);
      await w.context.close();
    }
  });

  test('a statement with an error position points at it; MariaDB texts carry no stray quotes', async () => {
    const w = await openWindow(host, 'Errors', shop());
    await w.page.locator('section[aria-label="Query"]').getByRole('button', { name: 'New Query' }).click();
    await w.page.locator('.query-tab .cm-content').waitFor();
    await until(() => w.page.evaluate(() => document.activeElement?.classList.contains('cm-content') ?? false));
    await w.page.keyboard.type('SELECT id FORM customers');
    await w.page.keyboard.press('Control+Enter');
    const error = w.page.locator('.query-tab .result-error');
    await error.waitFor();
    const [line, caret] = (await error.getByTestId('error-pointer').textContent()).split('\n');
    assert.equal(line, 'SELECT id FORM customers');
    assert.equal(caret, `${' '.repeat('SELECT id FORM '.length)}^`);
    await checkedScreenshot(w.page, { path: join(shots, 'error-pointer-light.png'), theme: 'light' });
    await w.context.close();

    const m = await openWindow(host, 'Maria errors', { ...configOf(maria), options: { ...configOf(maria).options, database: 'shop' } }, { theme: 'dark' });
    await m.page.locator('section[aria-label="Query"]').getByRole('button', { name: 'New Query' }).click();
    await m.page.locator('.query-tab .cm-content').waitFor();
    await until(() => m.page.evaluate(() => document.activeElement?.classList.contains('cm-content') ?? false));
    await m.page.keyboard.type('ALTER TABLE items ADD COLUMN price int');
    await m.page.keyboard.press('Control+Enter');
    const failed = m.page.locator('.query-tab .result-error');
    await failed.waitFor();
    assert.equal(await failed.locator('pre').first().textContent(), "Server error: ERROR 1060 (42S21): Duplicate column name 'price'");
    assert.equal(await failed.getByTestId('error-pointer').count(), 0, 'the server named no place');
    await m.page.locator('.cm-content').click();
    await m.page.keyboard.press('Control+a');
    // The space ends the word before the line break: with a completion list open on `id`,
    // Enter would take the completion instead of breaking the line.
    await m.page.keyboard.type('SELECT id \nFORM items');
    await m.page.keyboard.press('Control+Enter');
    await failed.filter({ hasText: 'ERROR 1064' }).waitFor();
    // MariaDB reads FORM as the column's alias: the fault is the table name after it.
    assert.equal(await failed.getByTestId('error-pointer').textContent(), 'FORM items\n     ^');
    await checkedScreenshot(m.page, { path: join(shots, 'error-pointer-dark.png'), theme: 'dark' });
    assert.deepEqual(m.errors, []);
    await m.context.close();
  });

  test('a tree row names a cut-off table in a tooltip, which a click takes away', async () => {
    const w = await openWindow(host, 'Tooltips', shop());
    const row = (name) => w.page.getByTestId('tree-row').filter({ hasText: new RegExp(`^${name}$`) });
    const long = 'a_table_whose_name_is_much_longer_than_the_side_pane_is_wide';
    await row(long).hover();
    assert.equal(await row(long).getAttribute('title'), long);
    await row('orders').hover();
    assert.equal(await row('orders').getAttribute('title'), null, 'a name shown whole needs no tooltip');
    await row(long).hover();
    await row(long).click();
    await shown(w.page).getByTestId('result-grid').waitFor();
    assert.equal(await row(long).getAttribute('title'), null);
    // Moving within the row does not bring it back; leaving and coming back does.
    await w.page.mouse.move(...await row(long).boundingBox().then((b) => [b.x + 10, b.y + b.height / 2]));
    assert.equal(await row(long).getAttribute('title'), null);
    await row('orders').hover();
    await row(long).hover();
    assert.equal(await row(long).getAttribute('title'), long);
    assert.deepEqual(w.errors, []);
    await w.context.close();
  });

  test('random floats for a column of a fixed scale have that many digits', async () => {
    for (const [name, config, schema] of [['Maria floats', { ...configOf(maria), options: { ...configOf(maria).options, database: 'shop' } }, 'shop'],
      ['Lite floats', configOf(lite), 'main']]) {
      const w = await openWindow(host, name, config);
      await w.page.getByTestId('tree-row').filter({ hasText: /^items$/ }).click();
      const view = shown(w.page);
      await view.getByRole('button', { name: 'Data Generation' }).click();
      const dialog = w.page.getByTestId('data-generation');
      const column = dialog.getByTestId('dg-column').filter({ has: w.page.locator('strong', { hasText: /^price$/ }) });
      await column.getByRole('button', { name: 'Add generator' }).click();
      await w.page.getByRole('menuitem', { name: 'Random float', exact: true }).click();
      await dialog.getByLabel('Rows').fill('50');
      await dialog.getByRole('button', { name: 'Preview' }).click();
      const preview = await w.page.getByTestId('dg-preview').textContent();
      const values = [...preview.matchAll(/^\((-?[\d.]+)\)/gm)].map((x) => x[1]);
      assert.ok(values.length >= 10, preview); // the preview shows the first rows
      for (const v of values) assert.match(v, /^\d+\.\d{2}$/, `${v} in ${schema}`);
      await w.page.keyboard.press('Escape');
      assert.deepEqual(w.errors, []);
      await w.context.close();
    }
  });

  test('diagram lines stand out from the canvas in both themes', async () => {
    for (const theme of ['light', 'dark']) {
      const w = await openWindow(host, `Diagram ${theme}`, shop(), { theme });
      await w.page.getByTestId('schema-tree').getByRole('button', { name: 'Menu' }).click();
      await w.page.getByRole('menuitem', { name: 'Schema Manager' }).click();
      const edge = w.page.locator('.react-flow__edge path.react-flow__edge-path').first();
      await edge.waitFor();
      const [stroke, background] = await w.page.evaluate(() => [
        getComputedStyle(document.querySelector('.react-flow__edge path.react-flow__edge-path')).stroke,
        getComputedStyle(document.querySelector('.react-flow')).backgroundColor,
      ]);
      assert.ok(contrast(stroke, background) >= 4.5, `${theme}: ${stroke} on ${background} is ${contrast(stroke, background).toFixed(2)}:1`);
      await steady(() => edge.getAttribute('d'));
      await checkedScreenshot(w.page, { path: join(shots, `diagram-lines-${theme}.png`), theme });
      assert.deepEqual(w.errors, []);
      await w.context.close();
    }
  });
});

// The contrast ratio of two CSS rgb() colours, as the accessibility guidelines define it.
function contrast(a, b) {
  const lum = (css) => {
    const [r, g, bl] = css.match(/[\d.]+/g).slice(0, 3).map((x) => {
      const c = Number(x) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}
