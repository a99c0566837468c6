// Benchmark of the key browser in headless Chromium over a scripted native side of 1,000,000
// keys read 1,000 a page, against baselines of the same run:
// - reading pages: the time of a page read at the end (1,000,000 keys held) beside one of the
//   first pages, so a longer listing must not make the page slower;
// - memory: rows and elements in the document after the first pages and after all of them (the
//   rows out of view are not drawn), and the heap the listing holds beside the same key texts in
//   one plain array;
// - scrolling the million keys far every frame beside the idle page;
// - a search typed over the loaded keys, one key at a time, beside the page left idle (budget
//   16 ms a frame), and then applying it: the million keys dropped for the search's first page.
//
//   node bench/kv.bench.mjs
import { chromium } from 'playwright-core';
import { servePage } from './served.mjs';
import { typingFrames } from './typing.mjs';

const keys = 1_000_000;
const pageSize = 1000;
const served = await servePage('kv');

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const stats = (gaps) => {
  const s = [...gaps].sort((a, b) => a - b);
  const mean = s.reduce((a, b) => a + b, 0) / s.length;
  return { fps: 1000 / mean, p95: s[Math.floor(s.length * 0.95)], max: s[s.length - 1] };
};
const mb = (n) => `${(n / 1e6).toFixed(1)} MB`;

const browser = await chromium.launch({ executablePath: process.env.TESSALUNE_CHROMIUM ?? '/usr/bin/chromium-headless-shell', headless: true,
  args: ['--no-sandbox', '--disable-gpu-vsync', '--no-first-run', '--js-flags=--expose-gc', '--enable-precise-memory-info'] });
try {
  const page = await browser.newPage({ viewport: { width: 1000, height: 800 } });
  await page.goto(served.url);
  await page.waitForFunction(() => 'bench' in window);
  const baseline = await page.evaluate((n) => window.bench.baselineHeap(n), keys);
  await page.evaluate(() => window.bench.dropBaseline());

  await page.evaluate(([n, size]) => window.bench.mount(n, size), [keys, pageSize]);
  const firstPages = await page.evaluate(() => window.bench.readPages(9));
  const early = await page.evaluate(() => window.bench.sample());
  const pages = keys / pageSize;
  const middle = await page.evaluate((n) => window.bench.readPages(n), pages - 20);
  const lastPages = await page.evaluate(() => window.bench.readPages(20));
  await page.evaluate(() => window.bench.scrollToEnd());
  const late = await page.evaluate(() => window.bench.sample());
  void middle;
  console.log(`page read and drawn, ${pageSize} keys a page: first pages median ${median(firstPages).toFixed(1)} ms, with ${late.keys.toLocaleString('en')} keys held median ${median(lastPages).toFixed(1)} ms; ratio ${(median(lastPages) / median(firstPages)).toFixed(2)}`);
  console.log(`rows drawn: ${early.rows} at ${early.keys.toLocaleString('en')} keys, ${late.rows} at ${late.keys.toLocaleString('en')} keys; document elements ${early.elements} and ${late.elements}`);
  console.log(`heap: ${mb(early.heap)} at ${early.keys.toLocaleString('en')} keys, ${mb(late.heap)} at ${late.keys.toLocaleString('en')} keys: ${((late.heap - early.heap) / (late.keys - early.keys)).toFixed(1)} bytes a key`);
  console.log(`  baseline: the same ${keys.toLocaleString('en')} key texts in one plain array take ${mb(baseline)} (${(baseline / keys).toFixed(1)} bytes a key); ratio ${((late.heap - early.heap) / (late.keys - early.keys) / (baseline / keys)).toFixed(2)}`);

  const stillIdle = stats(await page.evaluate(() => window.bench.scroll(3000, false)));
  const moving = stats(await page.evaluate(() => window.bench.scroll(3000, true)));
  console.log(`scrolling ${late.keys.toLocaleString('en')} keys far every frame: ${moving.fps.toFixed(1)} frames/s, p95 ${moving.p95.toFixed(1)} ms, worst ${moving.max.toFixed(1)} ms`);
  console.log(`  baseline idle page: ${stillIdle.fps.toFixed(1)} frames/s; ratio ${(moving.fps / stillIdle.fps).toFixed(2)}`);

  const idle = await typingFrames(page, '[data-testid="kv-search"]', 260, '');
  const typed = await typingFrames(page, '[data-testid="kv-search"]', 260, 'user:42*');
  console.log(`typing a search over ${late.keys.toLocaleString('en')} loaded keys: p95 frame ${typed.p95.toFixed(1)} ms, worst ${typed.max.toFixed(1)} ms (budget 16 ms)`);
  console.log(`  baseline idle page: p95 ${idle.p95.toFixed(1)} ms, worst ${idle.max.toFixed(1)} ms; ratio of the worst frames ${(typed.max / idle.max).toFixed(2)}`);

  const apply = await page.evaluate(() => window.bench.applySearch('user:42*'));
  const after = await page.evaluate(() => window.bench.sample());
  console.log(`applying the search: the million keys dropped and the first page drawn in ${apply.toFixed(1)} ms; heap then ${mb(after.heap)}, back from ${mb(late.heap)}`);
} finally {
  await browser.close();
  served.close();
}
