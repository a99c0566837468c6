// The quick search as a new user meets it, through the page host against a real PostgreSQL and
// SQLite file: Ctrl+P, a few letters, the arrow keys and Enter land on a table, a saved query,
// a tool or another saved connection; the window's own connection reconnects in place; a
// key-value window offers no tables or queries. Screenshots of the dialog in both themes go to
// TESSALUNE_SCREENSHOTS (or a temporary folder named in the output).
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openWindow, startHost, until } from './host.mjs';
import { configOf, makeSqliteFile, startPostgres } from './servers.mjs';

let host;
let pg;
let lite;
const shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));

before(async () => {
  mkdirSync(shots, { recursive: true });
  [host, pg] = await Promise.all([startHost({ requests: true }), startPostgres()]);
  pg.sql(`CREATE TABLE users (id integer PRIMARY KEY, name text); INSERT INTO users VALUES (1, 'ada'), (2, 'brian');
    CREATE TABLE orders (id integer PRIMARY KEY, user_id integer REFERENCES users (id));
    CREATE SCHEMA audit; CREATE TABLE audit.user_log (id integer);`);
  lite = makeSqliteFile('CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); CREATE TRIGGER notes_touch AFTER INSERT ON notes BEGIN SELECT 1; END;');
});
after(async () => { await host?.stop(); await pg?.stop(); lite?.stop(); console.log(`screenshots in ${shots}`); });

// Opens a database window of a new saved connection; records every native command it calls.
async function openRecorded(name, config, theme = 'light', connected = true) {
  const opened = await openWindow(host, name, config, { theme, connected: false });
  const calls = [];
  opened.page.on('request', (r) => {
    const m = /\/ipc\/([^?]+)$/.exec(decodeURIComponent(new URL(r.url()).pathname));
    if (m && r.method() === 'POST') calls.push({ command: m[1], args: r.postData() ? JSON.parse(r.postData()) : null });
  });
  if (connected) await opened.page.locator('.db-badge[data-state="connected"]').waitFor();
  else await opened.page.locator('.db-name', { hasText: name }).waitFor();
  return { ...opened, calls };
}

const dialog = (page) => page.getByTestId('quick-search');
const rows = (page) => dialog(page).getByTestId('qs-row');
const selectedTitle = (page) => dialog(page).locator('.qs-row[aria-selected="true"]').textContent();

// Ctrl+P, then the search typed; the search applies a moment after the last keystroke, so this
// waits until the titles listed pass `shows` (a predicate, or an assertion), and answers them.
async function search(page, text, shows) {
  await page.keyboard.press('Control+p');
  const input = dialog(page).getByPlaceholder('Search...');
  await input.waitFor();
  await input.fill(text);
  return until(() => rows(page).allTextContents(), shows);
}

