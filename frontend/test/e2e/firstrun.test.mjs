// A window's first statement, as a user writes and runs it in a query tab on a SQLite file through
// the page host: while the new tab waits for it, the page makes its results pane ready out of
// sight (a running note, then a grid and its footer, each drawn once), and none of that can be
// seen, clicked or focused, nor shows in the tab's own results. The run then shows its rows, and the
// grid takes its keys in their first frame.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openWindow, startHost, until } from './host.mjs';
import { configOf, makeSqliteFile } from './servers.mjs';

let host;
let lite;
before(async () => {
  lite = makeSqliteFile(`CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);
    WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < 1000) INSERT INTO t SELECT i, 'name ' || i FROM g;`);
  host = await startHost();
});
after(async () => { await host?.stop(); lite?.stop(); });

// Each change of the page while its pane is made ready: what of it a user could reach, and what
// the tab's own results pane shows. From the page's start.
function watchWarmup() {
  window.__seen = [];
  const look = () => {
    const w = document.querySelector('[data-testid="results-warmup"]');
    if (!w) return;
    const r = w.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    window.__seen.push({
      step: w.querySelector('.grid-footer') ? 'grid' : w.querySelector('[role="status"]') ? 'running' : 'other',
      visibility: getComputedStyle(w).visibility,
      hit: !!hit && w.contains(hit),
      focused: w.contains(document.activeElement),
      results: document.querySelector('.query-results')?.textContent ?? null,
    });
  };
  new MutationObserver(look).observe(document, { subtree: true, childList: true });
}

test('a new query tab leaves the page as it was, and its first run shows the rows and takes keys at once', async () => {
  const { page } = await openWindow(host, 'First run', configOf(lite), { viewport: { width: 1100, height: 720 }, prepare: (context) => context.addInitScript(watchWarmup) });
  const panel = page.locator('section[aria-label="Query"]');
  await panel.getByRole('button', { name: 'New Query' }).click();
  await panel.getByRole('option', { name: 'SQL Query' }).waitFor();
  const seen = await until(() => page.evaluate(() => window.__seen), (s) => s.some((x) => x.step === 'grid'));
  await until(() => page.locator('[data-testid="results-warmup"]').count(), (n) => n === 0);
  assert.deepEqual([...new Set(seen.map((s) => s.step))], ['running', 'grid']);
  for (const s of seen) {
    assert.deepEqual({ visibility: s.visibility, hit: s.hit, focused: s.focused, results: s.results },
      { visibility: 'hidden', hit: false, focused: false, results: '' }, JSON.stringify(s));
  }

  await page.locator('.query-tab .cm-content').click();
  await page.keyboard.type('SELECT * FROM t');
  await page.keyboard.press('Escape'); // the completion list the last word opened
  assert.equal(await page.locator('.query-tab .cm-content').textContent(), 'SELECT * FROM t');
  await page.keyboard.press('Control+Enter');
  await page.locator('.grid-footer', { hasText: '1000 rows' }).waitFor();
  assert.equal(await page.locator('.result-grid').count(), 1);
  const scroller = page.locator('.query-tab .grid-scroller');
  const box = await scroller.boundingBox();
  await page.mouse.click(box.x + 110, box.y + 32 + 16); // the first row's id
  const drawn = () => page.locator('.query-tab .grid-canvas').getAttribute('data-drawn');
  await until(drawn, (d) => d?.split(' ').slice(2).join(' ') === '0 0');
  // The key's first frame draws where it went.
  await page.evaluate(() => {
    const canvas = document.querySelector('.query-tab .grid-canvas');
    window.__afterKey = new Promise((resolve) => {
      window.addEventListener('keydown', () => requestAnimationFrame(() => setTimeout(() => resolve(canvas.dataset.drawn), 0)), { once: true });
    });
  });
  await page.keyboard.press('ArrowDown');
  assert.equal((await page.evaluate(() => window.__afterKey)).split(' ').slice(2).join(' '), '1 0');
});
