// "Copy as URL" and "Import from URL" through the native URL codec of the page host.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openPage, startHost, until } from './host.mjs';

let host;
before(async () => { host = await startHost(); });
after(async () => { await host?.stop(); });

test('a connection copied as a URL imports as the same connection', async () => {
  const config = { type: 'PostgreSQL', options: { host: 'db.internal', port: 5432, user: 'u', password: 'p@ss', database: 'app', readonly: true, initial: null, tls: { mode: 'Preferred', config: { cert: null, key: null, ca: null } }, proxy: null } };
  await host.call('create_connection', { name: 'Prod', config });
  const { page, context } = await openPage(host, { permissions: ['clipboard-read', 'clipboard-write'] });
  await page.locator('.list-item', { hasText: 'Prod' }).click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Copy as URL' }).click();
  // The copy lands a moment after the click: read until it has.
  const url = await until(() => page.evaluate(() => navigator.clipboard.readText()), (t) => t.startsWith('postgresql:'));
  assert.equal(url, 'postgresql://u:p%40ss@db.internal:5432/app?mode=r&name=Prod');

  // The import dialog starts with the URL from the clipboard.
  await page.getByRole('button', { name: 'New Connection' }).click();
  await page.getByRole('menuitem', { name: 'Import from URL' }).click();
  const field = page.getByRole('textbox', { name: 'URL' });
  await page.waitForFunction(() => document.querySelector('.dialog input')?.value !== '');
  assert.equal(await field.inputValue(), url);
  await page.getByRole('button', { name: 'Import', exact: true }).click();
  assert.equal(await page.getByLabel('Name', { exact: true }).inputValue(), 'Prod');
  assert.equal(await page.getByLabel('Host', { exact: true }).inputValue(), 'db.internal');
  assert.equal(await page.getByLabel('Password', { exact: true }).inputValue(), 'p@ss');
  assert.equal(await page.getByLabel('Database', { exact: true }).inputValue(), 'app');

  // An unknown scheme is refused and the dialog stays open.
  await page.getByRole('button', { name: 'New Connection' }).click();
  await page.getByRole('menuitem', { name: 'Import from URL' }).click();
  await field.fill('mongodb://h');
  await page.getByRole('button', { name: 'Import', exact: true }).click();
  const error = page.getByRole('alertdialog');
  assert.equal(await error.locator('p').textContent(), 'Unsupported protocol');
  await error.getByRole('button', { name: 'OK' }).click();
  assert.ok(await field.isVisible());
  await context.close();
});

// A URL's TLS mode and query login were once dropped on import (verify-full became "Preferred",
// which may fall back to plain text), and a parameter the import did not know vanished unseen.
test('an imported URL keeps its TLS mode and login and names what it left out', async () => {
  const { page, context } = await openPage(host);
  await page.getByRole('button', { name: 'New Connection' }).click();
  await page.getByRole('menuitem', { name: 'Import from URL' }).click();
  await page.getByRole('textbox', { name: 'URL' }).fill('postgresql://db.internal/app?sslmode=verify-full&user=u&password=p%40ss&application_name=shop&name=Strict');
  await page.getByRole('button', { name: 'Import', exact: true }).click();
  const told = page.getByRole('alertdialog');
  assert.match(await told.locator('p').textContent(), /without these parameters of the URL.*: application_name$/);
  await told.getByRole('button', { name: 'OK' }).click();
  assert.equal(await page.getByLabel('Name', { exact: true }).inputValue(), 'Strict');
  assert.equal(await page.getByLabel('User', { exact: true }).inputValue(), 'u');
  assert.equal(await page.getByLabel('Password', { exact: true }).inputValue(), 'p@ss');
  await page.getByRole('tab', { name: 'Security' }).click();
  assert.equal(await page.getByLabel('SSL Mode', { exact: true }).inputValue(), 'VerifyFull');
  await context.close();
});
