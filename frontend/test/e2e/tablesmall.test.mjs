// A table without a primary key in its view on a real PostgreSQL, through the page host in
// Chromium: it once took cell edits that could only fail at Commit ("Primary key not found");
// now it says at once that its rows can be inserted but not changed or deleted there.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openWindow, startHost } from './host.mjs';
import { checkedScreenshot } from './picture.mjs';
import { configOf, startPostgres } from './servers.mjs';
import { cellPoint, openTable } from './tabletab.mjs';

const shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));
let host;
let pg;
before(async () => {
  [host, pg] = await Promise.all([startHost(), startPostgres()]);
  pg.sql("CREATE TABLE notes (body text, n int); INSERT INTO notes VALUES ('kept', 1);");
});
after(async () => { await host?.stop(); await pg?.stop(); console.log(`screenshots in ${shots}`); });

test('a table without a primary key says so and takes no cell edits', async () => {
  for (const theme of ['light', 'dark']) {
    const { page, context } = await openWindow(host, `Notes ${theme}`, configOf(pg), { theme, viewport: { width: 1000, height: 600 } });
    const view = await openTable(page, 'notes', { columns: ['body', 'n'] });
    await view.getByTestId('no-key').waitFor();
    mkdirSync(shots, { recursive: true });
    await checkedScreenshot(page, { path: join(shots, `table-no-key-${theme}.png`), theme });
    await context.close();
  }
  const { page, context, errors } = await openWindow(host, 'Notes', configOf(pg), { viewport: { width: 1200, height: 700 } });
  const view = await openTable(page, 'notes', { columns: ['body', 'n'] });
  await view.getByTestId('no-key').waitFor();
  const p = await cellPoint(view, 0, 0);
  await page.mouse.dblclick(p.x, p.y);
  const box = page.locator('.cell-viewer .cell-text');
  await box.waitFor();
  assert.equal(await box.getAttribute('readonly'), '', 'the viewer only shows the value');
  assert.equal(await page.locator('.cell-viewer').getByRole('button', { name: 'Ok' }).count(), 0);
  await page.keyboard.press('Escape');
  // The cell menu offers no change either.
  await page.mouse.click(p.x, p.y, { button: 'right' });
  await page.getByRole('menuitem', { name: 'Copy Cell' }).waitFor();
  assert.equal(await page.getByRole('menuitem', { name: 'Update Cell As' }).count(), 0);
  await page.keyboard.press('Escape');
  assert.deepEqual(errors, []);
  await context.close();
});
