// Large Redis collections in the key detail, through the page host on a real Redis: a sorted set
// of 200,000 members opens with its first elements and the rest is read a part at a time as its
// text is scrolled, the page drawing only the lines in view; a hash read in parts (by the
// server's cursor) lists every field once.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openWindow, startHost, until } from './host.mjs';
import { checkedScreenshot } from './picture.mjs';
import { configOf, startRedis } from './servers.mjs';

let host;
let redis;
const shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));
const members = 200_000;
const fields = 12_000;

before(async () => {
  mkdirSync(shots, { recursive: true });
  [host, redis] = await Promise.all([startHost(), startRedis()]);
  redis.cli('EVAL', `for i = 1, ${members}, 1000 do local b = {} for j = i, i + 999 do b[#b + 1] = j b[#b + 1] = 'm' .. j end redis.call('ZADD', KEYS[1], unpack(b)) end`, '1', 'big:zset');
  redis.cli('EVAL', `for i = 1, ${fields} do redis.call('HSET', KEYS[1], 'f' .. i, 'v' .. i) end`, '1', 'big:hash');
});
after(async () => { await host?.stop(); await redis?.stop(); console.log(`screenshots in ${shots}`); });

const shownDetail = (page) => page.locator('.db-tab-body:not([hidden]) [data-testid="key-detail"]');

async function open(page, name) {
  await page.getByTestId('kv-search').fill(name);
  const row = page.getByTestId('key-list').locator('.kv-row[data-row]', { hasText: name });
  await row.click();
  const detail = shownDetail(page);
  await until(() => detail.getByTestId('detail-key').textContent({ timeout: 100 }).catch(() => ''), (t) => t === name);
  await detail.getByTestId('value-lines').waitFor();
  return detail;
}

// Scrolls the value's text to its end until every element is read; answers each status seen
// and the most lines the page drew at once.
async function scrollToEnd(detail) {
  const lines = detail.getByTestId('value-lines');
  const status = detail.getByTestId('value-parts');
  const seen = [];
  let drawn = 0;
  for (let i = 0; i < 400; i++) {
    const text = await status.textContent();
    if (seen.at(-1) !== text) seen.push(text);
    drawn = Math.max(drawn, await lines.locator('.kv-text-line').count());
    if (/^All /.test(text)) break;
    await lines.evaluate((el) => { el.scrollTop = el.scrollHeight; });
    await until(() => status.textContent(), (t) => t !== text, { every: 20 });
  }
  return { seen, drawn };
}

describe('a large collection in the key detail', () => {
  test('a sorted set opens with its first members, reads on as it scrolls and draws only the lines in view', async () => {
    const { page, context, errors } = await openWindow(host, 'Large sets', configOf(redis));
    await page.getByTestId('key-list').waitFor();
    const detail = await open(page, 'big:zset');
    const status = detail.getByTestId('value-parts');
    assert.equal(await status.textContent(), '1,000 of 200,000 elements read; more as you scroll');
    const lines = detail.getByTestId('value-lines').locator('.kv-text-line');
    assert.deepEqual((await lines.allTextContents()).slice(0, 8),
      ['{', '  "type": "zset",', '  "value": [', '    {', '      "key": "m1",', '      "score": "1"', '    },', '    {']);
    assert.equal(await detail.getByTestId('text-cut').count(), 0, 'no one text of the whole value');

    const { seen, drawn } = await scrollToEnd(detail);
    assert.equal(seen.at(-1), 'All 200,000 elements read');
    assert.ok(seen.length > 3, `read in parts: ${seen.join(' | ')}`);
    assert.ok(drawn < 200, `the lines in view only, ${drawn} drawn`);
    // The end of the text: the last member, then the value's closing lines.
    await detail.getByTestId('value-lines').evaluate((el) => { el.scrollTop = el.scrollHeight; });
    await until(() => lines.allTextContents(), (t) => t.at(-1) === '}');
    assert.deepEqual((await lines.allTextContents()).slice(-6), ['    {', '      "key": "m200000",', '      "score": "200000"', '    }', '  ]', '}']);
    // Every member once, in score order: as many lines as the whole value's JSON.
    const height = await detail.getByTestId('value-lines').evaluate((el) => el.firstElementChild.getBoundingClientRect().height);
    assert.equal(height / 18, 3 + members * 4 + 2);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a hash read by the server\'s cursor shows every field once', async () => {
    const { page, context, errors } = await openWindow(host, 'Large hash', configOf(redis));
    await page.getByTestId('key-list').waitFor();
    const detail = await open(page, 'big:hash');
    assert.match(await detail.getByTestId('value-parts').textContent(), /^[\d,]+ of 12,000 elements read; more as you scroll$/);
    await checkedScreenshot(page, { path: join(shots, 'kv-parts-light.png'), theme: 'light' });
    const { seen } = await scrollToEnd(detail);
    assert.equal(seen.at(-1), 'All 12,000 elements read');
    assert.deepEqual(errors, []);
    await context.close();
    const dark = await openWindow(host, 'Large hash dark', configOf(redis), { theme: 'dark' });
    await dark.page.getByTestId('key-list').waitFor();
    await open(dark.page, 'big:hash');
    await checkedScreenshot(dark.page, { path: join(shots, 'kv-parts-dark.png'), theme: 'dark' });
    await dark.context.close();
  });
});
