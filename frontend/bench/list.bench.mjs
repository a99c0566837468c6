// Benchmark of the connection list: 1,000 saved connections, a search typed one key at a time.
// Each keystroke is followed by a wait past the commit delay, so every keystroke brings a full
// filter and redraw of the list. The frames are timed by the page itself and compared with
// frames of the same page while idle, in the same run.
//
//   TESSALUNE_PAGE_HOST=... node bench/list.bench.mjs
import { openPage, startHost } from '../test/e2e/host.mjs';
import { typingFrames } from './typing.mjs';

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

  // Each pause is past the commit delay.
  const frames = (text) => typingFrames(page, 'input[type="search"]', 260, text);

  const idle = await frames('');
  const typed = await frames('wareho');
  console.log(`idle frames: p95 ${idle.p95.toFixed(1)} ms, max ${idle.max.toFixed(1)} ms`);
  console.log(`typing over ${count} connections: p95 ${typed.p95.toFixed(1)} ms, max ${typed.max.toFixed(1)} ms`);
  console.log(`ratio of the worst frame to the idle worst frame: ${(typed.max / idle.max).toFixed(2)} (budget 16 ms a keystroke)`);
  await context.close();
} finally {
  await host.stop();
}