describe('quick search', () => {
  test('PostgreSQL: a few letters find a table, Enter opens it; arrows, hover and Escape', async () => {
    const { page, context, errors } = await openRecorded('Shop', configOf(pg));
    await page.keyboard.press('Control+p');
    await rows(page).filter({ hasText: 'audit.user_log' }).waitFor();
    // All items, tools first, the first one selected; the list draws the rows in view (the
    // tables further down are found by the search below).
    const all = await rows(page).allTextContents();
    assert.deepEqual(all.slice(0, 7), ['New Query', 'New Table', 'AI Assistant', 'Manage Connections', 'Reconnect', 'Dashboard', 'Schema Manager']);
    assert.ok(all.includes('Function Manager') && all.includes('Trigger Manager') && all.includes('Extension Manager') && all.includes('Backup Database'));
    assert.ok(all.includes('Connect to: Shop'));
    assert.ok(all.includes('audit.user_log'));
    assert.equal(await selectedTitle(page), 'New Query');
    // The dialog itself: the overlay dims the page behind it on purpose.
    await dialog(page).screenshot({ path: join(shots, 'quicksearch-light.png') });

    // The list is the matches once it is shorter than all the items; it draws the rows in view
    // of them, and the keys walk it.
    const setsize = async () => Number(await rows(page).first().getAttribute('aria-setsize'));
    const everything = await setsize();
    const input = dialog(page).getByPlaceholder('Search...');
    await input.fill('usr');
    const matches = await until(setsize, (n) => n > 0 && n < everything);
    const found = await rows(page).allTextContents();
    assert.ok(!found.includes('public.orders'), found.join());
    assert.equal(await selectedTitle(page), found[0]);
    const selectedAt = async () => Number(await dialog(page).locator('.qs-row[aria-selected="true"]').getAttribute('aria-posinset'));
    // Down moves on and stays on the last; Up comes back and stays on the first.
    for (let i = 0; i < matches + 2; i++) await page.keyboard.press('ArrowDown');
    assert.equal(await selectedAt(), matches);
    for (let i = 0; i < matches + 2; i++) await page.keyboard.press('ArrowUp');
    assert.equal(await selectedTitle(page), found[0]);
    // Hovering selects.
    await rows(page).nth(1).hover();
    assert.equal(await selectedTitle(page), found[1]);
    // Down walks on to a table further down the list.
    while (await selectedTitle(page) !== 'public.users') {
      assert.ok(await selectedAt() < matches, 'public.users is among the matches');
      await page.keyboard.press('ArrowDown');
    }
    await page.keyboard.press('Enter');
    await dialog(page).waitFor({ state: 'detached' });
    assert.equal(await page.getByTestId('window-title').textContent(), 'public.users — Shop');
    await page.locator('.db-tab-body:not([hidden]) [data-testid="table-view"]').waitFor();

    // Nothing matches: "No result"; Escape closes without running anything.
    await search(page, 'zzqx', (l) => l.length === 0);
    await dialog(page).getByText('No result').waitFor();
    await page.keyboard.press('Escape');
    await dialog(page).waitFor({ state: 'detached' });
    assert.equal(await page.getByTestId('window-title').textContent(), 'public.users — Shop');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('tools, saved queries and connections: New Query, a manager, Connect to another or to the own connection', async () => {
    const other = makeSqliteFile('CREATE TABLE t (id INTEGER);');
    try {
      const otherCid = await host.call('create_connection', { name: 'Scratch file', config: configOf(other) });
      const { page, context, errors, cid, calls } = await openRecorded('Orders', configOf(pg), 'dark');
      await host.call('create_query', { cid, name: 'Monthly totals', content: 'SELECT 1;' });

      // New Query makes a saved query "SQL Query" and opens it.
      await search(page, 'new query', (l) => l[0] === 'New Query' && !l.includes('public.users'));
      assert.equal(await selectedTitle(page), 'New Query');
      await dialog(page).screenshot({ path: join(shots, 'quicksearch-dark.png') });
      await page.keyboard.press('Enter');
      await page.getByTestId('window-title').filter({ hasText: /^SQL Query — Orders$/ }).waitFor();
      const saved = await host.call('query_list', { cid });
      assert.deepEqual(saved.map((q) => q.name).sort(), ['Monthly totals', 'SQL Query']);

      // A saved query, found by its name, opens its tab.
      await search(page, 'monthly', (l) => l[0] === 'Monthly totals');
      assert.equal(await selectedTitle(page), 'Monthly totals');
      await page.keyboard.press('Enter');
      await page.getByTestId('window-title').filter({ hasText: /^Monthly totals — Orders$/ }).waitFor();

      // The Schema Manager opens its tab.
      await search(page, 'schema man', (l) => l[0] === 'Schema Manager');
      await rows(page).filter({ hasText: 'Schema Manager' }).click();
      await page.getByTestId('window-title').filter({ hasText: /^Schema Manager — Orders$/ }).waitFor();

      // Connect to the window's own connection: it connects again here, no window opens.
      const connectsBefore = calls.filter((c) => c.command === 'connect').length;
      await search(page, 'Connect to: Orders', (l) => l[0] === 'Connect to: Orders');
      assert.equal(await selectedTitle(page), 'Connect to: Orders');
      await page.keyboard.press('Enter');
      await until(() => calls.filter((c) => c.command === 'connect').length, (n) => n === connectsBefore + 1);
      await page.locator('.db-badge[data-state="connected"]').waitFor();
      assert.equal(calls.filter((c) => c.command === 'new_database_window').length, 0);

      // Connect to another saved connection opens (or brings forward) its own window.
      await search(page, 'scratch', (l) => l[0] === 'Connect to: Scratch file');
      assert.equal(await selectedTitle(page), 'Connect to: Scratch file');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => !document.querySelector('[data-testid="quick-search"]'));
      // The one window asked for; a window asked for by the reconnect above would stand before it.
      const opened = await until(() => calls.filter((c) => c.command === 'new_database_window'), (l) => l.length > 0);
      assert.equal(opened.length, 1);
      assert.equal(opened[0].args.connection.cid, otherCid);
      assert.equal(opened[0].args.reopenIfExists, false);
      assert.equal(opened[0].args.closeConnectionsWindow, false);
      assert.deepEqual(errors, []);
      await context.close();
    } finally {
      other.stop();
    }
  });

  test('the tools follow the kind: SQLite has a trigger manager only; a key-value window has no tables or queries', async () => {
    const sqlite = await openRecorded('Notes', configOf(lite));
    await sqlite.page.keyboard.press('Control+p');
    await rows(sqlite.page).filter({ hasText: 'main.notes' }).waitFor();
    const items = await rows(sqlite.page).allTextContents();
    assert.ok(items.includes('Trigger Manager'), items.join());
    assert.ok(!items.includes('Function Manager') && !items.includes('Extension Manager'));
    await sqlite.context.close();

    // A Redis connection that cannot connect: the dialog still offers its tools and the connections.
    const redis = { type: 'Redis', options: { host: '127.0.0.1', port: 9, username: null, password: null, readonly: false, tls: { enabled: false, insecure: false, config: { cert: null, key: null, ca: null } }, proxy: null } };
    const kv = await openRecorded('Cache', redis, 'light', false);
    await kv.page.keyboard.press('Control+p');
    await dialog(kv.page).waitFor();
    // The saved connections are read as the dialog opens.
    const kvItems = await until(() => rows(kv.page).allTextContents(), (l) => l.includes('Connect to: Cache'));
    assert.ok(kvItems.includes('Reconnect') && kvItems.includes('Connect to: Cache'));
    assert.ok(!kvItems.some((t) => t === 'New Query' || t.startsWith('main.') || t.startsWith('public.') || t.endsWith('Manager')), kvItems.join());
    await kv.context.close();
  });
});
