// Benchmark of a page's calls through the page host in headless Chromium, on the path the
// pages take (the frames the runtime writes, from inside the page):
// - one call that does nothing (get_connections_search), on the page's call socket against the
//   same call as a request of its own, the way every call went before the socket;
// - the key list of a real Redis of KEYS keys (default 1,000,000), read to its end with kv_keys
//   a page of 100 after another from the database window's page, against `redis-cli --scan`
//   over the same keys (Debian's 7.0 client has no --count: it walks SCAN's default of 10 a
//   step, the client a user would compare with).
// - the same key list as the user sees it: from Refresh in the key browser to every key listed
//   and its count drawn, the list reading on page after page through the page's own store with
//   its own down-arrow handler (the button after the last key), against `redis-cli --scan`.
// Rounds alternate (half of them with the baseline first); each figure is the median of the
// per-round ratios. Prints the load average at the start and at the end, and exits non-zero
// when a bound it states is missed: a call on the socket at most 0.5 ms, and the key list, by
// the calls and as the user sees it, at most 0.8x the command-line client.
//
//   node bench/calls.bench.mjs            (needs build/relwithdebinfo's page host)
import { execFileSync, spawnSync } from 'node:child_process';
import { loadavg } from 'node:os';
import { openWindow, startHost } from '../test/e2e/host.mjs';
import { configOf, startRedis } from '../test/e2e/servers.mjs';

const keys = Number(process.env.KEYS ?? 1_000_000);
const rounds = Number(process.env.ROUNDS ?? 6);
const calls = 2000;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');
console.log(`load at start: ${load()}`);

