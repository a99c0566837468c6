// Exporting a large table to a file, as a user would, on a real PostgreSQL: nothing is encoded
// before the save dialog answers; the rows then go to the file a piece at a time while the
// popover shows how many of all are written, with a Cancel that leaves neither the file nor a
// part file; a finished export holds exactly the rows, quotes, line breaks, NULLs and non-ASCII
// text included.
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openWindow, startHost } from './host.mjs';
import { configOf, startPostgres } from './servers.mjs';

const shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));
const rowCount = 200000;

let host;
let pg;
let files;
before(async () => {
  files = mkdtempSync(join(tmpdir(), 'tessalune-exports-'));
  [host, pg] = await Promise.all([startHost({ files: [files], requests: true }), startPostgres()]);
  pg.sql(`CREATE TABLE big (id integer PRIMARY KEY, body text NOT NULL, note text);
    INSERT INTO big SELECT i, 'row ' || i || CASE i % 4 WHEN 0 THEN ' "quoted", comma' WHEN 1 THEN E'\\nline' WHEN 2 THEN ' café ✓' ELSE '' END,
      CASE WHEN i % 3 = 0 THEN NULL ELSE 'n' || i END FROM generate_series(1, ${rowCount}) AS i;`);
});
after(async () => { await host?.stop(); await pg?.stop(); rmSync(files, { recursive: true, force: true }); });

// The CSV the table must give: the header, then one line per row, with no line break at the end.
function expectedCsv() {
  const body = (i) => [`"row ${i} ""quoted"", comma"`, `"row ${i}\nline"`, `row ${i} café ✓`, `row ${i}`][i % 4];
  const lines = ['id,body,note'];
  for (let i = 1; i <= rowCount; i++) lines.push(`${i},${body(i)},${i % 3 === 0 ? '' : `n${i}`}`);
  return lines.join('\n');
}

// Opens the table's view, answers the save dialog with `target`, and holds the third piece of
// the file until the returned `release` is called, so the progress can be looked at.
async function exportWindow(theme, target) {
  const { page, context, errors } = await openWindow(host, `Big ${theme}`, configOf(pg), { theme });
  const dialogs = [];
  await page.route((url) => decodeURIComponent(url.pathname).endsWith('/ipc/plugin:dialog|save'), async (route) => {
    dialogs.push(Date.now());
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(target) });
  });
  let release;
  const held = new Promise((r) => { release = r; });
  let appends = 0;
  await page.route((url) => decodeURIComponent(url.pathname).endsWith('/ipc/export_file'), async (route) => {
    if (JSON.parse(route.request().postData()).step === 'append' && ++appends === 3) await held;
    await route.continue();
  });
  await page.getByTestId('tree-row').filter({ hasText: /^big$/ }).click();
  const view = page.locator('.db-tab-body:not([hidden]) [data-testid="table-view"]');
  await view.getByTestId('result-grid').waitFor();
  await view.getByRole('button', { name: 'Export' }).click();
  const popover = page.locator('.export-popover');
  await popover.getByRole('button', { name: 'CSV', exact: true }).click();
  await popover.getByRole('button', { name: 'Export', exact: true }).click();
  // Two pieces of 10,000 rows are in; the third waits.
  const status = popover.getByRole('status');
  await status.filter({ hasText: '20,000 of 200,000 rows written' }).waitFor();
  assert.equal(dialogs.length, 1);
  assert.equal(await popover.locator('progress').evaluate((p) => [p.value, p.max].join('/')), '20000/200000');
  await page.screenshot({ path: join(shots, `export-progress-${theme}.png`) });
  return { page, context, errors, popover, release };
}

// Polls the export folder until `done` holds for its names (or 30 s passed).
async function folderUntil(page, done) {
  let names = readdirSync(files);
  for (const until = Date.now() + 30000; !done(names) && Date.now() < until;) {
    await page.waitForTimeout(50);
    names = readdirSync(files);
  }
  return names;
}

test('Cancel while the rows are written leaves no file and no part file', async () => {
  const target = join(files, 'cancelled.csv');
  const { page, context, errors, popover, release } = await exportWindow('light', target);
  // While the rows are written, only a part file is there.
  const during = await folderUntil(page, (n) => n.length > 0);
  assert.equal(during.length, 1);
  assert.match(during[0], /^\.cancelled\.csv\.[0-9a-f]{12}\.part$/);
  await popover.getByRole('button', { name: 'Cancel', exact: true }).click();
  release();
  await popover.waitFor({ state: 'detached' });
  assert.deepEqual(await folderUntil(page, (n) => n.length === 0), []);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a finished export holds exactly the rows of the table', async () => {
  const target = join(files, 'public.big.csv');
  const { page, context, errors, popover, release } = await exportWindow('dark', target);
  release();
  await popover.waitFor({ state: 'detached' });
  assert.deepEqual(await folderUntil(page, (n) => n.length === 1 && n[0] === 'public.big.csv'), ['public.big.csv']);
  const written = readFileSync(target, 'utf8');
  const expected = expectedCsv();
  assert.equal(written.length, expected.length);
  assert.ok(written === expected, 'the file differs from the table');
  assert.deepEqual(errors, []);
  await context.close();
  rmSync(target);
});
