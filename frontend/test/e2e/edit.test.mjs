// Editing a saved connection through its form. It needs `update_connection` in the command
// table; the runner takes only *.test.mjs files, so this file joins the run by being renamed
// edit.test.mjs once that command answers.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openPage, startHost } from './host.mjs';

let host;
before(async () => { host = await startHost(); });
after(async () => { await host?.stop(); });

const fill = (page, label, value) => page.getByLabel(label, { exact: true }).fill(value);

test('a saved connection edited in its form is stored with the new name and mode', async () => {
  const config = { type: 'PostgreSQL', options: { host: 'db.internal', port: null, user: 'app', password: 'x', database: 'orders', readonly: false, initial: null, tls: { mode: 'Preferred', config: { cert: null, key: null, ca: null } }, proxy: null } };
  const cid = await host.call('create_connection', { name: 'Orders', config });
  const { page, context } = await openPage(host);
  await page.locator('.list-item', { hasText: 'Orders' }).click();
  assert.equal(await page.getByLabel('Host', { exact: true }).inputValue(), 'db.internal');
  await fill(page, 'Name', 'Orders EU');
  await page.getByRole('tab', { name: 'Security' }).click();
  await page.getByRole('button', { name: 'Read-only' }).click();
  await page.getByText("Note: 'Read-only' mode only limits UI changes, It is not entirely secure.").waitFor();
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await page.locator('.list-item', { hasText: 'Orders EU' }).waitFor();
  const edited = (await host.call('connection_list')).find((c) => c.cid === cid);
  assert.equal(edited.name, 'Orders EU');
  assert.equal(edited.config.options.readonly, true);
  await context.close();
});
