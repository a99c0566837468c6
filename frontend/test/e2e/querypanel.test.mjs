// The Query panel's saved queries and a query tab's run history on a real PostgreSQL through the
// page host, as a new user uses them: a query typed and run is kept with its runs; Rename,
// Duplicate, Export (to the file the save dialog names, or as a download where the shell has
// no dialog), Import (the file the open dialog names), Delete (asked first; its tab closes), and
// the history's Clear (asked first). Screenshots in both themes go to TESSALUNE_SCREENSHOTS (or a temporary
// folder named in the output).
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openWindow, setTheme, startHost, until } from './host.mjs';
import { configOf, startPostgres } from './servers.mjs';

let host;
let pg;
let files;
const shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));

before(async () => {
  mkdirSync(shots, { recursive: true });
  files = mkdtempSync(join(tmpdir(), 'tessalune-queries-'));
  [host, pg] = await Promise.all([startHost({ files: [files], requests: true }), startPostgres()]);
  pg.sql(`CREATE TABLE sales (id integer PRIMARY KEY, amount numeric);
    INSERT INTO sales VALUES (1, 10), (2, 32);`);
});
after(async () => { await host?.stop(); await pg?.stop(); console.log(`screenshots in ${shots}`); });

const readIf = (path) => { try { return readFileSync(path, 'utf8'); } catch { return null; } };

// Answers the shell's file dialog `command` ("open" or "save") with `path`, once, recording what
// the page asked.
async function dialogAnswers(page, command, path) {
  const asked = [];
  const match = (url) => decodeURIComponent(url.pathname).endsWith(`/ipc/plugin:dialog|${command}`);
  await page.route(match, async (route) => {
    asked.push(JSON.parse(route.request().postData()));
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(path) });
    await page.unroute(match);
  });
  return asked;
}

