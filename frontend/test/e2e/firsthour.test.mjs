// The first hour of a new user with the connection list and a database window, on a real
// PostgreSQL through the page host: what they typed is never lost without a word, bad form
// input is refused beside its field, a failed connect is shown where the tree would be, the
// filter, the results pane, completion and the keyboard behave as they expect. Screenshots in
// both themes go to TESSALUNE_SCREENSHOTS (or a temporary folder named in the output).
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openPage, openWindow, startHost, steady, until } from './host.mjs';
import { configOf, freePort, startPostgres } from './servers.mjs';
import { answerUnsaved, editCell, openTable, shownTable as shown } from './tabletab.mjs';

let host;
let pg;
const shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));

before(async () => {
  mkdirSync(shots, { recursive: true });
  [host, pg] = await Promise.all([startHost(), startPostgres()]);
  pg.sql(`CREATE TABLE customers (id integer PRIMARY KEY, name text NOT NULL, city text);
    INSERT INTO customers SELECT n, 'customer ' || n, CASE WHEN n % 2 = 0 THEN 'Lyon' ELSE 'Oslo' END FROM generate_series(1, 30) n;
    CREATE INDEX customers_city ON customers (city);
    CREATE TABLE orders (id integer PRIMARY KEY, customer_ref integer);`);
});
after(async () => { await host?.stop(); await pg?.stop(); console.log(`screenshots in ${shots}`); });


