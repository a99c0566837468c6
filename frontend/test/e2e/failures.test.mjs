// Failures of the connection list and the settings window that the pages once dropped without a
// word: a settings window that does not open, a restart that does not happen. The native side
// is made to refuse the one command (the page's request answered as the host answers a failed
// command); everything else is the real page host.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { dialogAnswer, openPage, startHost } from './host.mjs';

let host;
before(async () => { host = await startHost({ requests: true }); });
after(async () => { await host?.stop(); });

// Answers the page's calls of `command` as the host answers a failed command: 400, the failure's
// JSON value as the body.
const refuse = (page, command, text) => page.route((url) => decodeURIComponent(url.pathname).endsWith(`/ipc/${command}`),
  (route) => route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify(text) }));

test('the connection list tells a settings window that does not open', async () => {
  const { page, context, errors } = await openPage(host);
  await refuse(page, 'show_settings_window', 'the window could not be created');
  await page.getByRole('button', { name: 'Menu', exact: true }).click();
  await page.getByRole('menuitem', { name: 'Settings' }).click();
  assert.deepEqual(await dialogAnswer(page), { title: 'Error', text: 'the window could not be created' });
  assert.deepEqual(errors, []);
  await context.close();
});

test('the settings window tells a restart that does not happen', async () => {
  const { page, context, errors } = await openPage(host, { page: 'settings', label: 'settings' });
  // An update installed and waiting for the restart, as the updater leaves it.
  await page.route((url) => url.pathname.endsWith('/ipc/get_wait_app_restart'),
    (route) => route.fulfill({ status: 200, contentType: 'application/json', body: 'true' }));
  await refuse(page, 'plugin:process|restart', 'the program could not be started again');
  await page.reload();
  await page.getByRole('button', { name: 'Restart' }).click();
  assert.deepEqual(await dialogAnswer(page), { title: 'Error', text: 'the program could not be started again' });
  assert.deepEqual(errors, []);
  await context.close();
});
