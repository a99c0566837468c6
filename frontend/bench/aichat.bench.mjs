// Benchmark of typing a question into the AI chat, through the page host in headless Chromium on
// a real PostgreSQL: from each key press to the frame that shows its character in the question
// box, in a chat with no messages (the baseline: the same keys into the same box) and in one
// with MESSAGES stored messages (default 2,000: questions and Markdown replies with lists, code
// and tables). Rounds alternate the two chats (half of them with the empty chat first); the
// figures are the medians over all keys, and the median of the per-round ratios. Prints the load
// average at its start and end, and exits non-zero when the median key in either chat takes more
// than a frame (16 ms). A bare text box alone on a page of the same browser is timed beside them:
// the frame any key waits for on the machine at that moment.
//
//   node bench/aichat.bench.mjs            (needs build/relwithdebinfo's page host)
import { loadavg } from 'node:os';
import { openPage, startHost } from '../test/e2e/host.mjs';
import { configOf, startPostgres } from '../test/e2e/servers.mjs';

const count = Number(process.env.MESSAGES ?? 2000);
const rounds = Number(process.env.ROUNDS ?? 6);
const keysPerRound = Number(process.env.KEYS ?? 30);
const frame = 16;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.95)];
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');
console.log(`load at start: ${load()}`);

function history(n) {
  const messages = [];
  for (let i = 0; i < n; i++) {
    if (i % 2 === 0) {
      messages.push({ id: `u${i}`, role: 'user', parts: [{ type: 'text', text: `Question ${i}: which customers ordered more than ${i} items last month, and from which regions?` }] });
    } else {
      const text = [`Here is what I found for question ${i - 1}. The **orders** table joins *customers* on \`customer_id\`:`,
        '', '```sql', `SELECT c.name, count(*) FROM orders o JOIN customers c USING (customer_id) GROUP BY c.name HAVING count(*) > ${i};`, '```',
        '', '- the north region leads', '- the south region follows', '',
        '| region | customers | orders |', '| --- | ---: | ---: |', `| north | ${i} | ${i * 3} |`, `| south | ${i + 1} | ${i * 2} |`,
        '', 'Would you like a chart of it?'].join('\n');
      messages.push({ id: `a${i}`, role: 'assistant', parts: [{ type: 'step-start' }, { type: 'text', text, state: 'done' }] });
    }
  }
  return messages;
}

const [host, pg] = await Promise.all([startHost(), startPostgres()]);
let failed = false;
try {
  const open = async (name, messages) => {
    const config = configOf(pg);
    const cid = await host.call('create_connection', { name, config });
    const id = await host.call('create_chat', { cid }, cid);
    if (messages.length > 0) await host.call('update_chat_messages', { id, messages }, cid);
    await host.call('new_database_window', { connection: { cid, name, config }, closeConnectionsWindow: false, reopenIfExists: false });
    const opened = await openPage(host, { page: 'database', label: cid });
    const { page } = opened;
    await page.setViewportSize({ width: 1200, height: 760 });
    await page.locator('.db-badge[data-state="connected"]').waitFor();
    await page.getByRole('button', { name: 'AI Chat' }).click();
    await page.getByTestId('ai-panel').waitFor();
    // Every stored message has been taken in (they join in batches) and the newest is drawn.
    await page.locator('[data-testid="ai-send"]').waitFor();
    await page.getByTestId('ai-input').fill('x');
    await page.locator('[data-testid="ai-send"]:enabled').waitFor({ timeout: 120000 });
    await page.getByTestId('ai-input').fill('');
    if (messages.length > 0) await page.getByText('Would you like a chart of it?').last().waitFor();
    await timeKeys(page);
    return { ...opened, page };
  };
  // Each key is timed by the page: from the key's event to the end of the frame after the box
  // holds the character (a message posted from the frame's callback runs once it is drawn).
  const timeKeys = (page) => page.evaluate(() => {
    const box = document.querySelector('[data-testid="ai-input"]');
    window.__keyTimes = [];
    box.addEventListener('keydown', (e) => {
      const t0 = e.timeStamp;
      const want = box.value.length + 1;
      const channel = new MessageChannel();
      channel.port1.onmessage = () => { window.__keyTimes.push(box.value.length === want ? performance.now() - t0 : -1); };
      requestAnimationFrame(() => channel.port2.postMessage(0));
    }, { capture: true });
  });
  const empty = await open('Empty chat', []);
  const long = await open('Long chat', history(count));
  // The floor: a bare text box alone on a page of the same browser, what any page's key waits
  // for its frame on this machine now.
  const bare = await empty.context.newPage();
  await bare.setContent('<textarea data-testid="ai-input" style="width: 300px; height: 56px"></textarea>');
  await timeKeys(bare);
  const floor = { page: bare };
  const drawn = await long.page.getByTestId('ai-message').count();
  const nodes = await long.page.evaluate(() => document.querySelector('[data-testid="ai-messages"]').querySelectorAll('*').length);

  const typeRound = async ({ page }) => {
    await page.bringToFront();
    const box = page.getByTestId('ai-input');
    await box.fill('');
    await box.focus();
    await page.evaluate(() => { window.__keyTimes = []; });
    const text = 'which regions grew fastest this year and why'.repeat(2).slice(0, keysPerRound);
    for (const c of text) {
      const before = await page.evaluate(() => window.__keyTimes.length);
      await page.keyboard.press(c === ' ' ? 'Space' : c);
      await page.waitForFunction((n) => window.__keyTimes.length > n, before);
    }
    const times = await page.evaluate(() => window.__keyTimes);
    if (times.some((t) => t < 0)) throw new Error('a key did not reach the question box');
    return times;
  };
  const all = { floor: [], empty: [], long: [], ratio: [] };
  for (let r = 0; r < rounds; r++) {
    let a;
    let b;
    if (r % 2 === 0) { a = await typeRound(empty); b = await typeRound(long); } else { b = await typeRound(long); a = await typeRound(empty); }
    all.floor.push(...await typeRound(floor));
    all.empty.push(...a);
    all.long.push(...b);
    all.ratio.push(median(b) / median(a));
  }
  const f = (x) => x.toFixed(1);
  console.log(`key press to the frame showing it, a bare text box alone on a page: median ${f(median(all.floor))} ms, p95 ${f(p95(all.floor))} ms`);
  console.log(`key press to the frame showing it, empty chat: median ${f(median(all.empty))} ms, p95 ${f(p95(all.empty))} ms, max ${f(Math.max(...all.empty))} ms`);
  console.log(`key press to the frame showing it, ${count.toLocaleString('en')}-message chat (${drawn} messages, ${nodes.toLocaleString('en')} elements drawn): ` +
    `median ${f(median(all.long))} ms, p95 ${f(p95(all.long))} ms, max ${f(Math.max(...all.long))} ms; median per-round ratio to the empty chat ${median(all.ratio).toFixed(2)}`);
  const ok = median(all.empty) <= frame && median(all.long) <= frame;
  console.log(`typing_ok=${ok ? 1 : 0} (bound ${frame} ms a key, ${rounds} rounds of ${keysPerRound} keys)`);
  failed = !ok;
} finally {
  await host.stop();
  await pg.stop();
  console.log(`load at end: ${load()}`);
}
process.exit(failed ? 1 : 0);
