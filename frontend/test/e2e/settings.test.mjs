// The settings window as a new user tries it, beside an open database window on a real
// PostgreSQL: theme, language, zoom, editor font, table display and column transform rules are
// changed in the settings window and seen in the database window at once; the answer memory
// limit is stored for the whole application. Screenshots of the tabs in both themes.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startHost, until } from './host.mjs';
import { checkedScreenshot } from './picture.mjs';
import { configOf, startPostgres } from './servers.mjs';

const shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));

let pg;
let host;
let item;
before(async () => {
  pg = await startPostgres();
  host = await startHost();
  const config = configOf(pg);
  const cid = await host.call('create_connection', { name: 'Local PostgreSQL', config });
  item = { cid, name: 'Local PostgreSQL', config };
});
after(async () => {
  await host?.stop();
  await pg?.stop();
});

// Both windows in one browser context: they share local storage, as the windows of the
// application share the web view's.
async function openWindows() {
  const context = await host.browser.newContext({ viewport: { width: 1100, height: 720 }, colorScheme: 'light' });
  const errors = [];
  const open = async (page, label) => {
    const p = await context.newPage();
    p.on('pageerror', (e) => errors.push(e));
    await p.goto(`${host.url}${page}.html?label=${label}`);
    return p;
  };
  await host.call('new_database_window', { connection: item, closeConnectionsWindow: false, reopenIfExists: true });
  const db = await open('database', item.cid);
  await db.locator('.db-badge[data-state="connected"]').waitFor();
  await host.call('show_settings_window', {});
  const settings = await open('settings', 'settings');
  await settings.getByRole('tab', { name: 'General' }).waitFor();
  return { context, db, settings, errors };
}

// The pictures of a canvas element until they differ from `before` (a setting redraws it).
function changedPicture(locator, before) {
  return until(() => locator.screenshot(), (now) => assert.ok(!now.equals(before), 'the grid was not drawn anew'), { every: 100 });
}

async function openQuery(db, sql) {
  await db.locator('section[aria-label="Query"]').getByRole('button', { name: 'New Query' }).click();
  const editor = db.locator('.query-tab .cm-content');
  await editor.click();
  await db.keyboard.type(sql);
  await db.keyboard.press('Control+Enter');
  await db.locator('.grid-footer', { hasText: '1 row' }).waitFor();
}

test('theme, language and zoom chosen in the settings window apply to the database window at once', async () => {
  const { context, db, settings, errors } = await openWindows();
  const theme = (p) => p.evaluate(() => document.documentElement.dataset.theme);
  assert.equal(await settings.locator('[role="group"][aria-label="Appearance"] button[aria-pressed="true"]').textContent(), 'Auto');

  await settings.getByRole('button', { name: 'Dark', exact: true }).click();
  await db.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
  assert.equal(await theme(settings), 'dark');
  assert.equal(readFileSync(join(host.dir, 'config', 'app.tessalune.desktop', '.theme'), 'utf8'), 'dark');
  await settings.getByRole('button', { name: 'Light', exact: true }).click();
  await db.waitForFunction(() => document.documentElement.dataset.theme === 'light');

  await settings.locator('#set-language').selectOption('de');
  await db.waitForFunction(() => document.documentElement.lang === 'de');
  await settings.getByRole('tab', { name: 'Allgemein' }).waitFor();
  await settings.locator('#set-language').selectOption('en');
  await db.waitForFunction(() => document.documentElement.lang === 'en');

  const zoomIn = settings.getByRole('button', { name: 'Zoom In' });
  const zoomOut = settings.getByRole('button', { name: 'Zoom Out' });
  await zoomIn.click();
  await db.waitForFunction(() => document.documentElement.style.zoom === '1.1');
  assert.equal(await settings.getByTestId('zoom').textContent(), '110%');
  for (let i = 0; i < 5; i++) await zoomOut.click();
  assert.equal(await settings.getByTestId('zoom').textContent(), '80%', 'zooming out stops at 80');
  await db.waitForFunction(() => document.documentElement.style.zoom === '0.8');
  assert.equal(await db.evaluate(() => localStorage.getItem('zoom')), '80');
  for (let i = 0; i < 2; i++) await zoomIn.click();
  await db.waitForFunction(() => document.documentElement.style.zoom === '1');
  assert.deepEqual(errors, []);
  await context.close();
});

