// The connection list page as a new user meets it, driven in Chromium against the page host
// with a real data.db: create, list, search, edit, reorder, export, import and delete.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openPage, startHost, until } from './host.mjs';

let host;
before(async () => { host = await startHost(); });
after(async () => { await host?.stop(); });

const names = async (page) => page.locator('.list-item .list-name').allTextContents();

async function newConnection(page, kind) {
  await page.getByRole('button', { name: 'New Connection' }).click();
  await page.getByRole('menuitem', { name: kind, exact: true }).click();
}

async function fill(page, label, value) {
  await page.getByLabel(label, { exact: true }).fill(value);
}

async function dismiss(page) {
  const dialog = page.getByRole('alertdialog');
  const text = await dialog.locator('p').textContent();
  await dialog.getByRole('button', { name: 'OK' }).click();
  return text;
}

describe('connection form', () => {
  // Trino and Presto sent a password as Basic credentials over plain HTTP without a word.
  test('a password over plain HTTP is warned of, for Trino and Presto', async () => {
    for (const kind of ['Trino', 'Presto']) {
      const { page, context, errors } = await openPage(host);
      await newConnection(page, kind);
      const warning = page.getByTestId('plain-password-warning');
      const group = (label) => page.getByRole('group', { name: label, exact: true });
      assert.equal(await warning.count(), 0, 'no password, no warning');
      await group('Authentication').getByRole('button', { name: 'Password', exact: true }).click();
      await warning.waitFor();
      assert.match(await warning.textContent(), /password is sent unencrypted/);
      await group('Protocol').getByRole('button', { name: 'HTTPS', exact: true }).click();
      await warning.waitFor({ state: 'detached' });
      await group('Protocol').getByRole('button', { name: 'HTTP', exact: true }).click();
      await warning.waitFor();
      assert.deepEqual(errors, []);
      await context.close();
    }
  });

  // The stage notes began with an emoji that no installed font draws (a box on screen).
  test('a stage note draws an icon in place of its emoji', async () => {
    for (const [kind, text] of [['Databend', 'Currently in beta stage, please use with caution!'], ['Manticore Search', 'Currently in development stage, for testing purposes only!']]) {
      const { page, context, errors } = await openPage(host);
      await newConnection(page, kind);
      const note = page.getByTestId('stage-note');
      assert.equal((await note.textContent()).trim(), text);
      assert.equal(await note.locator('svg').count(), 1);
      assert.deepEqual(errors, []);
      await context.close();
    }
  });
});

