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
import { WebSocket, WebSocketServer } from 'ws';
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
let echo = null;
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
    // As the runtime reads an answer: its text decoded from the frame at once. `asResponse`: as
    // it read one before, through a Response made of the frame (whose body is read as a stream).
    const decoder = new TextDecoder();
    let asResponse = false;
    // Where a call's time goes in the page: from its send to the frame's arrival, and from the
    // arrival to the call's promise resolved.
    const stages = { arrive: 0, resolve: 0, n: 0 };
    socket.onmessage = (e) => {
      const arrived = performance.now();
      const bytes = new Uint8Array(e.data);
      const line = bytes.indexOf(10);
      const head = decoder.decode(bytes.subarray(0, line));
      const id = Number(head.slice(0, head.indexOf(' ')));
      const w = waiting.get(id);
      waiting.delete(id);
      stages.arrive += arrived - w.sent;
      const text = asResponse ? new Response(bytes.subarray(line + 1)).text() : Promise.resolve(decoder.decode(bytes.subarray(line + 1)));
      text.then((t) => { const v = JSON.parse(t); stages.resolve += performance.now() - arrived; stages.n++; w.ok(v); });
    };
    window.benchOpen = new Promise((ok) => { socket.onopen = ok; });
    const socketCall = (command, args) => new Promise((ok) => { const id = next++; waiting.set(id, { ok, sent: performance.now() }); socket.send(`${id} ${encodeURIComponent(command)}\n${JSON.stringify(args)}`); });
    window.benchStages = () => { const s = { arrive: stages.arrive / stages.n, resolve: stages.resolve / stages.n }; stages.arrive = stages.resolve = stages.n = 0; return s; };
    window.benchCall = {
      socket: (command, args) => { asResponse = false; return socketCall(command, args); },
      response: (command, args) => { asResponse = true; return socketCall(command, args); },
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
      // Pressed again as soon as the page it read is listed (the handler answers when it is).
      // The count is looked at, and a task let run, only every 16 presses: both are the
      // benchmark's own work, which would otherwise cost the page a third of a millisecond a page.
      for (let i = 1; ; i++) {
        await more();
        if (i % 16 !== 0) continue;
        if (count().startsWith(`${all} of`)) break;
        await yieldTask();
      }
      await frame();
      return performance.now() - t0;
    };
  }, label);
  // The floors of a call: the same frame echoed by a bare WebSocket server in Node, from the
  // page (what this Chromium's own WebSocket costs a round trip) and from Node (what loopback
  // and a wake-up cost); and the page host's no-op from Node, without Chromium around it.
  echo = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  echo.on('connection', (s) => s.on('message', (m) => s.send(m, { binary: true })));
  await new Promise((ok) => echo.on('listening', ok));
  const echoUrl = `ws://127.0.0.1:${echo.address().port}/`;
  await page.evaluate(async (url) => {
    const s = new WebSocket(url);
    s.binaryType = 'arraybuffer';
    await new Promise((ok) => { s.onopen = ok; });
    let done = null;
    s.onmessage = () => done();
    window.benchEcho = async (n) => {
      const t0 = performance.now();
      for (let i = 0; i < n; i++) await new Promise((ok) => { done = ok; s.send('1 get_connections_search\n{}'); });
      return (performance.now() - t0) / n;
    };
  }, echoUrl);
  const nodeSocket = async (url) => {
    const s = new WebSocket(url);
    await new Promise((ok, fail) => { s.on('open', ok); s.on('error', fail); });
    let done = null;
    s.on('message', () => done());
    return async (n) => {
      const t0 = performance.now();
      for (let i = 0; i < n; i++) await new Promise((ok) => { done = ok; s.send('1 get_connections_search\n{}'); });
      return (performance.now() - t0) / n;
    };
  };
  // The key list read by the same calls from Node, without Chromium: the page host's and the
  // store's own part of a page.
  const nodeKeys = async () => {
    const s = new WebSocket(`ws://${new URL(host.url).host}/ipc?label=${encodeURIComponent(label)}`);
    await new Promise((ok, fail) => { s.on('open', ok); s.on('error', fail); });
    let done = null;
    s.on('message', (m) => { const b = Buffer.from(m); done(JSON.parse(b.subarray(b.indexOf(10) + 1).toString())); });
    const call = (command, args) => new Promise((ok) => { done = ok; s.send(`1 ${command}\n${JSON.stringify(args)}`); });
    const [ns] = await call('kv_namespaces', {});
    const t0 = performance.now();
    let cursor = null;
    let n = 0;
    do {
      const page = await call('kv_keys', { namespace: ns.id, cursor, search: null });
      n += page.keys.length;
      cursor = page.cursor;
    } while (cursor !== null);
    s.close();
    return { ms: performance.now() - t0, n };
  };
  const fromNode = { host: await nodeSocket(`ws://${new URL(host.url).host}/ipc?label=${encodeURIComponent(label)}`), echo: await nodeSocket(echoUrl) };
  await page.evaluate(() => window.benchOpen);
  for (const way of ['socket', 'response', 'request']) await page.evaluate((w) => window.benchNoop(w, 200), way);
  await page.evaluate(() => window.benchEcho(200));

  const cli = () => {
    const t0 = performance.now();
    const r = spawnSync('/usr/bin/redis-cli', ['-h', '127.0.0.1', '-p', String(redis.port), '--scan'], { stdio: ['ignore', 'pipe', 'inherit'], maxBuffer: 1 << 30 });
    const ms = performance.now() - t0;
    return { ms, n: r.stdout.toString().split('\n').filter(Boolean).length };
  };

  // PROFILE=1: where the page's time goes while the key list is read as the user sees it, from
  // the JavaScript profiler of one such run: the functions of most time of their own.
  if (process.env.PROFILE) {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await cdp.send('Profiler.start');
    const ms = await page.evaluate((n) => window.benchShown(n), keys);
    const { profile } = await cdp.send('Profiler.stop');
    const self = new Map();
    const dt = new Map();
    profile.samples.forEach((id, i) => dt.set(id, (dt.get(id) ?? 0) + (profile.timeDeltas[i + 1] ?? 0)));
    for (const n of profile.nodes) {
      const name = `${n.callFrame.functionName || '(anonymous)'} ${n.callFrame.url.split('/').pop()}:${n.callFrame.lineNumber}`;
      self.set(name, (self.get(name) ?? 0) + (dt.get(n.id) ?? 0) / 1000);
    }
    console.log(`profile of one run (${ms.toFixed(0)} ms), time of their own:`);
    for (const [name, t] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log(`  ${t.toFixed(0).padStart(7)} ms  ${name}`);
  }

  const shown = { page: [], cli: [], ratio: [] };
  const noop = { socket: [], response: [], request: [], echo: [], nodeHost: [], nodeEcho: [], ratio: [], stages: { socket: [], response: [] } };
  const list = { page: [], cli: [], ratio: [], before: [], node: [] };
  for (let r = 0; r < rounds; r++) {
    const ways = ['socket', 'response', 'request', 'echo', 'nodeHost', 'nodeEcho'];
    const order = r % 2 === 0 ? ways : [...ways].reverse();
    const t = {};
    for (const way of order) {
      if (way === 'echo') t.echo = await page.evaluate((n) => window.benchEcho(n), calls);
      else if (way === 'nodeHost') t.nodeHost = await fromNode.host(calls);
      else if (way === 'nodeEcho') t.nodeEcho = await fromNode.echo(calls);
      else {
        await page.evaluate(() => window.benchStages());
        t[way] = await page.evaluate(([w, n]) => window.benchNoop(w, n), [way, calls]);
        if (way !== 'request') noop.stages[way].push(await page.evaluate(() => window.benchStages()));
      }
    }
    for (const way of ways) noop[way].push(t[way]);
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
    list.node.push((await nodeKeys()).ms / theirs.ms);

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
  if (rounds === 0) process.exit(0);
  const f = (x) => x.toFixed(3);
  const stage = (way, k) => f(median(noop.stages[way].map((x) => x[k])));
  console.log(`no-op call from the page: socket ${f(median(noop.socket))} ms (send to frame ${stage('socket', 'arrive')}, frame to resolved ${stage('socket', 'resolve')}), as read before through a Response ${f(median(noop.response))} ms (frame to resolved ${stage('response', 'resolve')}), as a request ${f(median(noop.request))} ms; socket/request ${f(median(noop.ratio))}x (spread ${f(Math.min(...noop.ratio))}-${f(Math.max(...noop.ratio))})`);
  console.log(`floors: Chromium to a bare Node WebSocket echo ${f(median(noop.echo))} ms; from Node: the page host's no-op ${f(median(noop.nodeHost))} ms, the bare echo ${f(median(noop.nodeEcho))} ms`);
  console.log(`key list of ${keys}: page ${median(list.page).toFixed(0)} ms, redis-cli --scan ${median(list.cli).toFixed(0)} ms, ${f(median(list.ratio))}x (spread ${f(Math.min(...list.ratio))}-${f(Math.max(...list.ratio))}); as requests ${f(median(list.before))}x; the same calls from Node ${f(median(list.node))}x`);
  console.log(`key list of ${keys} as the user sees it: Refresh to all drawn ${median(shown.page).toFixed(0)} ms, redis-cli --scan ${median(shown.cli).toFixed(0)} ms, ${f(median(shown.ratio))}x (spread ${f(Math.min(...shown.ratio))}-${f(Math.max(...shown.ratio))})`);
  const callOk = median(noop.socket) <= 0.5;
  const listOk = median(list.ratio) <= 0.8;
  const shownOk = median(shown.ratio) <= 0.8;
  console.log(`call_ok=${callOk ? 1 : 0} (bound 0.5 ms) list_ok=${listOk ? 1 : 0} (bound 0.8x) shown_ok=${shownOk ? 1 : 0} (bound 0.8x)`);
  failed = !callOk || !listOk || !shownOk;
} finally {
  echo?.close();
  await host.stop();
  await redis.stop();
  console.log(`load at end: ${load()}`);
}
process.exit(failed ? 1 : 0);