test('editor font, number and bytes format and transform rules follow in the open query tab', async () => {
  const { context, db, settings, errors } = await openWindows();
  await openQuery(db, "SELECT 1234567.5 AS n, '\\x0102ff'::bytea AS b, 1700000000000::bigint AS created_ms");
  const fontSize = () => db.evaluate(() => getComputedStyle(document.querySelector('.query-tab .cm-editor')).fontSize);
  assert.equal(await fontSize(), '13px');

  await settings.getByRole('tab', { name: 'SQL Editor' }).click();
  const size = settings.getByLabel('EditorFontSize');
  await size.fill('20');
  await db.waitForFunction(() => getComputedStyle(document.querySelector('.query-tab .cm-editor')).fontSize === '20px');
  await size.fill('40');
  await size.blur();
  assert.equal(await size.inputValue(), '26', 'a size beyond the range is clamped');
  await db.waitForFunction(() => getComputedStyle(document.querySelector('.query-tab .cm-editor')).fontSize === '26px');
  await settings.locator('#set-font-family').fill('DejaVu Serif');
  await db.waitForFunction(() => getComputedStyle(document.querySelector('.query-tab .cm-content')).fontFamily.includes('DejaVu Serif'));

  await settings.getByRole('tab', { name: 'Table', exact: true }).click();
  const grid = db.locator('.query-tab [data-testid="result-grid"] canvas').first();
  let picture = await grid.screenshot();
  await settings.locator('[role="group"][aria-label="Format Number"]').getByRole('button', { name: 'Off' }).click();
  picture = await changedPicture(grid, picture);
  assert.equal(await db.evaluate(() => localStorage.getItem('formatTableNumber')), '0');
  await settings.locator('[role="group"][aria-label="Display Bytes as"]').getByRole('button', { name: 'Hex' }).click();
  picture = await changedPicture(grid, picture);
  assert.equal(await db.evaluate(() => localStorage.getItem('BytesFormat')), 'Hex');

  // Two empty rules, numbered; then one that turns the timestamp column into a date. They are
  // stored about a second after the last change, and the grid takes them.
  await settings.getByRole('button', { name: 'Add' }).click();
  await settings.getByRole('button', { name: 'Add' }).click();
  assert.deepEqual(await settings.locator('.set-rules tbody td:first-child').allTextContents(), ['1.', '2.']);
  await until(() => host.call('get_storage', { cid: '', key: 'column-transform' }), (stored) => assert.equal(stored,
    JSON.stringify([{ table: '', column: '', type: 'MS_TO_UTC' }, { table: '', column: '', type: 'MS_TO_UTC' }])));
  const unchanged = await grid.screenshot();
  assert.ok(unchanged.equals(picture), 'empty rules transform nothing');

  await settings.getByLabel('Table 1').fill('(');
  await settings.getByTestId('rule-problem').waitFor();
  assert.match(await settings.getByTestId('rule-problem').textContent(), /^#1 \[table\]: Invalid regular expression/);
  await settings.getByLabel('Table 1').fill('');
  await settings.getByLabel('Column 1').fill('_ms$');
  await settings.getByRole('button', { name: 'Delete 2' }).click();
  await settings.getByTestId('rule-problem').waitFor({ state: 'detached' });
  picture = await changedPicture(grid, picture);
  assert.deepEqual(JSON.parse(await host.call('get_storage', { cid: '', key: 'column-transform' })), [{ table: '', column: '_ms$', type: 'MS_TO_UTC' }]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the answer memory limit is stored for every connection, and cleared for automatic', async () => {
  const { context, settings, errors } = await openWindows();
  const field = settings.getByLabel('Answer memory limit (MiB)');
  const stored = () => host.call('get_storage', { cid: '', key: 'answer-memory-limit-mib' });
  assert.equal(await field.inputValue(), '');
  await field.fill('8');
  await field.blur();
  await settings.getByRole('alert').filter({ hasText: 'at least 16' }).waitFor();
  assert.equal(await stored(), 'null', 'a limit below 16 is not stored');
  await field.fill('256');
  await field.blur();
  await settings.waitForFunction(() => !document.querySelector('[role="alert"]'));
  await until(stored, (v) => assert.equal(v, '256'));

  // Opened again, the window shows the stored limit; emptied, the limit is automatic again.
  await settings.reload();
  await settings.getByLabel('Answer memory limit (MiB)').waitFor();
  await settings.waitForFunction(() => document.querySelector('#set-memory-limit').value === '256');
  await settings.getByLabel('Answer memory limit (MiB)').fill('');
  await settings.getByLabel('Answer memory limit (MiB)').blur();
  await until(stored, (v) => assert.equal(v, 'null'));
  assert.deepEqual(errors, []);
  await context.close();
});

test('the server silence limit is stored for every connection in minutes, and cleared for the default', async () => {
  const { context, settings, errors } = await openWindows();
  const field = settings.getByLabel('Server silence limit (minutes)');
  const stored = () => host.call('get_storage', { cid: '', key: 'server-silence-limit-minutes' });
  assert.equal(await field.inputValue(), '');
  await field.fill('0');
  await field.blur();
  await settings.getByRole('alert').filter({ hasText: 'from 1 to 10080' }).waitFor();
  assert.equal(await stored(), 'null', 'no limit of 0 minutes is stored');
  await field.fill('90');
  await field.blur();
  await settings.waitForFunction(() => !document.querySelector('[role="alert"]'));
  await until(stored, (v) => assert.equal(v, '90'));
  await settings.reload();
  await settings.waitForFunction(() => document.querySelector('#set-silence-limit')?.value === '90');
  await settings.getByLabel('Server silence limit (minutes)').fill('');
  await settings.getByLabel('Server silence limit (minutes)').blur();
  await until(stored, (v) => assert.equal(v, 'null'));
  assert.deepEqual(errors, []);
  await context.close();
});

test('the settings window opens on the asked tab, switches on request, and looks right in both themes', async () => {
  const context = await host.browser.newContext({ viewport: { width: 900, height: 640 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.addInitScript(() => { window.__DEFAULT_TAB = 'table'; });
  await page.goto(`${host.url}settings.html?label=settings`);
  await page.locator('main[data-tab="table"]').waitFor();
  await host.call('plugin:event|emit', { event: 'switch-settings-tab', payload: 'general' });
  await page.locator('main[data-tab="general"]').waitFor();
  // No release origin here: the check says so plainly, neither up to date nor failed
  // (updates.test.mjs drives a check against a release server).
  await page.getByText('This build does not check for updates.').waitFor();
  assert.match(await page.getByTestId('version').textContent(), /^Tessalune v\d+\.\d+\.\d+ · 2026-04-10$/);
  await page.getByRole('tab', { name: 'Keyboard Shortcuts' }).click();
  assert.equal(await page.locator('section[aria-label="Query"] tr', { hasText: 'Format SQL' }).locator('kbd').textContent(), 'Shift+Ctrl+L');
  for (const theme of ['light', 'dark']) {
    await page.goto(`${host.url}settings.html?label=settings&theme=${theme}`);
    await page.getByRole('tab', { name: 'General' }).waitFor();
    await page.getByText('Checking for updates...').waitFor({ state: 'detached' });
    await checkedScreenshot(page, { path: join(shots, `settings-general-${theme}.png`), theme });
    await page.getByRole('tab', { name: 'Table', exact: true }).click();
    await page.getByRole('button', { name: 'Add' }).waitFor();
    await checkedScreenshot(page, { path: join(shots, `settings-table-${theme}.png`), theme });
  }
  assert.deepEqual(errors, []);
  await context.close();
});
