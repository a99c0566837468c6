// Closing a database window whose query waits on a silent Quenbase server, through the page host
// in Chromium: the window's close lets go of the link at once (the server sees its connection
// end, and no new one is opened), while another window goes on answering meanwhile.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openWindow, startHost, until } from './host.mjs';
import { startQuenbase } from './quenbase.mjs';
import { startStalledQuenbase } from './stalledquenbase.mjs';

let host;
let stalled;
let quenbase;
before(async () => {
  [host, stalled, quenbase] = await Promise.all([startHost(), startStalledQuenbase(), startQuenbase()]);
});
after(async () => { await host?.stop(); await stalled?.stop(); await quenbase?.stop(); });

const quenbaseConfig = (port, path, password) => ({ type: 'Quenbase', options: { host: '127.0.0.1', port, path, password,
  readonly: false, initial: null, proxy: null } });

async function run(page, sql) {
  await page.locator('section[aria-label="Query"]').getByRole('button', { name: 'New Query' }).click();
  await page.locator('.query-tab .cm-content').click();
  await page.keyboard.type(sql);
  await page.keyboard.press('Control+Enter');
}

test('closing a window whose query waits on a silent server drops its link at once', async () => {
  const silent = await openWindow(host, 'Silent', quenbaseConfig(stalled.port, 'silent.db', 'any'));
  const other = await openWindow(host, 'Shop', quenbaseConfig(quenbase.port, quenbase.file, quenbase.password));
  const opened = stalled.connections.length;

  await run(silent.page, 'SELECT * FROM stalled_table;');
  const link = await until(() => stalled.connections.find((c) => c.stalled), (c) => c !== undefined);

  // The other window answers while the first one waits.
  await run(other.page, 'SELECT name FROM customers ORDER BY id;');
  await other.page.locator('.grid-footer', { hasText: '3 rows' }).waitFor();

  await host.call('plugin:window|close', {}, silent.cid);  // what the window's close button sends
  await until(() => link.ended, (ended) => ended === true, { timeout: 10000 });
  // Only once the window's statement has settled (its link's end told as its error) is there
  // nothing left that could open a link again: the moment the old link ends is too early to say.
  await silent.page.locator('.query-tab .result-error').waitFor({ timeout: 10000 });
  assert.equal(stalled.connections.length, opened, 'a link was opened again after the close');
  assert.deepEqual(other.errors, []);
  await silent.context.close();
  await other.context.close();
});
