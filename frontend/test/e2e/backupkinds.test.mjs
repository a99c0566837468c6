// The backup window for the MySQL kind and for a DuckDB file, as a new user tries it through the
// page host: a MySQL connection (on a real MariaDB server, whose client package carries
// mysqldump) previews its command line without the password, leaves out the table the user
// ignores and dumps the rest with its routines to the chosen file; a DuckDB file's tables are read
// through the real engine, picked, and handed to the DuckDB shell the user names.
import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openPage, startHost } from './host.mjs';
import { startMariaDb } from './servers.mjs';

let host;
let maria;
const out = mkdtempSync(join(tmpdir(), 'tessalune-backupkinds-'));

before(async () => {
  [host, maria] = await Promise.all([startHost({ files: [out] }), startMariaDb()]);
  maria.sql(`CREATE DATABASE shop; CREATE TABLE shop.items (id int PRIMARY KEY, name varchar(20));
    INSERT INTO shop.items VALUES (1, 'apple'), (2, 'pear'); CREATE TABLE shop.logs (line text); INSERT INTO shop.logs VALUES ('secret log');
    CREATE PROCEDURE shop.restock() SELECT 1;`);
});
after(async () => { await host?.stop(); await maria?.stop(); rmSync(out, { recursive: true, force: true }); });

async function openBackup(name, config) {
  const cid = await host.call('create_connection', { name, config });
  await host.call('show_backup_window', { connection: { cid, name, config } });
  const opened = await openPage(host, { page: 'backup', label: `backup_${cid}` });
  await opened.page.setViewportSize({ width: 520, height: 620 });
  return opened;
}

const preview = (page) => page.getByTestId('backup-preview');
const log = (page) => page.getByTestId('backup-log');

