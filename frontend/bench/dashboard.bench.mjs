// Benchmark of the dashboard in headless Chromium: six widgets (two composed charts, two pie
// charts, two tables) over query answers of 10,000 rows each.
// - opening: from drawing the dashboard until every widget shows its result (budget 1 s);
// - dragging a chart and resizing another, a step every frame: the frame gaps' p95 against the
//   same page left idle in the same run (budget: the idle p95 plus 16.7 ms, one frame a change).
//
//   node bench/dashboard.bench.mjs
import { loadavg } from 'node:os';
import { chromium } from 'playwright-core';
import { servePage } from './served.mjs';

const served = await servePage('dashboard', { define: { __APP_VERSION__: '"bench"' } });
const url = served.url;

const stats = (gaps) => {
  const s = [...gaps].sort((a, b) => a - b);
  return { n: s.length, p95: s[Math.floor(s.length * 0.95)], max: s[s.length - 1], mean: s.reduce((a, b) => a + b, 0) / s.length };
};
const frameBudget = 16.7; // ms: one frame at 60 frames a second

const browser = await chromium.launch({ executablePath: process.env.TESSALUNE_CHROMIUM ?? '/usr/bin/chromium-headless-shell', headless: true,
  args: ['--no-sandbox', '--no-first-run', '--disable-dev-shm-usage'] });
browser.on('disconnected', () => console.error('the browser went away'));
let failed = false;
// The machine is shared: its load is told beside the figures.
const load = () => loadavg().map((l) => l.toFixed(1)).join(' ');
const loadBefore = load();
try {
  const opens = [];
  for (let i = 0; i < 3; i++) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    page.on('pageerror', (e) => { console.error(e); failed = true; });
    page.on('crash', () => console.error('the page crashed'));
    page.on('console', (m) => { if (m.type() === 'error') console.error(m.text()); });
    await page.goto(`${url}${process.env.ONLY ? `?only=${process.env.ONLY}` : ''}`);
    await page.waitForFunction(() => 'bench' in window);
    opens.push(await page.evaluate(() => window.bench.open()));
    if (i < 2) { await page.close(); continue; }

    const idle = stats(await page.evaluate(() => window.bench.idle(3000)));
    const drag = stats(await page.evaluate(() => window.bench.drag(3000)));
    await page.locator('.react-flow__node[data-id="w3"] .dash-widget-header').click({ position: { x: 12, y: 12 } });
    await page.locator('.react-flow__node[data-id="w3"] .react-flow__resize-control.handle.bottom.right').waitFor();
    const resize = stats(await page.evaluate(() => window.bench.resize(3000)));
    const budget = idle.p95 + frameBudget;
    opens.sort((a, b) => a - b);
    console.log(`load average ${loadBefore} before, ${load()} after`);
    console.log(`open 6 widgets x 10,000 rows: median ${opens[1].toFixed(0)} ms, best ${opens[0].toFixed(0)} ms, worst ${opens[2].toFixed(0)} ms (budget 1000 ms)`);
    console.log(`idle page: p95 frame ${idle.p95.toFixed(1)} ms, worst ${idle.max.toFixed(1)} ms over ${idle.n} frames`);
    console.log(`drag a chart: p95 frame ${drag.p95.toFixed(1)} ms, worst ${drag.max.toFixed(1)} ms over ${drag.n} frames (budget ${budget.toFixed(1)} ms)`);
    console.log(`resize a chart: p95 frame ${resize.p95.toFixed(1)} ms, worst ${resize.max.toFixed(1)} ms over ${resize.n} frames (budget ${budget.toFixed(1)} ms)`);
    if (opens[1] > 1000 || drag.p95 > budget || resize.p95 > budget) failed = true;
    const moved = await page.evaluate(() => window.bench.boxes());
    if (!moved.some((b) => b.id === 'w0' && b.transform !== 'translate(0px, 0px)')) { console.error('the drag moved nothing'); failed = true; }
    if (!moved.some((b) => b.id === 'w3' && b.width !== '396px')) { console.error('the resize changed nothing'); failed = true; }
  }
} finally {
  await browser.close();
  served.close();
}
console.log(failed ? 'over budget' : 'within budget');
process.exitCode = failed ? 1 : 0;
