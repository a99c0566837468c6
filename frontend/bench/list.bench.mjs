// Benchmark of the connection list: 1,000 saved connections, a search typed one key at a time.
// Each keystroke is followed by a wait past the commit delay, so every keystroke brings a full
// filter and redraw of the list. The frames are timed by the page itself and compared with
// frames of the same page while idle, in the same run.
//
//   TESSALUNE_PAGE_HOST=... node bench/list.bench.mjs
import { openPage, startHost } from '../test/e2e/host.mjs';

const count = 1000;
const host = await startHost();
try {
  const kinds = [['PostgreSQL', { host: 'db', port: null, user: 'u', password: '', database: 'd', readonly: false, initial: null, tls: { mode: 'Preferred', config: { cert: null, key: null, ca: null } }, proxy: null }],
    ['SQLite', { path: '/tmp/x.db', readonly: false, initial: null }]];
  const words = ['orders', 'billing', 'warehouse', 'staging', 'replica', 'analytics', 'cache', 'reports'];
  for (let i = 0; i < count; i++) {
    const [type, options] = kinds[i % 2];
    await host.call('create_connection', { name: `${words[i % 8]} ${words[(i * 7) % 8]} ${i}`, config: { type, options } });
  }
  const { page, context } = await openPage(host);
  await page.waitForFunction((n) => document.querySelectorAll('.list-item').length === n, count);

  // Frame gaps while the search field is typed into (or left alone, for the idle baseline).
  const frames = (typing) => page.evaluate(async (text) => {
    const input = document.querySelector('input[type="search"]');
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
      await new Promise((r) => setTimeout(r, 260)); // past the commit delay
    }
    running = false;
    gaps.sort((a, b) => a - b);
    return { p95: gaps[Math.floor(gaps.length * 0.95)], max: gaps[gaps.length - 1] };
  }, typing);

  const idle = await frames('');
  const typed = await frames('wareho');
  console.log(`idle frames: p95 ${idle.p95.toFixed(1)} ms, max ${idle.max.toFixed(1)} ms`);
  console.log(`typing over ${count} connections: p95 ${typed.p95.toFixed(1)} ms, max ${typed.max.toFixed(1)} ms`);
  console.log(`ratio of the worst frame to the idle worst frame: ${(typed.max / idle.max).toFixed(2)} (budget 16 ms a keystroke)`);
  await context.close();
} finally {
  await host.stop();
}
