// Benchmark of a large Redis key opened in the key detail, through the page host in headless
// Chromium on a real Redis: a sorted set of MEMBERS members (default 1,000,000), from the click
// on its key to its first lines drawn, against `redis-cli ZRANGE key 0 999 WITHSCORES` (the
// same first thousand members) and the whole value's `ZRANGE key 0 -1 WITHSCORES` (what the
// detail once waited for); then the page's JS heap after scrolling through 50,000 members
// beside the same members' text in one string. Rounds alternate (half of them with the
// baselines first); each figure is the median of the per-round ratios. Prints the load average
// at its start and end, and exits non-zero when the first lines take more than 500 ms.
//
//   node bench/kvdetail.bench.mjs            (needs build/relwithdebinfo's page host)
import { spawnSync } from 'node:child_process';
import { loadavg } from 'node:os';
import { openWindow, startHost } from '../test/e2e/host.mjs';
import { configOf, startRedis } from '../test/e2e/servers.mjs';

const members = Number(process.env.MEMBERS ?? 1_000_000);
const rounds = Number(process.env.ROUNDS ?? 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');
console.log(`load at start: ${load()}`);

const [host, redis] = await Promise.all([startHost(), startRedis()]);
let failed = false;
try {
  redis.cli('EVAL', `for i = 1, ${members}, 1000 do local b = {} for j = i, math.min(i + 999, ${members}) do b[#b + 1] = j b[#b + 1] = 'member:' .. j end redis.call('ZADD', KEYS[1], unpack(b)) end`, '1', 'big:zset');
  const cli = (...args) => {
    const t0 = performance.now();
    const r = spawnSync('/usr/bin/redis-cli', ['-h', '127.0.0.1', '-p', String(redis.port), ...args], { stdio: ['ignore', 'pipe', 'inherit'], maxBuffer: 1 << 30 });
    if (r.status !== 0) throw new Error('redis-cli failed');
    return performance.now() - t0;
  };
  const { page } = await openWindow(host, 'bench', configOf(redis));
  const row = page.getByTestId('key-list').locator('.kv-row[data-row]', { hasText: 'big:zset' });
  await row.waitFor();
  // From the click on the key to the first lines drawn, in a detail tab opened anew.
  const open = async () => {
    const took = await page.evaluate(() => new Promise((done) => {
      const t0 = performance.now();
      const seen = () => [...document.querySelectorAll('.db-tab-body:not([hidden]) [data-testid="value-lines"] .kv-text-line')].some((l) => l.textContent.includes('"member:1"'));
      const watch = () => (seen() ? requestAnimationFrame(() => done(performance.now() - t0)) : requestAnimationFrame(watch));
      document.querySelector('[data-testid="key-list"] .kv-row[data-row]').click();
      watch();
    }));
    return took;
  };
  const close = async () => {
    await page.evaluate(() => document.querySelectorAll('.db-tab-close, [data-testid="tab-close"]').forEach((b) => b.click()));
    await page.waitForFunction(() => !document.querySelector('[data-testid="key-detail"]'));
  };
  const first = { page: [], part: [], whole: [], partRatio: [], wholeRatio: [] };
  for (let r = 0; r < rounds; r++) {
    let mine;
    let part;
    let whole;
    if (r % 2 === 0) {
      mine = await open();
      part = cli('ZRANGE', 'big:zset', '0', '999', 'WITHSCORES');
      whole = cli('ZRANGE', 'big:zset', '0', '-1', 'WITHSCORES');
    } else {
      part = cli('ZRANGE', 'big:zset', '0', '999', 'WITHSCORES');
      whole = cli('ZRANGE', 'big:zset', '0', '-1', 'WITHSCORES');
      mine = await open();
    }
    if (r < rounds - 1) await close();
    first.page.push(mine);
    first.part.push(part);
    first.whole.push(whole);
    first.partRatio.push(mine / part);
    first.wholeRatio.push(mine / whole);
  }
  const f = (x) => x.toFixed(2);
  console.log(`first lines of a ${members.toLocaleString('en')}-member sorted set: ${median(first.page).toFixed(0)} ms (spread ${Math.min(...first.page).toFixed(0)}-${Math.max(...first.page).toFixed(0)}); ` +
    `redis-cli first 1,000 ${median(first.part).toFixed(0)} ms (${f(median(first.partRatio))}x), whole value ${median(first.whole).toFixed(0)} ms (${f(median(first.wholeRatio))}x)`);

  // Memory: the page's heap after scrolling through 50,000 members, beside their text.
  const heap = await page.evaluate(async () => {
    const el = document.querySelector('.db-tab-body:not([hidden]) [data-testid="value-lines"]');
    const status = () => document.querySelector('.db-tab-body:not([hidden]) [data-testid="value-parts"]').textContent;
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    while (!/^(50,|5\d,|[6-9]\d,)\d{3} of/.test(status())) { el.scrollTop = el.scrollHeight; await frame(); }
    const used = performance.memory?.usedJSHeapSize ?? null;
    const text = [...el.querySelectorAll('.kv-text-line')].length;
    return { used, status: status(), drawn: text };
  });
  const shownText = JSON.stringify(Array.from({ length: 50_000 }, (_, i) => ({ key: `member:${i + 1}`, score: String(i + 1) })), null, 2).length * 2;
  console.log(`after scrolling to ${heap.status.split(' of')[0]} members: ${heap.drawn} lines drawn; JS heap ${heap.used === null ? 'not reported' : `${(heap.used / 1e6).toFixed(1)} MB`}, the shown members' text ${(shownText / 1e6).toFixed(1)} MB as UTF-16`);
  const ok = median(first.page) <= 500;
  console.log(`first_ok=${ok ? 1 : 0} (bound 500 ms)`);
  failed = !ok;
} finally {
  await host.stop();
  await redis.stop();
  console.log(`load at end: ${load()}`);
}
process.exit(failed ? 1 : 0);