describe('connection list', () => {
  test('create, find, reorder and delete connections', async () => {
    const { page, context, errors } = await openPage(host);
    await page.getByText('No connection').waitFor();

    // A PostgreSQL connection through its form.
    await newConnection(page, 'PostgreSQL');
    assert.equal(await page.getByLabel('Name', { exact: true }).inputValue(), 'New PostgreSQL');
    assert.equal(await page.getByLabel('Port', { exact: true }).getAttribute('placeholder'), '5432');
    await fill(page, 'Name', 'Orders');
    await fill(page, 'Host', 'db.internal');
    await fill(page, 'Port', '70000');
    await fill(page, 'User', 'app');
    await fill(page, 'Password', 's3cret');
    await fill(page, 'Database', 'orders');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.locator('.list-item', { hasText: 'Orders' }).waitFor();

    // Two more, of other kinds.
    await newConnection(page, 'SQLite');
    await fill(page, 'Name', 'Scratch');
    await fill(page, 'Database', '/tmp/scratch.db');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.locator('.list-item', { hasText: 'Scratch' }).waitFor();
    await newConnection(page, 'MySQL');
    await fill(page, 'Name', 'Reports');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.locator('.list-item', { hasText: 'Reports' }).waitFor();
    assert.deepEqual(await names(page), ['Orders', 'Scratch', 'Reports']);

    // What was stored: an out-of-range port is absent, the options are the form's.
    const stored = await host.call('connection_list');
    const orders = stored.find((c) => c.name === 'Orders');
    assert.equal(orders.config.type, 'PostgreSQL');
    assert.deepEqual(
      { host: orders.config.options.host, port: orders.config.options.port, user: orders.config.options.user, database: orders.config.options.database, tls: orders.config.options.tls.mode },
      { host: 'db.internal', port: null, user: 'app', database: 'orders', tls: 'Preferred' });

    // Search: fuzzy, and a committed search is remembered for the next connections window.
    const search = page.getByRole('searchbox', { name: 'Search' });
    await search.fill('rpt');
    await page.waitForFunction(() => document.querySelectorAll('.list-item').length === 1);
    assert.deepEqual(await names(page), ['Reports']);
    assert.equal(await page.locator('.list-item').first().getAttribute('draggable'), 'false');
    // The list is filtered at once; the text reaches the native side by a call of its own after.
    await until(() => host.call('get_connections_search'), (v) => v === 'rpt');
    const reopened = await openPage(host);
    await reopened.page.waitForFunction(() => document.querySelectorAll('.list-item').length === 1);
    assert.equal(await reopened.page.getByRole('searchbox', { name: 'Search' }).inputValue(), 'rpt');
    await reopened.context.close();
    await search.fill('zzz');
    await page.getByText('No connection').waitFor();
    await search.fill('');
    await page.waitForFunction(() => document.querySelectorAll('.list-item').length === 3);
    await until(() => host.call('get_connections_search'), (v) => v === '');

    // Reorder by dragging the last item to the top; the stored order follows.
    await page.locator('.list-item', { hasText: 'Reports' }).dragTo(page.locator('.list-item', { hasText: 'Orders' }));
    await page.waitForFunction(() => document.querySelector('.list-item .list-name')?.textContent === 'Reports');
    assert.deepEqual((await host.call('connection_list')).map((c) => c.name), ['Reports', 'Orders', 'Scratch']);

    // Delete the selected connection: the editor empties.
    await page.locator('.list-item', { hasText: 'Orders' }).click();
    await page.locator('.list-item', { hasText: 'Orders' }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Delete' }).click();
    const confirm = page.getByRole('alertdialog');
    assert.equal(await confirm.locator('p').textContent(), "Are you sure you want to delete 'Orders'?");
    await confirm.getByRole('button', { name: 'Delete' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.list-item').length === 2);
    await page.getByText('Select a connection').waitFor();
    assert.deepEqual(await names(page), ['Reports', 'Scratch']);

    assert.deepEqual(errors, []);
    await context.close();
  });

  test('export and import the connections file; a file of another version creates nothing', async () => {
    const { page, context } = await openPage(host);
    await page.locator('.list-item').first().waitFor();
    const before = await names(page);

    await page.getByRole('button', { name: 'Menu' }).click();
    await page.getByRole('menuitem', { name: 'Export' }).click();
    const warning = page.getByRole('alertdialog');
    assert.equal(await warning.locator('p').textContent(), 'The file (.json) to be exported is not encrypted. Please securely store it!');
    const download = page.waitForEvent('download');
    await warning.getByRole('button', { name: 'Export' }).click();
    const file = await download;
    assert.match(file.suggestedFilename(), /^Tessalune-connections-\d+\.json$/);
    const dir = join(host.dir, 'files');
    mkdirSync(dir, { recursive: true });
    const path = join(dir, 'export.json');
    await file.saveAs(path);
    const exported = JSON.parse(readFileSync(path, 'utf8'));
    assert.equal(exported.version, 1);
    assert.deepEqual(exported.connections.map((c) => c.name), before);
    assert.ok(!('cid' in exported.connections[0]));

    const importFile = async (p) => {
      await page.getByRole('button', { name: 'Menu' }).click();
      const chooser = page.waitForEvent('filechooser');
      await page.getByRole('menuitem', { name: 'Import' }).click();
      await (await chooser).setFiles(p);
    };
    const v2 = join(dir, 'v2.json');
    writeFileSync(v2, JSON.stringify({ ...exported, version: 2 }));
    await importFile(v2);
    assert.equal(await dismiss(page), 'Unsupported file format version');
    assert.deepEqual(await names(page), before);

    // A file imported again made a second copy of every connection: the saved ones are reused,
    // and only an entry the list lacks is added, once however often its file is imported.
    await importFile(path);
    const more = join(dir, 'more.json');
    const fresh = { ...exported.connections[0], name: 'Imported once' };
    writeFileSync(more, JSON.stringify({ ...exported, connections: [...exported.connections, fresh] }));
    await importFile(more);
    await page.locator('.list-item', { hasText: 'Imported once' }).waitFor();
    await importFile(more);
    await importFile(path);
    const last = join(dir, 'last.json');
    writeFileSync(last, JSON.stringify({ ...exported, connections: [{ ...fresh, name: 'Imported last' }] }));
    await importFile(last);
    await page.locator('.list-item', { hasText: 'Imported last' }).waitFor();
    assert.deepEqual(await names(page), [...before, 'Imported once', 'Imported last']);
    await context.close();
  });
});
