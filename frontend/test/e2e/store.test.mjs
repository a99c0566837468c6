// What the local store keeps of the user's work when a stored record no longer reads: a saved
// connection whose sealed configuration was damaged (one byte flipped in data.db) stays listed
// under its name, marked and explained, and can be deleted or saved anew; a dashboard with one
// bad widget row shows the others and that one as broken, and a move of it writes nothing over
// its stored configuration. Driven in Chromium against the page host with a real data.db, which
// the sqlite3 shell edits behind the host's back as damage would.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openPage, openWindow, startHost, until } from './host.mjs';
import { checkedScreenshot } from './picture.mjs';
import { configOf, makeSqliteFile } from './servers.mjs';

const shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));

let host;
let lite;
before(async () => {
  host = await startHost();
  lite = makeSqliteFile('CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2);');
});
after(async () => {
  await host?.stop();
  lite?.stop();
});

const store = () => join(host.dir, 'config', 'app.tessalune.desktop', 'data.db');
const sql = (text) => execFileSync('/usr/bin/sqlite3', ['-cmd', '.timeout 5000', store(), text]).toString().trim();

describe('a saved connection that no longer opens', () => {
  test('stays listed and marked, keeps its bytes, and can be saved anew or deleted', async () => {
    const config = configOf(lite);
    const kept = await host.call('create_connection', { name: 'Kept', config });
    const damaged = await host.call('create_connection', { name: 'Damaged', config });
    const doomed = await host.call('create_connection', { name: 'Doomed', config });
    // One byte of each sealed record flipped: the tag no longer matches.
    for (const cid of [damaged, doomed]) {
      const hex = sql(`SELECT hex(config) FROM connection WHERE cid = '${cid}';`);
      const flipped = (parseInt(hex.slice(0, 2), 16) ^ 1).toString(16).padStart(2, '0').toUpperCase() + hex.slice(2);
      sql(`UPDATE connection SET config = X'${flipped}' WHERE cid = '${cid}';`);
    }
    const stored = sql(`SELECT hex(config) FROM connection WHERE cid = '${damaged}';`);

    const listed = await host.call('connection_list');
    assert.deepEqual(listed.map((e) => [e.name, e.unreadable ?? null]), [['Kept', null], ['Damaged', 'Decrypt failed'], ['Doomed', 'Decrypt failed']]);

    const { page, context, errors } = await openPage(host);
    const row = (name) => page.locator('.list-item', { hasText: name });
    await row('Damaged').waitFor();
    assert.deepEqual(await page.locator('.list-item .list-name').allTextContents(), ['Kept', 'Damaged', 'Doomed']);
    assert.equal(await row('Damaged').getAttribute('data-unreadable'), damaged);
    assert.equal(await row('Kept').getAttribute('data-unreadable'), null);

    // Chosen, it says why and how to go on; nothing was written.
    await row('Damaged').click();
    const panel = page.getByRole('region', { name: 'Damaged' });
    await panel.getByText('Not readable').waitFor();
    assert.equal(await panel.getByRole('alert').textContent(), 'Decrypt failed');
    await checkedScreenshot(page, { path: join(shots, 'connections-unreadable-light.png'), theme: 'light' });
    const dark = await openPage(host, { theme: 'dark' });
    await dark.page.locator('.list-item', { hasText: 'Damaged' }).click();
    await dark.page.getByRole('region', { name: 'Damaged' }).waitFor();
    await checkedScreenshot(dark.page, { path: join(shots, 'connections-unreadable-dark.png'), theme: 'dark' });
    await dark.context.close();
    // Another connection's form and back: the row is still as stored.
    await row('Kept').click();
    await page.getByLabel('Name', { exact: true }).waitFor();
    await row('Damaged').click();
    await panel.waitFor();
    assert.equal(sql(`SELECT hex(config) FROM connection WHERE cid = '${damaged}';`), stored);

    // Saved anew: a fresh form of the chosen kind under the same name, stored only on Save.
    await panel.getByRole('button', { name: 'Save Anew…' }).click();
    await page.getByRole('menuitem', { name: 'SQLite', exact: true }).click();
    const name = page.getByLabel('Name', { exact: true });
    assert.equal(await name.inputValue(), 'Damaged');
    assert.equal(sql(`SELECT hex(config) FROM connection WHERE cid = '${damaged}';`), stored);
    await page.getByLabel('Database', { exact: true }).fill(lite.path);
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await until(() => row('Damaged').getAttribute('data-unreadable'), (v) => v === null);
    const now = await host.call('connection_list');
    assert.deepEqual(now.map((e) => [e.cid, e.name, e.unreadable ?? null]), [[kept, 'Kept', null], [damaged, 'Damaged', null], [doomed, 'Doomed', 'Decrypt failed']]);
    assert.equal(now[1].config.options.path, lite.path);

    // Deleted from the pane, it is gone from the list and the store.
    await row('Doomed').click();
    await page.getByRole('region', { name: 'Doomed' }).getByRole('button', { name: 'Delete', exact: true }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Delete', exact: true }).click();
    await row('Doomed').waitFor({ state: 'detached' });
    assert.equal(sql(`SELECT COUNT(*) FROM connection WHERE cid = '${doomed}';`), '0');
    assert.deepEqual(errors, []);
    await context.close();
    for (const cid of [kept, damaged]) await host.call('delete_connection', { cid });
  });
});

describe('a dashboard with a widget row that does not read', () => {
  test('shows the other widgets, the broken ones as broken, and a move keeps the stored text', async () => {
    // Wide enough that the third widget's menu is on screen: a click on a button past the edge
    // makes the browser scroll the canvas under the pointer, which under load can land on a header.
    const { page, context, errors, cid } = await openWindow(host, 'Dashboard store', configOf(lite), { viewport: { width: 1440, height: 800 } });
    const table = (name) => JSON.stringify({ name, source: 'SELECT a FROM t', interval: 0, options: { type: 'table', config: {} } });
    const good = await host.call('create_widget', { cid, x: 0, y: 0, width: 300, height: 300, config: JSON.parse(table('Good')) });
    const badSize = await host.call('create_widget', { cid, x: 400, y: 0, width: 300, height: 300, config: JSON.parse(table('Bad size')) });
    const badConfig = await host.call('create_widget', { cid, x: 800, y: 0, width: 300, height: 300, config: JSON.parse(table('Bad config')) });
    sql(`UPDATE dashboard SET width = -5 WHERE wid = '${badSize}';`);
    const damagedText = '{"name":"Bad config","source":"SELECT a FROM t","interval":"soon"}';
    sql(`UPDATE dashboard SET config = '${damagedText}' WHERE wid = '${badConfig}';`);

    const list = await host.call('widget_list', { cid });
    assert.deepEqual(list.map((w) => [w.wid, w.broken !== null]), [[good, false], [badSize, true], [badConfig, true]]);
    assert.match(list[1].broken, /width.*-5/);

    await page.getByRole('button', { name: 'Menu', exact: true }).click();
    await page.getByRole('menuitem', { name: 'Dashboard' }).click();
    await page.getByTestId('dashboard').waitFor();
    const widget = (wid) => page.locator(`.dash-widget[data-wid="${wid}"]`);
    await widget(good).locator('[data-testid="result-grid"]').waitFor();
    for (const wid of [badSize, badConfig]) {
      await widget(wid).waitFor();
      assert.equal(await widget(wid).getAttribute('data-broken'), 'true');
    }
    assert.match(await widget(badConfig).getByRole('alert').textContent(), /"soon", expected u32/);
    assert.match(await widget(badSize).getByRole('alert').textContent(), /-5/);
    await checkedScreenshot(page, { path: join(shots, 'dashboard-broken-light.png'), theme: 'light' });

    // Moved by its header: the position is stored, the text that did not read is not touched.
    const header = widget(badConfig).locator('.dash-widget-header');
    const box = await header.boundingBox();
    await page.mouse.move(box.x + 40, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 40, box.y + 200, { steps: 8 });
    await page.mouse.up();
    await until(() => sql(`SELECT y FROM dashboard WHERE wid = '${badConfig}';`), (y) => Number(y) > 100);
    assert.equal(sql(`SELECT config FROM dashboard WHERE wid = '${badConfig}';`), damagedText);
    // Its menu offers no edit or rename that would write a fresh configuration over it.
    await widget(badConfig).getByRole('button', { name: 'Widget menu', exact: true }).click();
    await page.getByRole('menuitem', { name: 'Delete' }).waitFor();
    assert.equal(await page.getByRole('menuitem', { name: 'Edit' }).count(), 0);
    assert.equal(await page.getByRole('menuitem', { name: 'Rename' }).count(), 0);
    await page.keyboard.press('Escape');
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('a desktop without a keyring', () => {
  // With no Secret Service and no key setting nothing could be saved: the key is made in a file
  // of the user's alone, and the window says once what protects the passwords.
  test('saves with a key file of mode 0600 and says so once', async () => {
    const bare = await startHost({ sealingKey: null, env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/tessalune-e2e-bus' } });
    try {
      const keyFile = join(bare.dir, 'config', 'app.tessalune.desktop', 'sealing.key');
      const { page, context, errors } = await openPage(bare);
      await page.getByRole('button', { name: 'New Connection' }).click();
      await page.getByRole('menuitem', { name: 'SQLite', exact: true }).click();
      await page.getByLabel('Name', { exact: true }).fill('Without keyring');
      await page.getByLabel('Database', { exact: true }).fill(lite.path);
      await page.getByRole('button', { name: 'Save', exact: true }).click();
      const told = page.getByRole('alertdialog');
      await told.getByText('Passwords Protected by a File').waitFor();
      const text = await told.locator('p').textContent();
      assert.ok(text.includes(keyFile), text);
      assert.match(text, /protected by its permissions only/);
      const key = readFileSync(keyFile, 'utf8');
      assert.equal(key.length, 32);
      assert.ok(!text.includes(key), 'the notice never shows the key');
      assert.equal(statSync(keyFile).mode & 0o777, 0o600);
      await told.getByRole('button', { name: 'OK' }).click();
      await page.locator('.list-item', { hasText: 'Without keyring' }).waitFor();

      // Told once: the notice is gone from the store, and a new window reads the list without it.
      assert.equal(await bare.call('get_storage', { cid: '', key: 'sealing-key-file-notice' }), 'null');
      const again = await openPage(bare);
      await again.page.locator('.list-item', { hasText: 'Without keyring' }).waitFor();
      assert.equal(await again.page.getByRole('alertdialog').count(), 0);
      const listed = await bare.call('connection_list');
      assert.deepEqual(listed.map((e) => [e.name, e.config?.options.path]), [['Without keyring', lite.path]]);
      assert.deepEqual(errors, []);
      await again.context.close();
      await context.close();
    } finally {
      await bare.stop();
    }
  });
});
