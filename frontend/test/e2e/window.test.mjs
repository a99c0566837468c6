// The database window as a user meets it, against a real PostgreSQL through the page host: it
// connects when it opens, shows a failed connect with its error and Reconnect, opens a saved
// query as a tab, and closes it with Ctrl+W. Also the connection list's Test against the same
// server. Screenshots of the window in both themes go to TESSALUNE_SCREENSHOTS (or a temporary
// folder named in the output).
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openPage, openWindow, startHost } from './host.mjs';
import { checkedScreenshot } from './picture.mjs';
import { configOf, startPostgres } from './servers.mjs';

let host;
let pg;
let dir;
before(async () => {
  [host, pg] = await Promise.all([startHost(), startPostgres()]);
  dir = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));
  mkdirSync(dir, { recursive: true });
});
after(async () => { await host?.stop(); await pg?.stop(); });

const badge = (page, state) => page.locator(`.db-badge[data-state="${state}"]`);

describe('database window', () => {
  test('connects, opens a saved query as a tab and closes it with Ctrl+W', async () => {
    pg.sql('CREATE TABLE IF NOT EXISTS customers (id integer PRIMARY KEY, name text); INSERT INTO customers VALUES (1, \'Ann\'), (2, \'Bob\') ON CONFLICT DO NOTHING;');
    for (const theme of ['light', 'dark']) {
      const { page, context, errors, cid } = await openWindow(host, `Orders ${theme}`, configOf(pg), { theme, connected: false });
      await badge(page, 'connected').waitFor();
      assert.equal(await page.getByTestId('window-title').textContent(), `Orders ${theme}`);
      await page.locator('.db-empty').waitFor();
      await checkedScreenshot(page, { path: join(dir, `database-empty-${theme}.png`), theme });

      await host.call('create_query', { cid, name: 'Customers', content: 'SELECT * FROM customers ORDER BY id;' }, cid);
      await page.reload();
      await badge(page, 'connected').waitFor();
      await page.getByText('Customers', { exact: true }).first().click();
      await page.locator('[role="tab"][aria-selected="true"]', { hasText: 'Customers' }).waitFor();
      assert.equal(await page.getByTestId('window-title').textContent(), `Customers — Orders ${theme}`);
      await page.locator('.cm-content').waitFor();
      await checkedScreenshot(page, { path: join(dir, `database-query-${theme}.png`), theme });

      await page.locator('.cm-content').click();
      await page.keyboard.press('Control+w');
      await page.locator('[role="tab"]').waitFor({ state: 'detached' });
      assert.equal(await page.getByTestId('window-title').textContent(), `Orders ${theme}`);
      assert.deepEqual(errors, []);
      await context.close();
    }
    console.log(`screenshots in ${dir}`);
  });

  test('shows a failed connect with its error, and Reconnect tries again', async () => {
    // A login of its own whose password the server takes only after the first try fails.
    pg.sql("SET client_min_messages = warning; DROP ROLE IF EXISTS reconnector; CREATE ROLE reconnector LOGIN PASSWORD 'old password';");
    const wrong = configOf(pg);
    wrong.options.user = 'reconnector';
    wrong.options.password = 'new password';
    const { page, context, errors } = await openWindow(host, 'Wrong password', wrong, { connected: false });
    await badge(page, 'failed').click();
    const popover = page.locator('.db-error');
    await popover.waitFor();
    assert.match(await popover.locator('.db-error-text').textContent(), /password authentication failed/);
    await checkedScreenshot(page, { path: join(dir, 'database-failed-light.png'), theme: 'light' });
    // Reconnect logs in again: with the password the server now holds it connects.
    pg.sql("ALTER ROLE reconnector PASSWORD 'new password';");
    await popover.getByRole('button', { name: 'Reconnect' }).click();
    await badge(page, 'connected').waitFor();
    assert.equal(await badge(page, 'failed').count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('connection list', () => {
  test('Test on a PostgreSQL form answers with the server version', async () => {
    const { page, context, errors } = await openPage(host);
    await page.getByRole('button', { name: 'New Connection' }).click();
    await page.getByRole('menuitem', { name: 'PostgreSQL', exact: true }).click();
    const fill = (label, value) => page.getByLabel(label, { exact: true }).fill(value);
    await fill('Host', '127.0.0.1');
    await fill('Port', String(pg.port));
    await fill('User', pg.user);
    await fill('Password', pg.password);
    await fill('Database', pg.database);
    await page.getByRole('button', { name: 'Test', exact: true }).click();
    const dialog = page.getByRole('alertdialog');
    await dialog.waitFor();
    assert.equal(await dialog.locator('h2').textContent(), 'Connection successful');
    assert.match(await dialog.locator('p').textContent(), /PostgreSQL 15\.\d+/);
    await dialog.getByRole('button', { name: 'OK' }).click();
    assert.deepEqual(errors, []);
    await context.close();
  });
});
