// Benchmark of the schema tree: a SQLite file of 10,000 tables, a filter typed one key at a
// time. Each keystroke is followed by a wait past the filter's delay, so every keystroke brings
// a full fuzzy filter and redraw of the list. Frames are timed by the page itself and compared
// with frames of the same page while idle, in the same run; the budget is 16 ms a keystroke.
//
//   TESSALUNE_PAGE_HOST=... node bench/tree.bench.mjs
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage, startHost } from '../test/e2e/host.mjs';

const count = 10_000;
const words = ['orders', 'billing', 'warehouse', 'staging', 'replica', 'analytics', 'cache', 'reports'];
const dir = mkdtempSync(join(tmpdir(), 'tessalune-tree-bench-'));
const path = join(dir, 'tables.db');
let sql = 'BEGIN;\n';
for (let i = 0; i < count; i++) sql += `CREATE TABLE "${words[i % 8]}_${words[(i * 7) % 8]}_${i}" (id INTEGER PRIMARY KEY);\n`;
execFileSync('/usr/bin/sqlite3', [path], { input: `${sql}COMMIT;\n` });

const host = await startHost();
try {
  const config = { type: 'SQLite', options: { path, readonly: false, initial: null } };
  const cid = await host.call('create_connection', { name: 'Tables', config });
  await host.call('new_database_window', { connection: { cid, name: 'Tables', config }, closeConnectionsWindow: false, reopenIfExists: false });
  const { page, context } = await openPage(host, { page: 'database', label: cid });
  await page.locator('.tree-count', { hasText: String(count) }).waitFor({ timeout: 60000 });

  const frames = (typing) => page.evaluate(async (text) => {
    const input = document.querySelector('[data-testid="tree-filter"]');
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    const gaps = [];
    let last = performance.now();
    let running = true;
    const loop = (t) => { gaps.push(t - last); last = t; if (running) requestAnimationFrame(loop); };
    requestAnimationFrame(loop);
    const steps = text.length > 0 ? text.length : 10;
    for (let i = 1; i <= steps; i++) {
      if (text) {
        setter.call(input, text.slice(0, i));
        input.dispatchEvent(new Event('input', { bubbles: true }));
      }
      await new Promise((r) => setTimeout(r, 360)); // past the filter's delay
    }
    running = false;
    gaps.sort((a, b) => a - b);
    return { p95: gaps[Math.floor(gaps.length * 0.95)], max: gaps[gaps.length - 1] };
  }, typing);

  const idle = await frames('');
  const typed = await frames('warestg9');
  console.log(`idle frames: p95 ${idle.p95.toFixed(1)} ms, max ${idle.max.toFixed(1)} ms`);
  console.log(`filtering ${count} tables: p95 ${typed.p95.toFixed(1)} ms, max ${typed.max.toFixed(1)} ms`);
  console.log(`ratio of the worst frame to the idle worst frame: ${(typed.max / idle.max).toFixed(2)} (budget 16 ms a keystroke)`);
  await context.close();
} finally {
  await host.stop();
  rmSync(dir, { recursive: true, force: true });
}
