// Benchmark of the schema diagram: a SQLite file of 300 tables with foreign keys, shaped as
// schemas usually are (30 central tables; each other table references one of them, every fourth
// a second one), opened in the Schema Manager through the page host.
// - Layout alone (in a fresh headless Chromium page each time, since the first layout of a page
//   is what opening the tab costs): the diagram's layered layout of the 300 tables beside the
//   layout library alone, with its own default settings, on the same nodes and edges.
// - Opening (budget 2 s): from choosing "Schema Manager" until the laid-out tables are drawn,
//   beside the same steps for a file of 10 tables in the same run (what opening the tab costs
//   anyway); the page's own time for the layout is printed too.
// - Panning (budget 60 frames per second): the view dragged down the 300 tables at zoom 1, so
//   tables come into view all the time, and again zoomed out to a third, frames timed by the page
//   itself, beside the same page left idle.
//
//   TESSALUNE_PAGE_HOST=... node bench/diagram.bench.mjs
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage, startHost } from '../test/e2e/host.mjs';
import { servePage } from './served.mjs';

const dir = mkdtempSync(join(tmpdir(), 'tessalune-diagram-bench-'));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const load = () => loadavg().map((l) => l.toFixed(1)).join(' ');

function makeSchema(count) {
  const path = join(dir, `tables-${count}.db`);
  let sql = 'BEGIN;\n';
  for (let i = 0; i < count; i++) {
    const hubs = Math.max(1, Math.floor(count / 10));
    const refs = [];
    if (i >= hubs) refs.push(`a_id INTEGER REFERENCES t${i % hubs} (id)`);
    if (i >= hubs && i % 4 === 0) refs.push(`b_id INTEGER REFERENCES t${(i * 7) % hubs} (id)`);
    sql += `CREATE TABLE t${i} (id INTEGER PRIMARY KEY, name TEXT NOT NULL, note TEXT DEFAULT '', amount REAL${refs.map((r) => `, ${r}`).join('')});\n`;
    if (i % 4 === 0) sql += `CREATE INDEX t${i}_name ON t${i} (name);\n`;
  }
  execFileSync('/usr/bin/sqlite3', [path], { input: `${sql}COMMIT;\n` });
  return path;
}

// Frame gaps while `work` runs, timed by the page's animation frames.
async function frames(page, work) {
  await page.evaluate(() => {
    const w = window;
    w.__gaps = [];
    let last = performance.now();
    w.__running = true;
    const loop = (t) => { w.__gaps.push(t - last); last = t; if (w.__running) requestAnimationFrame(loop); };
    requestAnimationFrame(loop);
  });
  await work();
  return page.evaluate(() => {
    const w = window;
    w.__running = false;
    const gaps = w.__gaps.slice(1).sort((a, b) => a - b);
    return { p95: gaps[Math.floor(gaps.length * 0.95)], max: gaps[gaps.length - 1], fps: 1000 / (gaps.reduce((s, g) => s + g, 0) / gaps.length), frames: gaps.length };
  });
}
const framesText = (f) => `p95 ${f.p95.toFixed(1)} ms, worst ${f.max.toFixed(1)} ms, ${f.fps.toFixed(0)} frames/s over ${f.frames} frames`;

// The layout page (bench/diagram), built and served on loopback.
const served = await servePage('diagram');

console.log(`machine load (1, 5, 15 min): ${load()}`);
const host = await startHost();
try {
  const alone = { diagram: [], library: [] };
  for (let round = 0; round < 5; round++) {
    for (const what of ['diagram', 'library']) {
      const context = await host.browser.newContext();
      const page = await context.newPage();
      await page.goto(served.url);
      await page.waitForFunction(() => 'bench' in window);
      alone[what].push(await page.evaluate(([w]) => window.bench[w](300), [what]));
      await context.close();
    }
  }
  console.log(`layout of 300 tables in a fresh page: median ${median(alone.diagram).toFixed(0)} ms (${alone.diagram.map((m) => m.toFixed(0)).join(', ')})`);
  console.log(`  baseline, the layout library alone with its defaults on the same graph: median ${median(alone.library).toFixed(0)} ms; ratio ${(median(alone.diagram) / median(alone.library)).toFixed(2)}`);

  const open = async (count) => {
    const path = makeSchema(count);
    const config = { type: 'SQLite', options: { path, readonly: false, initial: null } };
    const name = `Tables ${count}`;
    const cid = await host.call('create_connection', { name, config });
    await host.call('new_database_window', { connection: { cid, name, config }, closeConnectionsWindow: false, reopenIfExists: false });
    const { page, context } = await openPage(host, { page: 'database', label: cid });
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.locator('.tree-count', { hasText: String(count) }).waitFor({ timeout: 60000 });
    await page.getByTestId('schema-tree').getByRole('button', { name: 'Menu' }).click();
    const started = Date.now();
    await page.getByRole('menuitem', { name: 'Schema Manager' }).click();
    // Laid out and drawn: the tables in view stand at their places, painted.
    await page.locator(`[data-testid="schema-diagram"][data-nodes="${count}"] .react-flow__node`).first().waitFor({ timeout: 60000 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const ms = Date.now() - started;
    const layoutMs = Number(await page.getByTestId('schema-diagram').getAttribute('data-layout-ms'));
    return { page, context, ms, layoutMs };
  };

  const small = await open(10);
  await small.context.close();
  const big = await open(300);
  console.log(`opening the diagram of 10 tables: ${small.ms} ms (layout ${small.layoutMs.toFixed(1)} ms)`);
  console.log(`opening the diagram of 300 tables: ${big.ms} ms (layout ${big.layoutMs.toFixed(1)} ms); budget 2000 ms`);
  console.log(`  ratio of 300 tables to 10 tables: ${(big.ms / small.ms).toFixed(2)}`);

  const { page } = big;
  const pane = await page.locator('.dg-canvas .react-flow__pane').boundingBox();
  const drag = async (rounds) => {
    for (let round = 0; round < rounds; round++) {
      await page.mouse.move(pane.x + pane.width / 2, pane.y + pane.height - 40);
      await page.mouse.down();
      await page.mouse.move(pane.x + pane.width / 2, pane.y + 40, { steps: 60 });
      await page.mouse.up();
    }
  };
  const drawn = () => page.locator('.react-flow__node').count();
  const idle = await frames(page, () => page.waitForTimeout(1500));
  const panned = await frames(page, () => drag(4));
  const inView = await drawn();
  for (let i = 0; i < 6; i++) await page.getByRole('button', { name: 'Zoom Out' }).click();
  await page.waitForTimeout(300);
  const zoomedOut = await frames(page, () => drag(4));
  const inViewOut = await drawn();
  console.log(`idle page: ${framesText(idle)}`);
  console.log(`panning down 300 tables at zoom 1 (${inView} drawn at the end): ${framesText(panned)}; budget 60 frames/s`);
  console.log(`  ratio of the panning p95 frame to the idle p95 frame: ${(panned.p95 / idle.p95).toFixed(2)}`);
  console.log(`panning zoomed out to a third (${inViewOut} drawn at the end): ${framesText(zoomedOut)}`);
  console.log(`  ratio of the panning p95 frame to the idle p95 frame: ${(zoomedOut.p95 / idle.p95).toFixed(2)}`);
  await big.context.close();
  console.log(`machine load (1, 5, 15 min) at the end: ${load()}`);
} finally {
  await host.stop();
  served.close();
  rmSync(dir, { recursive: true, force: true });
}
