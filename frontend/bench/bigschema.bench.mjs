// Benchmark of a big schema as the user meets it: a PostgreSQL database of 30,000 tables in 50
// schemas (TESSALUNE_BENCH_TABLES and TESSALUNE_BENCH_SCHEMAS change that), opened in a database
// window through the page host.
// - Quick search: from Ctrl+P until the tables are listed, and then `t599` typed one key at a
//   time, each key timed from the key to the rows of that text drawn (the dialog's own 200 ms
//   search delay is part of that time and is subtracted for the ratio); the longest frame of each.
//   Baseline, in the same rounds: psql listing the same names, and psql's LIKE query for each
//   prefix typed.
// - Completion: the page's catalogue code reading the completion items over the page host's
//   calls (what the first completion list waits for), beside psql reading the same names.
// Rounds alternate the page and its baseline; the figures are medians of per-round ratios. The
// load average is printed at the start and the end.
//
//   TESSALUNE_PAGE_HOST=... node bench/bigschema.bench.mjs
import { execFileSync } from 'node:child_process';
import { loadavg } from 'node:os';
import { openWindow, startHost } from '../test/e2e/host.mjs';
import { hostPort, loadPageModules } from '../test/e2e/modules.mjs';
import { configOf, startPostgres } from '../test/e2e/servers.mjs';

const tables = Number(process.env.TESSALUNE_BENCH_TABLES ?? 30000);
const schemas = Number(process.env.TESSALUNE_BENCH_SCHEMAS ?? 50);
const rounds = Number(process.env.TESSALUNE_BENCH_ROUNDS ?? 5);
const searchDelay = 200; // the dialog applies the search this long after the last key
const typed = 't599';
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const load = () => loadavg().map((l) => l.toFixed(1)).join(' ');
const timed = (run) => { const t = performance.now(); run(); return performance.now() - t; };

