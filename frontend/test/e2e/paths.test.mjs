// The commands that take a file path keep to what the user chose, on a page host whose pages
// may use one folder (as the save and open dialogs grant it): a path that leaves the folder
// with "..", a system file and a link out of the folder are refused with the path, and nothing
// is written or read there. Once each of these commands wrote or read wherever the page said.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openPage, startHost } from './host.mjs';
import { configOf, makeSqliteFile } from './servers.mjs';

const parent = mkdtempSync(join(tmpdir(), 'tessalune-paths-'));
const folder = mkdtempSync(join(parent, 'chosen-')); // what the dialogs granted
const elsewhere = mkdtempSync(join(parent, 'elsewhere-'));
const outside = join(folder, '..', 'outside.sql');
let host;
let lite;

before(async () => {
  host = await startHost({ files: [folder] });
  lite = makeSqliteFile('CREATE TABLE t(a); INSERT INTO t VALUES (1);');
});
after(async () => { await host?.stop(); lite?.stop(); rmSync(parent, { recursive: true, force: true }); });

// The command's refusal as the page receives it.
async function refusal(command, args, label = 'connections') {
  const failed = await host.call(command, args, label).then(() => null, (e) => e.message);
  assert.ok(failed, `${command} was refused`);
  return failed;
}
const forbidden = (command, path) => `${command}: 400 ${JSON.stringify(`forbidden path: ${path}`)}`;

describe('file paths the page names', () => {
  test('each command refuses a path outside the chosen folder and touches nothing there', async () => {
    const qid = await host.call('create_query', { cid: 'c1', name: 'q', content: 'SELECT 2' });
    writeFileSync(join(elsewhere, 'secret.sql'), "SELECT 'secret'");
    symlinkSync(join(elsewhere, 'secret.sql'), join(folder, 'link.sql'));
    const options = { entry: 't', columns: [{ name: 'a', values: [{ type: 'Custom', options: { value: '1', raw: true } }] }], count: 1 };
    const key = { type: 'string', value: 'k' };
    const sqlite = { type: 'SQLite', options: { sqlite3_path: 'sqlite3', database_path: lite.path, tables: [] } };
    const cases = [
      ['sql_export_batch_insert', { path: outside, options }, outside],
      ['export_query', { qid, path: outside }, outside],
      ['import_query', { cid: 'c1', path: '/etc/passwd' }, '/etc/passwd'],
      ['import_query', { cid: 'c1', path: join(folder, 'link.sql') }, join(folder, 'link.sql')],
      ['kv_download_content', { namespace: 'n', key, path: outside }, outside],
      ['start_backup', { config: sqlite, path: outside }, outside],
    ];
    for (const [command, args, path] of cases) assert.equal(await refusal(command, args), forbidden(command, path));
    assert.ok(!existsSync(join(parent, 'outside.sql')), 'nothing was written beside the folder');
    assert.deepEqual((await host.call('query_list', { cid: 'c1' })).map((q) => q.name), ['q'], 'nothing was imported');

    // Inside the folder the same commands work.
    await host.call('export_query', { qid, path: join(folder, 'q.sql') });
    await host.call('import_query', { cid: 'c2', path: join(folder, 'q.sql') });
    assert.deepEqual((await host.call('query_list', { cid: 'c2' })).map((q) => q.name), ['q.sql']);
  });

  test('the backup window says so when its output path leaves the chosen folder', async () => {
    const name = 'lite';
    const config = configOf(lite);
    const cid = await host.call('create_connection', { name, config });
    await host.call('show_backup_window', { connection: { cid, name, config } });
    const { page, context, errors } = await openPage(host, { page: 'backup', label: `backup_${cid}` });
    await page.getByRole('heading', { name: `Backup — ${name}` }).waitFor();
    await page.getByLabel('Output').fill(outside);
    await page.getByRole('button', { name: 'Backup', exact: true }).click();
    await page.locator('.backup-log li.error', { hasText: `forbidden path: ${outside}` }).waitFor();
    assert.ok(!existsSync(join(parent, 'outside.sql')));

    const inside = join(folder, `${basename(folder)}.sql`);
    await page.getByLabel('Output').fill(inside);
    await page.getByRole('button', { name: 'Backup', exact: true }).click();
    await page.locator('.backup-log li', { hasText: 'Backup completed:' }).waitFor({ timeout: 30000 });
    assert.ok(existsSync(inside));
    assert.deepEqual(errors, []);
    await context.close();
  });
});
