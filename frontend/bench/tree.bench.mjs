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
import { typingFrames } from './typing.mjs';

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

  // Each pause is past the filter's delay.
  const frames = (text) => typingFrames(page, '[data-testid="tree-filter"]', 360, text);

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
