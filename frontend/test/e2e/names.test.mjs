// Names that lie about themselves: a Redis key with a right-to-left override and a table name
// with a zero-width space are shown with those characters written out, in the key list, the
// key's detail, the tree and the tabs, on a real Redis and a real SQLite file through the page host. Once the key
// "invoice\u202Efdp.exe" showed as "invoiceexe.pdf". Screenshots in both themes go to
// TESSALUNE_SCREENSHOTS (or a temporary folder).
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openWindow, startHost } from './host.mjs';
import { checkedScreenshot } from './picture.mjs';
import { configOf, makeSqliteFile, startRedis } from './servers.mjs';

const shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));
let host;
let redis;
let lite;

before(async () => {
  mkdirSync(shots, { recursive: true });
  [host, redis] = await Promise.all([startHost(), startRedis()]);
  redis.cli('SET', 'invoice\u202Efdp.exe', 'not a pdf');
  redis.cli('SET', 'plain', 'x');
  lite = makeSqliteFile('CREATE TABLE "pay\u200Bments"(a); INSERT INTO "pay\u200Bments" VALUES (1);');
});
after(async () => { await host?.stop(); await redis?.stop(); lite?.stop(); console.log(`screenshots in ${shots}`); });

describe('hidden characters in names', () => {
  for (const theme of ['light', 'dark']) {
    test(`a key with a right-to-left override shows it in the key list and its tab (${theme})`, async () => {
      const { page, context, errors } = await openWindow(host, `cache ${theme}`, configOf(redis), { theme });
      const shown = 'invoice\\u202Efdp.exe';
      const row = page.locator('.kv-row-name', { hasText: shown });
      await row.waitFor();
      assert.equal(await row.textContent(), shown);
      assert.ok(await page.locator('.kv-row-name', { hasText: /^plain$/ }).count(), 'plain keys are shown as they are');
      await row.click();
      await page.locator('.db-tab-label', { hasText: shown }).waitFor();
      assert.equal(await page.getByTestId('detail-key').textContent(), shown);
      await checkedScreenshot(page, { path: join(shots, `names-key-${theme}.png`), theme });
      // What the page asks for is the key itself: its value came back.
      await page.getByText('not a pdf').first().waitFor();
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  test('a table name with a zero-width space shows it in the tree and its tab', async () => {
    const { page, context, errors } = await openWindow(host, 'lite', configOf(lite));
    const shown = 'pay\\u200Bments';
    const item = page.getByTestId('tree-row').filter({ hasText: shown });
    await item.waitFor();
    assert.equal(await item.locator('.tree-row-name').textContent(), shown);
    await item.click();
    await page.locator('.db-tab-label', { hasText: shown }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });
});