describe('the backup window for more kinds', () => {
  test('a MySQL connection dumps its database with mysqldump, without the ignored table or the password in sight', async () => {
    const config = { type: 'MySQL', options: { host: maria.host, port: maria.port, user: maria.user, password: maria.password, database: 'shop',
      readonly: false, initial: null, tls: { mode: 'Disabled', config: { cert: null, key: null, ca: null } }, proxy: null } };
    const { page, context, errors } = await openBackup('shop', config);
    await page.getByRole('heading', { name: 'Backup — shop' }).waitFor();
    await preview(page).filter({ hasText: `mysqldump --host 127.0.0.1 --port ${maria.port} --user app --routines --events --databases shop` }).waitFor();
    await page.getByLabel('Ignore Table', { exact: true }).fill('shop.logs');
    await page.getByLabel('Ignore Table', { exact: true }).press('Enter');
    await page.getByLabel('--single-transaction').check();
    await preview(page).filter({ hasText: /--databases shop --ignore-table=shop\.logs --single-transaction$/ }).waitFor();
    assert.ok(!(await preview(page).textContent()).includes(maria.password), 'the preview never shows the password');

    const target = join(out, 'shop.sql');
    await page.getByLabel('Output').fill(target);
    await page.getByRole('button', { name: 'Backup', exact: true }).click();
    await log(page).filter({ hasText: 'Backup completed:' }).waitFor({ timeout: 60000 });
    assert.match(await log(page).textContent(), /Exit code: 0/);
    assert.equal(await log(page).locator('li.error').count(), 0, `nothing reads as an error: ${await log(page).textContent()}`);
    const dump = readFileSync(target, 'utf8');
    assert.match(dump, /CREATE TABLE `items`/);
    assert.match(dump, /INSERT INTO `items` VALUES\s*\(1,'apple'\),\s*\(2,'pear'\);/);
    assert.match(dump, /CREATE DEFINER=.* PROCEDURE `restock`/, 'the routines are in the dump');
    assert.ok(!dump.includes('CREATE TABLE `logs`') && !dump.includes('secret log'), 'the ignored table is left out');

    // A wrong password reaches the log as the tool's refusal, never as a completed backup.
    await context.close();
    const wrong = await openBackup('shop wrong', { ...config, options: { ...config.options, password: 'not the password' } });
    await wrong.page.getByLabel('Output').fill(join(out, 'wrong.sql'));
    await wrong.page.getByRole('button', { name: 'Backup', exact: true }).click();
    await log(wrong.page).locator('li.error', { hasText: /Access denied for user 'app'/ }).first().waitFor({ timeout: 60000 })
      .catch(async (e) => { throw new Error(`the log: ${await log(wrong.page).textContent()}`, { cause: e }); });
    assert.doesNotMatch(await log(wrong.page).textContent(), /Backup completed/);
    assert.deepEqual([...errors, ...wrong.errors], []);
    await wrong.context.close();
  });

  // Debian carries no DuckDB shell: the user's Command names a stand-in that writes down the
  // arguments it was given and answers on its output as the shell's .dump does.
  test('a DuckDB file: its tables come from the engine, are picked, and the named shell dumps them', async () => {
    const path = join(out, 'stock.duckdb');
    const shell = join(out, 'duckdb-shell.sh');
    writeFileSync(shell, `#!/bin/sh\nprintf '%s\\n' "$@" > '${join(out, 'duckdb-args')}'\necho 'CREATE TABLE parts(id INTEGER);'\n`);
    chmodSync(shell, 0o755);
    const config = { type: 'DuckDB', options: { path, readonly: false, initial:
      'CREATE TABLE IF NOT EXISTS parts (id INTEGER); CREATE TABLE IF NOT EXISTS bins (id INTEGER); CREATE TABLE IF NOT EXISTS racks (id INTEGER);' } };
    const { page, context, errors } = await openBackup('stock', config);
    const table = (name) => page.locator('.backup-tables label', { hasText: new RegExp(`^${name}$`) }).locator('input');
    await table('racks').waitFor({ timeout: 30000 });
    assert.deepEqual(await page.locator('.backup-tables label').allTextContents(), ['Select All', 'bins', 'parts', 'racks']);
    await page.getByText('NOTE: Only main schema is supported.').waitFor();
    await table('racks').click();
    await preview(page).filter({ hasText: `duckdb ${path} '.dump bins parts'` }).waitFor();
    await page.getByLabel('Command', { exact: true }).fill(shell);
    await page.getByLabel('Output').fill(join(out, 'stock.sql'));
    await page.getByRole('button', { name: 'Backup', exact: true }).click();
    await log(page).filter({ hasText: 'Backup completed:' }).waitFor({ timeout: 30000 });
    assert.equal(readFileSync(join(out, 'duckdb-args'), 'utf8'), `${path}\n.dump bins parts\n`);
    assert.equal(readFileSync(join(out, 'stock.sql'), 'utf8'), 'CREATE TABLE parts(id INTEGER);\n');

    // A shell that fails, its last words written after it ended (by a child still holding its
    // error output): the log reads them as errors, before the exit code. They once came after
    // "Exit code: 3" and read as information, so the tool's reason for failing looked harmless.
    writeFileSync(shell, "#!/bin/sh\n(sleep 1; echo 'Error: the file is locked' >&2) &\nexit 3\n");
    await page.getByLabel('Output').fill(join(out, 'stock-failed.sql'));
    await page.getByRole('button', { name: 'Backup', exact: true }).click();
    await log(page).locator('li.error', { hasText: 'Exit code: 3' }).waitFor({ timeout: 30000 });
    const lines = await log(page).locator('li').evaluateAll((items) => items.map((li) => [li.className, li.lastChild.textContent.replace(/^[\d:.]+ - /, '').trimEnd()]));
    assert.deepEqual(lines.slice(-2), [['error', 'Stderr: Error: the file is locked'], ['error', 'Exit code: 3']], JSON.stringify(lines));
    assert.deepEqual(errors, []);
    await context.close();
  });
});