test('saved queries are renamed, duplicated, exported, imported and deleted, and a history cleared', async () => {
  const { page, context, errors, cid } = await openWindow(host, 'Sales', configOf(pg), { viewport: { width: 1200, height: 760 } });
  const panel = page.locator('section[aria-label="Query"]');
  const item = (name) => panel.getByRole('option', { name, exact: true });
  const list = () => host.call('query_list', { cid }, cid);
  const content = (qid) => host.call('query_content', { qid }, cid);

  // A new query, typed and run twice (once failing): it is saved as typed, with its runs.
  await panel.getByRole('button', { name: 'New Query' }).click();
  await page.locator('.query-tab .cm-content').click();
  const text = 'SELECT sum(amount) AS total FROM sales;';
  await page.keyboard.type('SELECT nothing FROM nowhere;');
  await page.keyboard.press('Control+Enter');
  await page.locator('.query-tab').getByText(/relation "nowhere" does not exist/).first().waitFor();
  await page.keyboard.press('Control+a');
  await page.keyboard.type(text);
  await page.keyboard.press('Control+Enter');
  await page.locator('.grid-footer', { hasText: '1 row' }).waitFor();
  const [first] = await until(list, (l) => l.length === 1);
  await until(() => content(first.qid), (c) => c === text);

  // The run history lists both runs, newest first; Clear empties it.
  const history = page.getByRole('button', { name: 'Query history' });
  await history.click();
  const popover = page.locator('.history-popover');
  await until(() => popover.locator('.history-code').allTextContents(), (runs) => assert.deepEqual(runs, [text, 'SELECT nothing FROM nowhere;']));
  assert.deepEqual(await popover.locator('.run-dot').evaluateAll((dots) => dots.map((d) => d.classList.contains('ok'))), [true, false]);
  for (const theme of ['light', 'dark']) {
    await setTheme(page, theme);
    await page.screenshot({ path: join(shots, `query-history-${theme}.png`) });
  }
  await setTheme(page, 'light');
  // Clear asks first (the runs once went without a question): Cancel keeps them, Clear empties it.
  await popover.getByRole('button', { name: 'Clear history' }).click();
  const ask = page.getByRole('alertdialog');
  await ask.getByText('Delete every recorded run of this query? This cannot be undone.').waitFor();
  await ask.getByRole('button', { name: 'Cancel' }).click();
  await ask.waitFor({ state: 'detached' });
  assert.equal((await host.call('query_history_list', { qid: first.qid, page: 1, limit: 30 }, cid)).length, 2);
  if (!await popover.isVisible()) await history.click();
  await popover.getByRole('button', { name: 'Clear history' }).click();
  await ask.getByRole('button', { name: 'Clear', exact: true }).click();
  await popover.waitFor({ state: 'detached' });
  assert.deepEqual(await host.call('query_history_list', { qid: first.qid, page: 1, limit: 30 }, cid), []);
  await history.click();
  await popover.getByText('No history', { exact: true }).waitFor();
  await page.keyboard.press('Escape');

  // Rename: the list and the open tab take the new name; Cancel keeps the old one.
  await item('SQL Query').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Rename' }).click();
  const rename = page.getByRole('dialog');
  assert.equal(await rename.getByLabel('Name').inputValue(), 'SQL Query');
  await rename.getByLabel('Name').fill('Never');
  await rename.getByRole('button', { name: 'Cancel' }).click();
  await rename.waitFor({ state: 'detached' });
  await item('SQL Query').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Rename' }).click();
  await rename.getByLabel('Name').fill('Totals');
  await rename.getByLabel('Name').press('Enter');
  await item('Totals').waitFor();
  await page.getByRole('tab', { name: /Totals/ }).waitFor();
  assert.deepEqual((await list()).map((q) => q.name), ['Totals']);

  // Duplicate: a copy with the same text.
  await item('Totals').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Duplicate' }).click();
  await item('Totals Copy').waitFor();
  const copy = (await list()).find((q) => q.name === 'Totals Copy');
  assert.equal(await content(copy.qid), text);

  // Export to the file the save dialog names, offering the query's name.
  const exported = join(files, 'totals.sql');
  const asked = await dialogAnswers(page, 'save', exported);
  await item('Totals').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Export' }).click();
  await until(() => readIf(exported), (t) => t === text);
  assert.equal(asked[0].defaultPath, 'Totals.sql');
  // Where the shell has no save dialog the text is downloaded instead.
  const download = page.waitForEvent('download');
  await item('Totals Copy').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Export' }).click();
  assert.equal(readFileSync(await (await download).path(), 'utf8'), text);

  // Import the file the open dialog names: a saved query named by the file's name.
  const report = join(files, 'monthly report.sql');
  writeFileSync(report, 'SELECT id FROM sales ORDER BY id;\n');
  await dialogAnswers(page, 'open', report);
  await item('Totals').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Import' }).click();
  await item('monthly report.sql').waitFor();
  const imported = (await list()).find((q) => q.name === 'monthly report.sql');
  assert.equal(await content(imported.qid), 'SELECT id FROM sales ORDER BY id;\n');
  // A file that cannot be read is refused with the reason.
  await dialogAnswers(page, 'open', join(files, 'missing.sql'));
  await item('Totals').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Import' }).click();
  const failed = page.getByRole('alertdialog');
  await failed.waitFor();
  assert.equal(await failed.locator('h2').textContent(), 'Import failed');
  await failed.getByRole('button', { name: 'OK' }).click();
  assert.equal((await list()).length, 3);

  // Delete asks first; Delete removes the query, its history and its open tab.
  await item('Totals').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Delete' }).click();
  const confirm = page.getByRole('alertdialog');
  assert.equal(await confirm.locator('h2').textContent(), 'Delete Query');
  assert.equal(await confirm.locator('p').textContent(), "Are you sure you want to delete 'Totals'?");
  await confirm.getByRole('button', { name: 'Cancel' }).click();
  await confirm.waitFor({ state: 'detached' });
  assert.equal((await list()).length, 3);
  await item('Totals').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Delete' }).click();
  await confirm.getByRole('button', { name: 'Delete', exact: true }).click();
  await item('Totals').waitFor({ state: 'detached' });
  await page.getByRole('tab', { name: /Totals/ }).waitFor({ state: 'detached' });
  assert.deepEqual((await list()).map((q) => q.name).sort(), ['Totals Copy', 'monthly report.sql']);
  await page.screenshot({ path: join(shots, 'query-panel-light.png') });
  assert.deepEqual(errors, []);
  await context.close();
});