const [host, redis] = await Promise.all([startHost(), startRedis()]);
let failed = false;
try {
  // The keys, written through the client's pipe in batches of 1,000.
  const lines = [];
  for (let i = 0; i < keys; i += 1000) {
    const args = ['MSET'];
    for (let j = i; j < Math.min(keys, i + 1000); j++) args.push(`key:${j}`, String(j));
    lines.push(`*${args.length}\r\n${args.map((a) => `$${Buffer.byteLength(a)}\r\n${a}\r\n`).join('')}`);
  }
  execFileSync('/usr/bin/redis-cli', ['-h', '127.0.0.1', '-p', String(redis.port), '--pipe'], { input: lines.join(''), stdio: ['pipe', 'ignore', 'inherit'], maxBuffer: 1 << 30 });

  const { page } = await openWindow(host, 'bench', configOf(redis));
  await page.getByTestId('key-list').waitFor();
  const label = new URL(page.url()).searchParams.get('label');

  // The page's two ways to call, as the runtime makes them.
  await page.evaluate((label) => {
    const socket = new WebSocket(`ws://${location.host}/ipc?label=${encodeURIComponent(label)}`);
    socket.binaryType = 'arraybuffer';
    const waiting = new Map();
    let next = 1;
    socket.onmessage = (e) => {
      const bytes = new Uint8Array(e.data);
      const line = bytes.indexOf(10);
      const head = new TextDecoder().decode(bytes.subarray(0, line));
      const id = Number(head.slice(0, head.indexOf(' ')));
      waiting.get(id)(new Response(bytes.subarray(line + 1)).text());
      waiting.delete(id);
    };
    window.benchOpen = new Promise((ok) => { socket.onopen = ok; });
    window.benchCall = {
      socket: (command, args) => new Promise((ok) => { const id = next++; waiting.set(id, ok); socket.send(`${id} ${encodeURIComponent(command)}\n${JSON.stringify(args)}`); }).then((t) => JSON.parse(t)),
      request: (command, args) => fetch(`/ipc/${encodeURIComponent(command)}`, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Window-Label': label }, body: JSON.stringify(args) }).then((r) => r.json()),
    };
    window.benchNoop = async (way, n) => {
      const call = window.benchCall[way];
      const t0 = performance.now();
      for (let i = 0; i < n; i++) await call('get_connections_search', {});
      return (performance.now() - t0) / n;
    };
    window.benchKeys = async (way) => {
      const call = window.benchCall[way];
      const [ns] = await call('kv_namespaces', {});
      const t0 = performance.now();
      let cursor = null;
      let n = 0;
      do {
        const page = await call('kv_keys', { namespace: ns.id, cursor, search: null });
        n += page.keys.length;
        cursor = page.cursor;
      } while (cursor !== null);
      return { ms: performance.now() - t0, n };
    };
    // Refresh, then the list's own down arrow after each page until every key is listed and
    // the count shows them all. The arrow's handler is the key browser's own (it reads the next
    // page through the window's store, or does nothing while a page is read); it is taken from
    // the button once, as the list scrolled to its end shows it.
    window.benchShown = async (total) => {
      const count = () => document.querySelector('[data-testid="kv-count"]').textContent;
      const yieldTask = () => new Promise((r) => { const c = new MessageChannel(); c.port1.onmessage = () => r(); c.port2.postMessage(0); });
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      const all = new Intl.NumberFormat('en').format(total);
      const t0 = performance.now();
      const before = document.querySelector('[data-testid="key-list"]');
      document.querySelector('.kv-bar button[aria-label="Refresh"]').click();
      // Refresh draws the list anew once its first page is read.
      const shown = () => { const l = document.querySelector('[data-testid="key-list"]'); return l !== before && l !== null && /^[\d,]+ of /.test(count()); };
      while (!shown()) await frame();
      const list = document.querySelector('[data-testid="key-list"]');
      list.scrollTop = list.scrollHeight;
      let more = null;
      while (!more) {
        await frame();
        const button = document.querySelector('[data-testid="kv-more"]');
        const props = button && Object.keys(button).find((k) => k.startsWith('__reactProps$'));
        more = props ? button[props].onClick : null;
      }
      while (!count().startsWith(`${all} of`)) {
        more();
        await yieldTask();
      }
      await frame();
      return performance.now() - t0;
    };
  }, label);
  await page.evaluate(() => window.benchOpen);
  await page.evaluate(() => window.benchNoop('socket', 200));
  await page.evaluate(() => window.benchNoop('request', 200));

  const cli = () => {
    const t0 = performance.now();
    const r = spawnSync('/usr/bin/redis-cli', ['-h', '127.0.0.1', '-p', String(redis.port), '--scan'], { stdio: ['ignore', 'pipe', 'inherit'], maxBuffer: 1 << 30 });
    const ms = performance.now() - t0;
    return { ms, n: r.stdout.toString().split('\n').filter(Boolean).length };
  };

  const shown = { page: [], cli: [], ratio: [] };
  const noop = { socket: [], request: [], ratio: [] };
  const list = { page: [], cli: [], ratio: [], before: [] };
  for (let r = 0; r < rounds; r++) {
    const order = r % 2 === 0 ? ['socket', 'request'] : ['request', 'socket'];
    const t = {};
    for (const way of order) t[way] = await page.evaluate(([w, n]) => window.benchNoop(w, n), [way, calls]);
    noop.socket.push(t.socket);
    noop.request.push(t.request);
    noop.ratio.push(t.socket / t.request);

    let mine;
    let theirs;
    if (r % 2 === 0) {
      mine = await page.evaluate(() => window.benchKeys('socket'));
      theirs = cli();
    } else {
      theirs = cli();
      mine = await page.evaluate(() => window.benchKeys('socket'));
    }
    if (mine.n !== keys || theirs.n !== keys) throw new Error(`listed ${mine.n} keys, the client ${theirs.n}, of ${keys}`);
    list.page.push(mine.ms);
    list.cli.push(theirs.ms);
    list.ratio.push(mine.ms / theirs.ms);
    if (r < 2) list.before.push((await page.evaluate(() => window.benchKeys('request'))).ms / theirs.ms);

    let seen;
    let cliSeen;
    if (r % 2 === 0) {
      seen = await page.evaluate((n) => window.benchShown(n), keys);
      cliSeen = cli();
    } else {
      cliSeen = cli();
      seen = await page.evaluate((n) => window.benchShown(n), keys);
    }
    shown.page.push(seen);
    shown.cli.push(cliSeen.ms);
    shown.ratio.push(seen / cliSeen.ms);
  }
  const f = (x) => x.toFixed(3);
  console.log(`no-op call: socket ${f(median(noop.socket))} ms, request ${f(median(noop.request))} ms, socket/request ${f(median(noop.ratio))}x (spread ${f(Math.min(...noop.ratio))}-${f(Math.max(...noop.ratio))})`);
  console.log(`key list of ${keys}: page ${median(list.page).toFixed(0)} ms, redis-cli --scan ${median(list.cli).toFixed(0)} ms, ${f(median(list.ratio))}x (spread ${f(Math.min(...list.ratio))}-${f(Math.max(...list.ratio))}); as requests ${f(median(list.before))}x`);
  console.log(`key list of ${keys} as the user sees it: Refresh to all drawn ${median(shown.page).toFixed(0)} ms, redis-cli --scan ${median(shown.cli).toFixed(0)} ms, ${f(median(shown.ratio))}x (spread ${f(Math.min(...shown.ratio))}-${f(Math.max(...shown.ratio))})`);
  const callOk = median(noop.socket) <= 0.5;
  const listOk = median(list.ratio) <= 0.8;
  const shownOk = median(shown.ratio) <= 0.8;
  console.log(`call_ok=${callOk ? 1 : 0} (bound 0.5 ms) list_ok=${listOk ? 1 : 0} (bound 0.8x) shown_ok=${shownOk ? 1 : 0} (bound 0.8x)`);
  failed = !callOk || !listOk || !shownOk;
} finally {
  await host.stop();
  await redis.stop();
  console.log(`load at end: ${load()}`);
}
process.exit(failed ? 1 : 0);
