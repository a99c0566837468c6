import { openWindow, startHost } from './host.mjs';
import { configOf, makeSqliteFile } from './servers.mjs';
const lite = makeSqliteFile(`CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, amount REAL, day TEXT, note TEXT);
    WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < 1000000)
    INSERT INTO t SELECT i, printf('name %015d', i), i * 0.25, date('2000-01-01', '+' || (i % 10000) || ' days'), printf('note %035d', i) FROM g;`);
const host = await startHost();
try {
  const { page } = await openWindow(host, 'M', configOf(lite), { viewport: { width: 1200, height: 760 } });
  const panel = page.locator('section[aria-label="Query"]');
  await panel.getByRole('button', { name: 'New Query' }).click();
  await page.locator('.query-tab .cm-content').click();
  await page.keyboard.type('SELECT * FROM t');
  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+Enter');
  await page.locator('.grid-footer', { hasText: '1000000 rows' }).waitFor({ timeout: 60000 });
  const box = await page.locator('.query-tab .grid-scroller').boundingBox();
  await page.mouse.move(box.x + 300, box.y + 80);
  const watch = () => page.evaluate(() => { window.__gaps = []; let last = performance.now(); const f = (t) => { const n = performance.now(); window.__gaps.push(n - last); last = n; if (window.__on) requestAnimationFrame(f); }; window.__on = true; requestAnimationFrame(f); });
  const stop = () => page.evaluate(() => { window.__on = false; const g = window.__gaps.slice(1).sort((a, b) => b - a); return { n: g.length, worst: g.slice(0, 5).map((x) => x.toFixed(1)) }; });
  await watch();
  for (let i = 0; i < 60; i++) await page.mouse.wheel(0, 4000);
  console.log('wheel', JSON.stringify(await stop()));
  // scrollbar drag: the vertical bar at the scroller's right edge
  await watch();
  await page.mouse.move(box.x + box.width - 5, box.y + 40);
  await page.mouse.down();
  for (let y = 40; y < box.height - 10; y += 4) await page.mouse.move(box.x + box.width - 5, box.y + y);
  await page.mouse.up();
  console.log('drag', JSON.stringify(await stop()), await page.locator('.query-tab .grid-scroller').evaluate((el) => [el.scrollTop, el.scrollHeight]));
} finally { await host.stop(); lite.stop(); }
