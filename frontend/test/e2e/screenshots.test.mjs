// Pictures of the list and a form in both themes, each checked for what a picture can show (drawn,
// in the theme's colours, nothing outside the window) and kept for a person to look at; the
// folder is TESSALUNE_SCREENSHOTS, or a temporary one named in the test's output.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openPage, startHost } from './host.mjs';
import { checkedScreenshot } from './picture.mjs';

let host;
before(async () => {
  host = await startHost();
  const pg = { host: 'db.internal', port: 5432, user: 'app', password: 'x', database: 'orders', readonly: false, initial: null, tls: { mode: 'Preferred', config: { cert: null, key: null, ca: null } }, proxy: null };
  await host.call('create_connection', { name: 'Orders (production)', config: { type: 'PostgreSQL', options: pg } });
  await host.call('create_connection', { name: 'Analytics warehouse', config: { type: 'ClickHouse', options: { protocol: 'https', host: 'ch.internal', port: null, user: 'default', password: '', database: 'events', readonly: true, proxy: null } } });
  await host.call('create_connection', { name: 'Local scratch', config: { type: 'SQLite', options: { path: '/tmp/scratch.db', readonly: false, initial: null } } });
  await host.call('create_connection', { name: 'Session cache', config: { type: 'Redis', options: { host: null, port: null, username: null, password: null, readonly: false, tls: { enabled: false, insecure: false, config: { cert: null, key: null, ca: null } }, proxy: null } } });
});
after(async () => { await host?.stop(); });

test('the list and a form in the light and dark themes', async () => {
  const dir = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));
  mkdirSync(dir, { recursive: true });
  for (const theme of ['light', 'dark']) {
    const { page, context, errors } = await openPage(host, { theme });
    await page.locator('.list-item', { hasText: 'Orders (production)' }).click();
    await page.getByLabel('Host', { exact: true }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
    await checkedScreenshot(page, { path: join(dir, `connections-${theme}.png`), theme });
    await page.getByRole('tab', { name: 'Security' }).click();
    await checkedScreenshot(page, { path: join(dir, `security-${theme}.png`), theme });
    assert.deepEqual(errors, []);
    await context.close();
  }
  console.log(`screenshots in ${dir}`);
});
