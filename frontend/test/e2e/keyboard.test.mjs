// The search field's keys: Down and Up move the highlight over the shown items, Enter opens the
// highlighted one in a database window (Ctrl keeps the connections window), and Enter with
// nothing highlighted does nothing. The page's calls are read off its real requests.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openPage, startHost, until } from './host.mjs';

let host;
before(async () => { host = await startHost({ requests: true }); });
after(async () => { await host?.stop(); });

test('Down, Up and Enter in the search field', async () => {
  for (const name of ['alpha', 'beta', 'gamma']) {
    await host.call('create_connection', { name, config: { type: 'DuckDB', options: { path: `/tmp/${name}.duckdb`, readonly: false, initial: null } } });
  }
  const { page, context } = await openPage(host);
  await page.locator('.list-item', { hasText: 'gamma' }).waitFor();
  const opened = [];
  page.on('request', (r) => { if (r.url().endsWith('/ipc/new_database_window')) opened.push(JSON.parse(r.postData())); });
  const search = page.getByRole('searchbox', { name: 'Search' });
  await search.focus();

  // Enter with nothing highlighted: the page goes on to the next key (the first item is
  // highlighted) having asked for no window, and none stands before the two asked for below.
  await search.press('Enter');
  await search.press('ArrowDown');
  await page.locator('.list-item.highlighted .list-name', { hasText: 'alpha' }).waitFor();
  assert.deepEqual(opened, []);
  await search.press('ArrowDown');
  await search.press('ArrowDown');
  await search.press('ArrowDown'); // no wrap past the last item
  await search.press('ArrowUp');
  assert.equal(await page.locator('.list-item.highlighted .list-name').textContent(), 'beta');
  await search.press('Control+Enter');
  await search.press('Enter');
  await until(() => opened.length, (n) => n >= 2);
  assert.deepEqual(opened.map((o) => [o.connection.name, o.closeConnectionsWindow, o.reopenIfExists]), [['beta', false, true], ['beta', true, true]]);
  assert.deepEqual(Object.keys(opened[0].connection), ['cid', 'name', 'config']);

  // Losing focus clears the highlight.
  await search.blur();
  assert.equal(await page.locator('.list-item.highlighted').count(), 0);
  await context.close();
});

// Enter in a search once needed an ArrowDown first: a search typed and entered opens its best
// match, even before the search's pause has filtered the list.
test('Enter after typing a search opens its best match', async () => {
  const { page, context } = await openPage(host);
  await page.locator('.list-item', { hasText: 'gamma' }).waitFor();
  const opened = [];
  page.on('request', (r) => { if (r.url().endsWith('/ipc/new_database_window')) opened.push(JSON.parse(r.postData())); });
  const search = page.getByRole('searchbox', { name: 'Search' });
  await search.focus();
  await page.keyboard.type('gam');
  await search.press('Enter');
  await until(() => opened.length, (n) => n >= 1);
  assert.deepEqual(opened.map((o) => [o.connection.name, o.closeConnectionsWindow]), [['gamma', true]]);
  await context.close();
});