console.log(`load average at start: ${load()}`);
const [host, pg] = await Promise.all([startHost(), startPostgres()]);
try {
  const perSchema = Math.ceil(tables / schemas);
  // One transaction a schema: one for all of them runs out of lock slots.
  const made = timed(() => {
    for (let s = 1; s <= schemas; s++) {
      pg.sql(`CREATE SCHEMA s${s}; DO $$ BEGIN FOR t IN 1..${perSchema} LOOP
        EXECUTE format('CREATE TABLE s${s}.t%s (id integer PRIMARY KEY, name text, amount numeric, created timestamptz, note text)', t);
      END LOOP; END $$;`);
    }
  });
  console.log(`${schemas * perSchema} tables in ${schemas} schemas made in ${(made / 1000).toFixed(1)} s`);
  const psql = (sql) => timed(() => pg.sql(sql));
  const { page, context } = await openWindow(host, 'Warehouse', configOf(pg));

  // One round of the page: the dialog opened and the text typed, timed by the page itself.
  const pageRound = () => page.evaluate(async ({ typed, least }) => {
    const gaps = [];
    let last = performance.now();
    let running = true;
    const loop = (t) => { gaps.push(t - last); last = t; if (running) requestAnimationFrame(loop); };
    requestAnimationFrame(loop);
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const drawn = async (ready) => { while (!ready()) await frame(); await frame(); return performance.now(); };
    const list = () => document.querySelector('[data-testid="quick-search"] [role="listbox"]');
    const worst = (from) => Math.max(0, ...gaps.slice(from));

    let t0 = performance.now();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'p', ctrlKey: true, bubbles: true }));
    const opened = await drawn(() => Number(list()?.querySelector('[role="option"]')?.getAttribute('aria-setsize') ?? 0) > least);
    const openMs = opened - t0;
    const openFrame = worst(0);
    const mark = gaps.length;
    const input = document.querySelector('[data-testid="quick-search"] input');
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    const keys = [];
    for (let i = 1; i <= typed.length; i++) {
      const text = typed.slice(0, i);
      t0 = performance.now();
      setter.call(input, text);
      input.dispatchEvent(new Event('input', { bubbles: true }));
      keys.push(await drawn(() => list()?.dataset.search === text) - t0);
    }
    running = false;
    return { openMs, openFrame, keys, typeFrame: worst(mark) };
  }, { typed, least: tables });

  const close = async () => {
    await page.keyboard.press('Escape');
    await page.getByTestId('quick-search').waitFor({ state: 'detached' });
  };
  const names = "SELECT table_schema || '.' || table_name FROM information_schema.tables";
  const like = (text) => `${names} WHERE table_schema || '.' || table_name LIKE '%${[...text].join('%')}%'`;
  // The catalogue's completion read, fresh each round, over the calls a window makes.
  const m = await loadPageModules();
  const d = new m.Dialect(hostPort(host, 'bench-completion', m.decodeBinary));
  await d.connect(configOf(pg));
  const completionRead = async () => {
    const c = new m.Catalogue(() => d.kind, (sql) => d.select(sql));
    const t0 = performance.now();
    const n = (await c.completion()).length;
    return { ms: performance.now() - t0, n };
  };
  const namesAll = "SELECT 'schema', nspname FROM pg_namespace UNION ALL SELECT 'table', table_name FROM information_schema.tables"
    + " UNION ALL SELECT 'index', indexname FROM pg_indexes UNION ALL SELECT DISTINCT 'column', column_name FROM information_schema.columns";
  const open = [], type = [], key = [], frames = [], complete = [];
  for (let r = 0; r < rounds; r++) {
    const p = await pageRound();
    await close();
    const base = { list: psql(names), likes: [...typed].map((_, i) => psql(like(typed.slice(0, i + 1)))) };
    const pageTyping = p.keys.reduce((a, b) => a + b, 0);
    const pageOwn = p.keys.reduce((a, b) => a + Math.max(0, b - searchDelay), 0);
    const baseTyping = base.likes.reduce((a, b) => a + b, 0);
    open.push(p.openMs / base.list);
    type.push(pageOwn / baseTyping);
    key.push(Math.max(...p.keys.map((k) => k - searchDelay)));
    frames.push(Math.max(p.openFrame, p.typeFrame));
    console.log(`round ${r + 1}: open ${p.openMs.toFixed(0)} ms (psql list ${base.list.toFixed(0)} ms, longest frame ${p.openFrame.toFixed(0)} ms);`
      + ` typing ${pageTyping.toFixed(0)} ms with the delay, ${pageOwn.toFixed(0)} ms without (psql LIKE ${baseTyping.toFixed(0)} ms),`
      + ` keys ${p.keys.map((k) => k.toFixed(0)).join('/')} ms, longest frame ${p.typeFrame.toFixed(0)} ms`);
    const c = await completionRead();
    const b = psql(namesAll);
    complete.push(c.ms / b);
    console.log(`  completion read ${c.ms.toFixed(0)} ms for ${c.n} items (psql reading the names ${b.toFixed(0)} ms)`);
  }
  // The page's memory with the catalogue loaded: the JS heap after a garbage collection, before
  // and after the first completion list of a new query over the whole database.
  const cdp = await context.newCDPSession(page);
  const heap = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    const { metrics } = await cdp.send('Performance.getMetrics');
    return metrics.find((x) => x.name === 'JSHeapUsedSize').value / 2 ** 20;
  };
  await cdp.send('Performance.enable');
  const before = await heap();
  await page.keyboard.press('Control+p');
  await page.getByTestId('quick-search').getByPlaceholder('Search...').fill('New Query');
  await page.getByTestId('quick-search').locator('[role="listbox"][data-search="New Query"]').waitFor();
  await page.keyboard.press('Enter');
  const editor = page.locator('.db-tab-body:not([hidden]) .cm-content');
  await editor.waitFor();
  await editor.click();
  // From the word typed in the new query's editor until its list is drawn (names that arrive
  // after the last key open the list where the user is typing).
  const t0 = performance.now();
  await page.keyboard.type('SELECT amo');
  await page.locator('.cm-tooltip-autocomplete .cm-completionLabel', { hasText: /^amount$/ }).first().waitFor({ timeout: 120000 })
    .catch(async (e) => { await page.screenshot({ path: '/tmp/bigschema-bench-completion.png' }); throw e; });
  const firstList = performance.now() - t0;
  const after = await heap();
  console.log(`first completion list in a new query: ${firstList.toFixed(0)} ms after typing; JS heap ${before.toFixed(0)} MB before, ${after.toFixed(0)} MB with it (+${(after - before).toFixed(0)} MB)`);
  console.log(`quick search open / psql list: median ratio ${median(open).toFixed(2)}`);
  console.log(`quick search typing "${typed}" less the search delay / psql LIKE per key: median ratio ${median(type).toFixed(2)}`);
  console.log(`slowest key less the search delay: median ${median(key).toFixed(0)} ms (target: a frame or two); longest frame: median ${median(frames).toFixed(0)} ms`);
  if (complete.length) console.log(`completion read / psql names once: median ratio ${median(complete).toFixed(2)}`);
  await context.close();
} finally {
  await host.stop();
  await pg.stop();
  console.log(`load average at end: ${load()}`);
}
