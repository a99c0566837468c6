// Runs of several statements from a query tab on a real PostgreSQL, through the page host in
// Chromium: a statement that fails is shown at once (its tab, its line marked in the editor where
// the server places the fault) with a count of how many ran and failed, and a caret on a comment
// line runs nothing rather than a statement nearby.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openWindow, startHost } from './host.mjs';
import { checkedScreenshot } from './picture.mjs';
import { configOf, startPostgres } from './servers.mjs';

const shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));

let host;
let pg;
before(async () => {
  [host, pg] = await Promise.all([startHost(), startPostgres()]);
  pg.sql('CREATE TABLE notes (id int PRIMARY KEY);');
});
after(async () => { await host?.stop(); await pg?.stop(); console.log(`screenshots in ${shots}`); });

// A new saved query holding `text`, with the caret at its end.
async function newQuery(page, text) {
  await page.locator('section[aria-label="Query"]').getByRole('button', { name: 'New Query' }).click();
  const editor = page.locator('.query-tab .cm-content');
  await editor.click();
  await page.keyboard.insertText(text);
  // The statements' places have come back once the editor marks them.
  await page.locator('.query-tab .cm-statement').first().waitFor();
}

const notes = () => pg.sql('SELECT string_agg(id::text, \',\' ORDER BY id) FROM notes;').trim();

test('a failed statement of a run is shown with its line marked and the run counted', async () => {
  for (const theme of ['light', 'dark']) await failedRun(theme);
});

async function failedRun(theme) {
  pg.sql('TRUNCATE notes;');
  const { page, context, errors } = await openWindow(host, `Shop ${theme}`, configOf(pg), { theme, viewport: { width: 1000, height: 640 } });
  await newQuery(page, 'INSERT INTO notes VALUES (1);\nSELECT 1\n  FROM nowhere_table;\nINSERT INTO notes VALUES (3);\n');
  await page.keyboard.press('Control+Shift+Enter');

  const summary = page.getByTestId('run-summary');
  await summary.filter({ hasText: '3 of 3 statements ran, 1 failed' }).waitFor();
  // The failed statement's tab is the one shown, with the server's text.
  assert.match(await page.locator('.result-tabs [aria-selected="true"]').textContent(), /^2\. SELECT$/);
  assert.match(await page.locator('.result-error pre').first().textContent(), /relation "nowhere_table" does not exist/);
  // The line the server's position falls on is marked, not the statement's first line.
  const marked = page.locator('.query-tab .cm-line.cm-fault-line');
  assert.equal(await marked.count(), 1);
  assert.equal(await marked.textContent(), '  FROM nowhere_table;');
  // The statements after it still ran, as a run of all statements does.
  assert.equal(notes(), '1,3');
  mkdirSync(shots, { recursive: true });
  await checkedScreenshot(page, { path: join(shots, `run-failed-${theme}.png`), theme });

  // A run that fails nowhere leaves no line marked.
  await page.keyboard.press('Control+a');
  await page.keyboard.insertText('SELECT 1;\nSELECT 2;');
  await page.locator('.query-tab .cm-statement').nth(1).waitFor();
  await page.keyboard.press('Control+Shift+Enter');
  await summary.filter({ hasText: '2 of 2 statements ran, 0 failed' }).waitFor();
  assert.equal(await marked.count(), 0);
  assert.deepEqual(errors, []);
  await context.close();
}

test('a caret on a comment or blank line runs nothing', async () => {
  pg.sql('TRUNCATE notes;');
  const { page, context, errors } = await openWindow(host, 'Shop again', configOf(pg));
  await newQuery(page, 'INSERT INTO notes VALUES (10);\n-- only a note\n\nSELECT count(*) FROM notes;');
  for (const line of [2, 3]) {
    await page.keyboard.press('Control+Home');
    for (let i = 1; i < line; i++) await page.keyboard.press('ArrowDown');
    await page.keyboard.press('End');
    await page.keyboard.press('Control+Enter');
  }
  // Then the statement on the last line, whose result shows the presses before it are over.
  await page.keyboard.press('Control+End');
  await page.keyboard.press('Control+Enter');
  await page.locator('.query-tab .grid-footer', { hasText: '1 rows' }).waitFor();
  const tabs = await page.locator('.result-tabs [role="tab"]').allTextContents();
  assert.deepEqual(tabs, ['1. SELECT']);
  assert.equal(notes(), '');
  assert.deepEqual(errors, []);
  await context.close();
});
