// The grid's keys at a million rows, as a user presses them in a query tab on a SQLite file
// through the page host: Ctrl+End shows the last row with the focus on its last cell, Ctrl+Home
// the first, the page keys move the focus a page and Home and End along the row. Each key's
// first frame already shows where it went (the canvas says which rows it drew), and the
// browser's own scrolling by these keys never runs. Screenshots at the end in both themes.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openWindow, startHost, until } from './host.mjs';
import { checkedScreenshot } from './picture.mjs';
import { configOf, makeSqliteFile } from './servers.mjs';

const rowCount = 1_000_000;
const columns = 5;
const geometry = { header: 32, row: 32, numbers: 80 };
// The rows as the grid shows them: an integer, a 20-character text, a real, a date, a
// 40-character text.
const nameOf = (i) => `name ${String(i).padStart(15, '0')}`;
const noteOf = (i) => `note ${String(i).padStart(35, '0')}`;

let host;
let lite;
const shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));

before(async () => {
  mkdirSync(shots, { recursive: true });
  lite = makeSqliteFile(`CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, amount REAL, day TEXT, note TEXT);
    WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < ${rowCount})
    INSERT INTO t SELECT i, printf('name %015d', i), i * 0.25, date('2000-01-01', '+' || (i % 10000) || ' days'),
      printf('note %035d', i) FROM g;`);
  host = await startHost();
});
after(async () => { await host?.stop(); lite?.stop(); console.log(`screenshots in ${shots}`); });

// What the grid's canvas drew last: its first and last row (from 0) and the focused cell.
async function drawn(page) {
  const text = await page.locator('.query-tab [data-testid="result-grid"] canvas').getAttribute('data-drawn');
  const [first, last, row, col] = (text ?? '').split(' ').map(Number);
  return { first, last, focus: row === undefined || Number.isNaN(row) ? null : { row, col } };
}

// Presses a key and answers what the first frame after it drew; and the scroller's position
// then, which only the grid's own handling may have changed.
async function pressAndFrame(page, key) {
  await page.evaluate(() => {
    window.__afterKey = new Promise((resolve) => {
      const canvas = document.querySelector('.query-tab [data-testid="result-grid"] canvas');
      const onKey = (e) => {
        if (['Control', 'Shift', 'Alt', 'Meta'].includes(e.key)) return; // a chord's modifier goes first
        window.removeEventListener('keydown', onKey);
        // The first frame after the key: a task queued from its animation callbacks runs once
        // all of them (the grid's drawing among them) have run, before the next frame's.
        requestAnimationFrame(() => setTimeout(() => resolve(canvas.dataset.drawn), 0));
      };
      window.addEventListener('keydown', onKey);
    });
  });
  await page.keyboard.press(key);
  const text = await page.evaluate(() => window.__afterKey);
  const [first, last, row, col] = text.split(' ').map(Number);
  return { first, last, focus: { row, col } };
}

async function expectClipboard(page, text) {
  await until(() => page.evaluate(() => navigator.clipboard.readText()), (c) => assert.equal(c, text), { timeout: 50000 });
}

test('the grid keys move the focus and show it in their first frame at a million rows', async () => {
  const { page } = await openWindow(host, 'Million rows', configOf(lite), { viewport: { width: 1200, height: 760 }, permissions: ['clipboard-read', 'clipboard-write'] });
  const panel = page.locator('section[aria-label="Query"]');
  await panel.getByRole('button', { name: 'New Query' }).click();
  await panel.getByRole('option', { name: 'SQL Query' }).waitFor();
  const editor = page.locator('.query-tab .cm-content');
  await editor.click();
  await page.keyboard.type('SELECT * FROM t');
  await page.keyboard.press('Escape'); // the completion list the last word opened
  await page.keyboard.press('Control+Enter');
  await page.locator('.grid-footer', { hasText: `${rowCount} rows` }).waitFor({ timeout: 60000 });

  const scroller = page.locator('.query-tab .grid-scroller');
  const box = await scroller.boundingBox();
  const bodyRows = Math.floor((box.height - geometry.header) / geometry.row);
  await page.mouse.click(box.x + geometry.numbers + 30, box.y + geometry.header + geometry.row / 2); // row 1, column id
  await until(() => drawn(page), (d) => assert.deepEqual(d.focus, { row: 0, col: 0 }));
  const scrollTop = () => scroller.evaluate((el) => ({ top: el.scrollTop, max: el.scrollHeight - el.clientHeight }));

  // Each key: where the focus goes, and the first frame after the key shows that row.
  const cases = [
    { key: 'Control+End', focus: { row: rowCount - 1, col: columns - 1 }, copy: noteOf(rowCount), at: 'end' },
    { key: 'Home', focus: { row: rowCount - 1, col: 0 }, copy: String(rowCount), at: 'end' },
    { key: 'PageUp', focus: { row: rowCount - 1 - bodyRows, col: 0 }, copy: String(rowCount - bodyRows) },
    { key: 'End', focus: { row: rowCount - 1 - bodyRows, col: columns - 1 }, copy: noteOf(rowCount - bodyRows) },
    { key: 'Control+Home', focus: { row: 0, col: 0 }, copy: '1', at: 'start' },
    { key: 'PageDown', focus: { row: bodyRows, col: 0 }, copy: String(bodyRows + 1) },
    { key: 'ArrowRight', focus: { row: bodyRows, col: 1 }, copy: nameOf(bodyRows + 1) },
    { key: 'ArrowDown', focus: { row: bodyRows + 1, col: 1 }, copy: nameOf(bodyRows + 2) },
  ];
  for (const c of cases) {
    const frame = await pressAndFrame(page, c.key);
    assert.deepEqual(frame.focus, c.focus, c.key);
    assert.ok(frame.first <= c.focus.row && c.focus.row <= frame.last, `${c.key}: row ${c.focus.row} drawn in ${frame.first}..${frame.last}`);
    await page.keyboard.press('Control+c');
    await expectClipboard(page, c.copy);
    const pos = await scrollTop();
    if (c.at === 'end') {
      assert.equal(frame.last, rowCount - 1, `${c.key}: the last row drawn`);
      assert.ok(Math.abs(pos.top - pos.max) <= 1, `${c.key}: scrolled to the end`);
    }
    if (c.at === 'start') assert.equal(pos.top, 0, `${c.key}: scrolled to the start`);
  }

  // Ctrl+End again from the top: the last row is drawn whole, under the last line of the view.
  await pressAndFrame(page, 'Control+End');
  const end = await until(() => drawn(page), (d) => d.last === rowCount - 1);
  assert.ok(end.last - end.first + 1 >= bodyRows, `a full view of rows drawn: ${end.first}..${end.last}`);

  for (const theme of ['light', 'dark']) {
    // The grid reads its colours again when the theme changes, and draws them in a frame after.
    await page.evaluate((t) => new Promise((resolve) => {
      document.documentElement.setAttribute('data-theme', t);
      requestAnimationFrame(() => requestAnimationFrame(resolve));
    }), theme);
    await checkedScreenshot(page, { path: join(shots, `grid-keys-end-${theme}.png`), theme });
  }
});