describe('the first hour', () => {
  test('edits in the connection form and a table tab are never dropped without asking', async () => {
    const a = await host.call('create_connection', { name: 'Alpha', config: configOf(pg) });
    await host.call('create_connection', { name: 'Beta', config: configOf(pg) });
    const { page, context, errors } = await openPage(host);
    const item = (name) => page.locator('.list-item', { hasText: name });
    const hostField = page.getByLabel('Host', { exact: true });
    await item('Alpha').click();
    await hostField.fill('db.example.internal');

    // Another connection: Cancel keeps the form as typed.
    await item('Beta').click();
    assert.match(await answerUnsaved(page, 'Cancel'), /'Alpha'/);
    assert.equal(await page.locator('.editor-title strong').textContent(), 'Alpha');
    assert.equal(await hostField.inputValue(), 'db.example.internal');
    // Clicking the connection being edited keeps the edits too.
    await item('Alpha').click();
    assert.equal(await hostField.inputValue(), 'db.example.internal');

    // Discard drops them; the saved connection is unchanged.
    await item('Beta').click();
    await answerUnsaved(page, 'Discard');
    await page.locator('.editor-title strong', { hasText: 'Beta' }).waitFor();
    await item('Alpha').click(); // nothing typed in Beta: no question
    await page.locator('.editor-title strong', { hasText: 'Alpha' }).waitFor();
    assert.equal(await hostField.inputValue(), pg.host);

    // Save stores them before the form moves on, also to a new connection's kind menu.
    await hostField.fill('localhost');
    await page.getByRole('button', { name: 'New Connection' }).click();
    await page.getByRole('menuitem', { name: 'SQLite', exact: true }).click();
    await answerUnsaved(page, 'Save');
    // The form moves on once the save has answered.
    await page.waitForFunction(() => document.querySelector('.editor input[name="name"]')?.value === 'New SQLite');
    const stored = (await host.call('connection_list')).find((c) => c.cid === a);
    assert.equal(stored.config.options.host, 'localhost');
    await context.close();

    // A table tab with a pending cell edit: Ctrl+W asks; Cancel keeps tab and edit, Save commits.
    const w = await openWindow(host, 'Shop', configOf(pg));
    const view = await openTable(w.page, 'customers');
    await editCell(w.page, view, 0, 1, 'renamed in the grid');
    await w.page.keyboard.press('Control+w');
    assert.match(await answerUnsaved(w.page, 'Cancel'), /'public\.customers'/);
    await view.getByTestId('commit-card').waitFor();
    await w.page.getByRole('tab', { name: /customers/ }).getByRole('button', { name: /Close/ }).click();
    await answerUnsaved(w.page, 'Save');
    await w.page.getByRole('tab').waitFor({ state: 'detached' });
    assert.equal(pg.sql('SELECT name FROM customers WHERE id = 1;').trim(), 'renamed in the grid');

    // Discard closes the tab and leaves the database as it was.
    const again = await openTable(w.page, 'customers');
    await editCell(w.page, again, 1, 1, 'never stored');
    await w.page.keyboard.press('Control+w');
    await answerUnsaved(w.page, 'Discard');
    await w.page.getByRole('tab').waitFor({ state: 'detached' });
    assert.equal(pg.sql('SELECT name FROM customers WHERE id = 2;').trim(), 'customer 2');
    assert.deepEqual([...errors, ...w.errors], []);
    await w.context.close();
  });

  test('the connection form refuses an empty name and says a port is no port, keeping what was typed', async () => {
    const before = (await host.call('connection_list')).length;
    const { page, context, errors } = await openPage(host);
    await page.getByRole('button', { name: 'New Connection' }).click();
    await page.getByRole('menuitem', { name: 'PostgreSQL', exact: true }).click();
    const name = page.getByLabel('Name', { exact: true });
    const port = page.getByLabel('Port', { exact: true });
    await name.fill('   ');
    await page.getByLabel('Host', { exact: true }).fill('127.0.0.1');
    for (const typed of ['abc', '99999']) {
      await port.fill(typed);
      assert.equal(await port.getAttribute('aria-invalid'), 'true');
      assert.equal(await page.locator('.field.port .field-error').textContent(), 'Not a port: 0 to 65535');
    }
    assert.equal(await page.locator('.field:has(input[name="name"]) .field-error').textContent(), 'A connection needs a name.');
    await page.screenshot({ path: join(shots, 'form-errors-light.png') });

    // Save and Connect store nothing while the name is empty; the form stays as typed.
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    assert.equal((await host.call('connection_list')).length, before);
    assert.equal(await name.inputValue(), '   ');
    assert.equal(await port.inputValue(), '99999');
    assert.ok(await name.evaluate((el) => el === document.activeElement), 'the name field takes the focus');

    // A valid port clears its message; with a name the connection is stored.
    await port.fill('5433');
    assert.equal(await page.locator('.field.port .field-error').count(), 0);
    await name.fill('Warehouse');
    assert.equal(await page.locator('.field-error').count(), 0);
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.locator('.list-item', { hasText: 'Warehouse' }).waitFor();
    const stored = (await host.call('connection_list')).find((c) => c.name === 'Warehouse');
    assert.equal(stored.config.options.port, 5433);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a failed connect shows its error and Reconnect where the tree would be', async () => {
    // A login the server does not know yet: the first attempt fails, a Reconnect after the
    // role exists succeeds.
    const config = configOf(pg);
    const late = { ...config, options: { ...config.options, user: 'latecomer', password: 'late-secret' } };
    for (const theme of ['light', 'dark']) {
      const w = await openWindow(host, `Late ${theme}`, late, { theme, connected: false });
      const failed = w.page.getByTestId('tree-connect-failed');
      await failed.waitFor();
      assert.match(await failed.textContent(), /Connection failed/);
      assert.match(await failed.locator('pre').textContent(), /latecomer/);
      assert.equal(await w.page.locator('.tree .tree-note .spin').count(), 0, 'no spinner goes on for ever');
      await w.page.screenshot({ path: join(shots, `connect-failed-${theme}.png`) });
      if (theme === 'dark') {
        pg.sql("CREATE ROLE latecomer LOGIN PASSWORD 'late-secret'; GRANT SELECT ON customers TO latecomer;");
        await failed.getByRole('button', { name: 'Reconnect' }).click();
        await w.page.locator('.db-badge[data-state="connected"]').waitFor();
        await w.page.getByTestId('tree-row').filter({ hasText: /^customers$/ }).waitFor();
        assert.equal(await failed.count(), 0);
      }
      assert.deepEqual(w.errors, []);
      await w.context.close();
    }
  });

  test('the first Enter in the table filter applies it; the rows shown belong to the filter shown', async () => {
    const w = await openWindow(host, 'Filters', configOf(pg));
    const view = await openTable(w.page, 'customers');
    await view.getByTestId('row-count').filter({ hasText: /^30 rows$/ }).waitFor();
    const box = view.getByTestId('filter-box');
    // The last word matches the keyword NULL, so suggestions are open when Enter comes.
    await box.fill('id <= 3 OR city IS NULL');
    await view.locator('.tv-suggest').waitFor();
    await box.press('Enter');
    await view.getByTestId('row-count').filter({ hasText: /^3 rows$/ }).waitFor();
    // The count and the page are two reads: the range gives the rows shown once the page is in.
    await view.getByTestId('page-range').filter({ hasText: /^1–3 rows$/ }).waitFor();
    assert.equal(await box.inputValue(), 'id <= 3 OR city IS NULL');
    assert.equal(await view.locator('.tv-suggest').count(), 0);
    assert.equal(await view.locator('.tv-filter-apply').count(), 0, 'the text shown is the filter applied');

    // Moving into the list and pressing Enter takes the suggestion; nothing is applied yet, and
    // the box says so until Enter applies it.
    await box.fill('id <= 2 AND name IS NOT NU');
    await view.locator('.tv-suggest').waitFor();
    await box.press('ArrowDown');
    await box.press('Enter');
    assert.equal(await box.inputValue(), 'id <= 2 AND name IS NOT NULL ');
    assert.equal(await view.getByTestId('row-count').textContent(), '3 rows');
    await view.locator('.tv-filter-apply').waitFor();
    await box.press('Enter');
    await view.getByTestId('row-count').filter({ hasText: /^2 rows$/ }).waitFor();
    assert.equal(await view.locator('.tv-filter-apply').count(), 0);
    assert.deepEqual(w.errors, []);
    await w.context.close();
  });

  test('the results pane of a query tab is dragged taller and keeps its height', async () => {
    const config = configOf(pg);
    const cid = await host.call('create_connection', { name: 'Results', config });
    const connection = { cid, name: 'Results', config };
    const heights = [];
    let first = null;
    for (const theme of ['light', 'dark']) {
      await host.call('new_database_window', { connection, closeConnectionsWindow: false, reopenIfExists: true });
      // The second window shares the first one's storage, as the program's windows do.
      const w = first === null ? await openPage(host, { page: 'database', label: cid, theme }) : { context: first.context, page: await first.context.newPage(), errors: first.errors };
      if (first !== null) await w.page.goto(`${host.url}database.html?label=${cid}&theme=${theme}`);
      await w.page.setViewportSize({ width: 1920, height: 1080 });
      await w.page.locator('.db-badge[data-state="connected"]').waitFor();
      const panel = w.page.locator('section[aria-label="Query"]');
      if (theme === 'light') await panel.getByRole('button', { name: 'New Query' }).click();
      else await panel.getByRole('option', { name: 'SQL Query' }).click();
      await w.page.locator('.query-tab .cm-content').waitFor();
      const results = w.page.locator('.query-results');
      heights.push((await results.boundingBox()).height);
      if (theme === 'light') {
        assert.equal(heights[0], 220, 'the pane starts 220 pixels high');
        const bar = await w.page.locator('.results-resizer').boundingBox();
        const grab = bar.y + bar.height / 2;
        await w.page.mouse.move(bar.x + bar.width / 2, grab);
        await w.page.mouse.down();
        await w.page.mouse.move(bar.x + bar.width / 2, grab - 200, { steps: 5 });
        await w.page.mouse.move(bar.x + bar.width / 2, grab - 400, { steps: 5 });
        await w.page.mouse.up();
        assert.ok(Math.abs((await results.boundingBox()).height - 620) <= 2, `dragged 400 pixels up: ${(await results.boundingBox()).height}`);
        // Not below 160 pixels.
        const top = await w.page.locator('.results-resizer').boundingBox();
        await w.page.mouse.move(top.x + 10, top.y + 2);
        await w.page.mouse.down();
        await w.page.mouse.move(top.x + 10, top.y + 900, { steps: 5 });
        await w.page.mouse.move(top.x + 10, top.y + 300, { steps: 5 });
        await w.page.mouse.up();
        assert.ok(Math.abs((await results.boundingBox()).height - 320) <= 2);
      }
      await w.page.locator('.query-tab .cm-content').click();
      await w.page.keyboard.press('Control+a');
      await w.page.keyboard.type('SELECT * FROM customers ORDER BY id;');
      await w.page.keyboard.press('Control+Enter');
      await w.page.locator('.query-results .grid-footer', { hasText: '30 rows' }).waitFor();
      await w.page.screenshot({ path: join(shots, `results-pane-${theme}.png`) });
      assert.deepEqual(w.errors, []);
      if (first === null) { first = w; await w.page.close(); } else await w.context.close();
    }
    assert.ok(Math.abs(heights[1] - 320) <= 2, `a reopened window keeps the height: ${heights[1]}`);
  });

  // The database's names (and the kind's words) reach the editor a moment after the window
  // connects. Once, a word begun before they arrived never offered them: its list stayed shut
  // until the next word. The names are held back here until the word is typed.
  test('completion after FROM offers the tables first, also when the names arrive after the word was begun', async () => {
    let release;
    let holding;
    const held = new Promise((r) => { release = r; });
    const asked = new Promise((r) => { holding = r; });
    // The page's calls travel on its socket to the host, a call a message.
    const holdNames = (context) => context.routeWebSocket(/./, (ws) => {
      const server = ws.connectToServer();
      ws.onMessage(async (message) => {
        if (typeof message === 'string' && message.includes("SELECT 'schema', nspname")) { holding(); await held; }
        server.send(message);
      });
    });
    const w = await openWindow(host, 'Completion', configOf(pg), { prepare: holdNames });
    const panel = w.page.locator('section[aria-label="Query"]');
    await panel.getByRole('button', { name: 'New Query' }).click();
    const editor = w.page.locator('.query-tab .cm-content');
    await editor.waitFor();
    const list = w.page.locator('.cm-tooltip-autocomplete');
    const labels = () => list.locator('li .cm-completionLabel').allTextContents();
    const type = async (typed) => {
      await editor.click();
      await w.page.keyboard.press('Control+a');
      await w.page.keyboard.press('Delete');
      await w.page.keyboard.type(typed, { delay: 20 });
    };
    await asked;
    await type('SELECT * FROM cust');
    assert.equal(await list.count(), 0, 'nothing to offer before the names arrive');
    release();
    // The list takes the names as they arrive and comes to rest on "customers".
    await list.locator('li[aria-selected="true"] .cm-completionLabel', { hasText: /^customers$/ }).waitFor();
    const first = await steady(labels);
    assert.equal(first[0], 'customers', `offered: ${first.join(', ')}`);
    assert.ok(first.indexOf('customer_ref') > first.indexOf('customers_city'), `the list keeps its order: ${first.join(', ')}`);
    // Enter takes the chosen entry. (The editor ignores Enter on a list opened a moment before,
    // so that a key meant for the editor is never taken by a list that just appeared: the list
    // has been at rest for longer than that.)
    const lines = async () => (await w.page.locator('.query-tab .cm-line').allTextContents()).join('\n');
    await w.page.keyboard.press('Enter');
    assert.equal(await until(lines, (t) => t !== 'SELECT * FROM cust'), 'SELECT * FROM customers');
    await type('SELECT * FROM orders o JOIN cust');
    await list.locator('li[aria-selected="true"] .cm-completionLabel', { hasText: /^customers$/ }).waitFor();
    assert.equal((await steady(labels))[0], 'customers');
    assert.deepEqual(w.errors, []);
    await w.context.close();
  });

  test('every tool is an enabled entry, and none opens a placeholder', async () => {
    const w = await openWindow(host, 'Entries', configOf(pg));
    await w.page.getByRole('button', { name: 'Menu', exact: true }).click();
    for (const name of ['New Table', 'Dashboard', 'Schema Manager', 'Function Manager', 'Trigger Manager', 'Extension Manager']) {
      const entry = w.page.getByRole('menuitem', { name, exact: true });
      assert.equal(await entry.getAttribute('aria-disabled'), null, `${name} is built`);
    }
    await w.page.keyboard.press('Escape');
    await w.page.getByTestId('tree-row').filter({ hasText: /^customers$/ }).click({ button: 'right' });
    assert.equal(await w.page.getByRole('menuitem', { name: 'Edit Table', exact: true }).getAttribute('aria-disabled'), null, 'Edit Table is built');
    await w.page.keyboard.press('Escape');
    const view = await openTable(w.page, 'customers');
    assert.ok(await view.getByRole('button', { name: 'Edit Table' }).isEnabled());
    assert.deepEqual(await w.page.getByRole('tab').allTextContents(), ['customers']);
    assert.equal(await w.page.getByText('This tool opens here.').count(), 0);
    assert.deepEqual(w.errors, []);
    await w.context.close();
  });

  test('each database window is titled by its active tab and its connection', async () => {
    const titles = [];
    for (const [name, theme] of [['North', 'light'], ['South', 'dark']]) {
      const w = await openWindow(host, name, configOf(pg), { theme });
      assert.equal(await w.page.title(), name);
      await openTable(w.page, 'customers');
      await w.page.waitForFunction((t) => document.title === t, `public.customers — ${name}`);
      assert.equal(await w.page.getByTestId('window-title').textContent(), `public.customers — ${name}`);
      titles.push(await w.page.title());
      await w.page.screenshot({ path: join(shots, `window-title-${theme}.png`) });
      await w.context.close();
    }
    assert.notEqual(titles[0], titles[1]);
  });

  test('the keyboard reaches the connection list and the schema tree', async () => {
    const focused = (page) => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.className);
    const tabTo = async (page, want) => {
      for (let i = 0; i < 10 && (await focused(page)) !== want; i++) await page.keyboard.press('Tab');
      assert.equal(await focused(page), want);
    };

    // The connection list: Tab from the search field, arrows, Space shows one in the form, the
    // context-menu key opens its menu, Enter opens its window.
    await host.call('create_connection', { name: 'Keyboard one', config: configOf(pg) });
    await host.call('create_connection', { name: 'Keyboard two', config: configOf(pg) });
    const { page, context, errors } = await openPage(host);
    await page.locator('.list-item').first().waitFor();
    const names = await page.locator('.list-item .list-name').allTextContents();
    await page.getByRole('searchbox', { name: 'Search' }).click();
    await tabTo(page, 'Connections');
    assert.equal(await page.locator('.list-item.highlighted .list-name').textContent(), names[0]);
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.locator('.list-item.highlighted .list-name').textContent(), names[1]);
    await page.keyboard.press(' ');
    await page.locator('.editor-title strong', { hasText: names[1] }).waitFor();
    await page.keyboard.press('ContextMenu');
    await page.getByRole('menuitem', { name: 'Duplicate' }).waitFor();
    await page.keyboard.press('Escape');
    await page.locator('.list').focus();
    await page.keyboard.press('Shift+F10');
    await page.getByRole('menuitem', { name: 'Connect in New Window' }).waitFor();
    await page.keyboard.press('Escape');
    assert.deepEqual(errors, []);
    await context.close();

    // The schema tree: Tab from the filter, arrows move, Enter opens, the menu key opens the menu.
    const w = await openWindow(host, 'Keys', configOf(pg));
    await w.page.getByTestId('tree-row').first().waitFor();
    await w.page.getByTestId('tree-filter').click();
    const treeList = 'tree-list';
    await tabTo(w.page, treeList);
    await w.page.keyboard.press('ArrowDown');
    await w.page.keyboard.press('Enter');
    await shown(w.page).getByTestId('result-grid').waitFor();
    assert.equal(await w.page.getByTestId('window-title').textContent(), 'public.orders — Keys');
    await w.page.keyboard.press('ArrowUp');
    await w.page.keyboard.press('Enter');
    await w.page.getByTestId('window-title').filter({ hasText: 'public.customers — Keys' }).waitFor();
    assert.equal(await focused(w.page), treeList, 'the tree keeps the focus');
    await w.page.keyboard.press('ContextMenu');
    await w.page.getByRole('menuitem', { name: 'Copy Name' }).waitFor();
    await w.page.keyboard.press('Escape');
    assert.deepEqual(w.errors, []);
    await w.context.close();
  });
});
