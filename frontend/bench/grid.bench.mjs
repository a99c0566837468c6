// Benchmarks of the result grid in headless Chromium, against baselines of the same run:
// - decoding a 100,000 x 20 sql_query answer in the page's worker (budget 150 ms): from handing
//   the bytes over until the page holds the rows as the grid reads them (column blocks), beside
//   JSON.parse of the same rows as JSON text; and apart from it, reading every cell once;
// - scrolling a 1,000,000 x 20 result (column blocks, as a decoded answer) by hundreds of rows a
//   frame (budget 55 frames per second), beside the same page left idle.
// The browser runs with its collector exposed, so the page collects the garbage of making the
// inputs before each timed part instead of inside it.
//
//   node bench/grid.bench.mjs
import { chromium } from 'playwright-core';
import { servePage } from './served.mjs';

const served = await servePage('grid');
const url = served.url;

const browser = await chromium.launch({ executablePath: process.env.TESSALUNE_CHROMIUM ?? '/usr/bin/chromium-headless-shell', headless: true,
  args: ['--no-sandbox', '--disable-gpu-vsync', '--no-first-run', '--js-flags=--expose-gc'] });
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(url);
  await page.waitForFunction(() => 'bench' in window);

  const d = await page.evaluate(() => window.bench.decode(100_000, 20));
  console.log(`decode 100,000 x 20 (${(d.size / 1e6).toFixed(1)} MB) in the worker: median ${d.median.toFixed(1)} ms, best ${d.best.toFixed(1)} ms, worst ${d.worst.toFixed(1)} ms (budget 150 ms)`);
  console.log(`  of which reading the bytes into column blocks ${d.read.toFixed(1)} ms (median, on the page's thread)`);
  console.log(`  baseline JSON.parse of the same rows: ${d.baseline.toFixed(1)} ms; ratio ${(d.median / d.baseline).toFixed(2)}`);
  console.log(`  then reading every cell once through cell() on the page: ${d.cells.toFixed(1)} ms (not part of the decode)`);

  await page.evaluate(() => window.bench.mountGrid(1_000_000, 20));
  const stats = (gaps) => {
    const s = [...gaps].sort((a, b) => a - b);
    const mean = s.reduce((a, b) => a + b, 0) / s.length;
    return { fps: 1000 / mean, p95: s[Math.floor(s.length * 0.95)], max: s[s.length - 1] };
  };
  const idle = stats(await page.evaluate(() => window.bench.scroll(3000, false)));
  const moving = stats(await page.evaluate(() => window.bench.scroll(5000, true)));
  console.log(`scroll 1,000,000 x 20: ${moving.fps.toFixed(1)} frames/s, p95 frame ${moving.p95.toFixed(1)} ms, worst ${moving.max.toFixed(1)} ms (budget 55 frames/s)`);
  console.log(`  baseline idle page: ${idle.fps.toFixed(1)} frames/s; ratio ${(moving.fps / idle.fps).toFixed(2)}`);
} finally {
  await browser.close();
  served.close();
}
