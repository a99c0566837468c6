// Exporting the result grid of the AI chat's "SQL Query" card, as a user would, through the page
// host: the rows are encoded and written after the save dialog a piece at a time while the card
// shows how many of all are written, with a Cancel that leaves neither the file nor a part file;
// a finished export holds exactly the rows. The chat is one stored on the connection, so no
// model needs to answer. Screenshots in both themes go to TESSALUNE_SCREENSHOTS (or a temporary
// folder named in the output).
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openPage, startHost, until } from './host.mjs';
import { checkedScreenshot } from './picture.mjs';
import { configOf, makeSqliteFile } from './servers.mjs';

const shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));
const rowCount = 25000; // three pieces of the export: 10,000, 10,000 and 5,000 rows

let host;
let lite;
let files;
before(async () => {
  mkdirSync(shots, { recursive: true });
  files = mkdtempSync(join(tmpdir(), 'tessalune-chat-exports-'));
  lite = makeSqliteFile();
  host = await startHost({ files: [files], requests: true });
});
after(async () => { await host?.stop(); lite?.stop(); rmSync(files, { recursive: true, force: true }); console.log(`screenshots in ${shots}`); });

const note = (i) => (i % 5 === 0 ? null : i % 2 ? `note ${i}` : `say "hi", ${i}`);
const csvNote = (i) => (i % 5 === 0 ? '' : i % 2 ? `note ${i}` : `"say ""hi"", ${i}"`);
const expectedCsv = () => ['id,note', ...Array.from({ length: rowCount }, (_, k) => `${k + 1},${csvNote(k + 1)}`)].join('\n');

// A stored chat whose answer is a runSQLQuery call with `rowCount` rows.
const chat = [
  { id: 'q-1', role: 'user', parts: [{ type: 'text', text: 'All the notes' }] },
  { id: 'a-1', role: 'assistant', parts: [{
    type: 'tool-runSQLQuery', toolCallId: 'call-1', state: 'output-available', input: { sql: 'SELECT id, note FROM notes' },
    output: { columns: [{ name: 'id', datatype: 'INTEGER' }, { name: 'note', datatype: 'TEXT' }],
      rows: Array.from({ length: rowCount }, (_, k) => [k + 1, note(k + 1)]), rows_affected: null, duration: 12 },
  }] },
];

// The chat's card with the save dialog answering `target` and the second piece held until
// `release` is called; its status shows the first piece written.
async function exportFromChat(theme, target) {
  const name = `Notes ${theme}`;
  const config = configOf(lite);
  const cid = await host.call('create_connection', { name, config });
  const id = await host.call('create_chat', { cid }, cid);
  await host.call('update_chat_messages', { id, messages: chat }, cid);
  await host.call('new_database_window', { connection: { cid, name, config }, closeConnectionsWindow: false, reopenIfExists: false });
  const w = await openPage(host, { page: 'database', label: cid, theme });
  const { page } = w;
  await page.setViewportSize({ width: 1200, height: 760 });
  await page.locator('.db-badge[data-state="connected"]').waitFor();
  await page.getByRole('button', { name: 'AI Chat' }).click();
  const card = page.getByTestId('ai-sql-result');
  await card.waitFor();
  assert.match(await card.locator('.ai-figures').innerText(), /25000 rows/);
  // The head's figures wrap on a narrow panel; its icon keeps its size beside them.
  assert.equal(await card.locator('.ai-card-head > svg').first().evaluate((e) => e.getBoundingClientRect().width), 14);

  const dialogs = [];
  await page.route((url) => decodeURIComponent(url.pathname).endsWith('/ipc/plugin:dialog|save'), async (route) => {
    dialogs.push(route.request().postData());
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(target) });
  });
  let release;
  const held = new Promise((r) => { release = r; });
  const appended = [];
  await page.route((url) => decodeURIComponent(url.pathname).endsWith('/ipc/export_file'), async (route) => {
    const step = JSON.parse(route.request().postData()).step;
    if (step === 'append' && appended.push(step) === 2) await held;
    await route.continue();
  });
  await card.getByRole('button', { name: 'Options' }).click();
  await page.getByRole('menuitem', { name: 'CSV', exact: true }).click();
  const status = card.getByRole('status');
  await status.filter({ hasText: '10,000 of 25,000 rows written' }).waitFor();
  assert.equal(dialogs.length, 1);
  assert.match(dialogs[0], /query-result-\d{14}\.csv/);
  assert.equal(await card.locator('progress').evaluate((p) => [p.value, p.max].join('/')), '10000/25000');
  await checkedScreenshot(page, { path: join(shots, `chat-export-progress-${theme}.png`), theme });
  return { ...w, card, release, appended };
}

const folderUntil = (done) => until(() => readdirSync(files), done);

test('Cancel while a chat result is written leaves no file and no part file', async () => {
  const target = join(files, 'cancelled.csv');
  const { context, errors, card, release } = await exportFromChat('light', target);
  const during = await folderUntil((n) => n.length > 0);
  assert.match(during[0], /^\.cancelled\.csv\.[0-9a-f]{12}\.part$/);
  await card.getByRole('button', { name: 'Cancel', exact: true }).click();
  release();
  await card.locator('.export-progress').waitFor({ state: 'detached' });
  assert.deepEqual(await folderUntil((n) => n.length === 0), []);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a finished chat result export holds exactly its rows, written in pieces', async () => {
  const target = join(files, 'notes.csv');
  const { context, errors, card, release, appended } = await exportFromChat('dark', target);
  release();
  await card.locator('.export-progress').waitFor({ state: 'detached' });
  assert.deepEqual(await folderUntil((n) => n.length === 1), ['notes.csv']);
  assert.equal(appended.length, 3, 'one write per piece of rows');
  const written = readFileSync(target, 'utf8');
  assert.ok(written === expectedCsv(), `the file differs from the rows: ${written.slice(0, 200)}`);
  assert.deepEqual(errors, []);
  await context.close();
});
