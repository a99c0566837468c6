// Duplicating a connection puts the copy right after it, and the stored order keeps it there.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openPage, startHost } from './host.mjs';

let host;
before(async () => { host = await startHost(); });
after(async () => { await host?.stop(); });

test('the copy of the third of five connections is fourth, also after a reload', async () => {
  for (const name of ['one', 'two', 'three', 'four', 'five']) {
    await host.call('create_connection', { name, config: { type: 'SQLite', options: { path: `/tmp/${name}.db`, readonly: false, initial: null } } });
  }
  const { page, context } = await openPage(host);
  await page.locator('.list-item', { hasText: 'five' }).waitFor();
  await page.locator('.list-item', { hasText: 'three' }).click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Duplicate' }).click();
  await page.locator('.list-item', { hasText: 'three Copy' }).waitFor();
  const expected = ['one', 'two', 'three', 'three Copy', 'four', 'five'];
  assert.deepEqual(await page.locator('.list-item .list-name').allTextContents(), expected);
  await page.reload();
  await page.locator('.list-item', { hasText: 'three Copy' }).waitFor();
  assert.deepEqual(await page.locator('.list-item .list-name').allTextContents(), expected);
  const copy = (await host.call('connection_list'))[3];
  assert.deepEqual(copy.config, { type: 'SQLite', options: { path: '/tmp/three.db', readonly: false, initial: null } });
  await context.close();
});
