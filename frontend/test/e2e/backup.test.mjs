// The backup window as a new user tries it, on a real PostgreSQL through the page host: opened
// for a connection, the command line follows the form (never showing the password), a backup
// runs to its file with its log, a hanging tool is cancelled, and a kind without a dump tool
// says so. Screenshots in both themes go to TESSALUNE_SCREENSHOTS (or a temporary folder).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openPage, startHost } from './host.mjs';
import { checkedScreenshot } from './picture.mjs';
import { configOf, makeSqliteFile, startPostgres, startRedis } from './servers.mjs';

let host;
let pg;
const shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));
const out = mkdtempSync(join(tmpdir(), 'tessalune-backups-'));

before(async () => {
  mkdirSync(shots, { recursive: true });
  // The backups go below `out`, the folder the user chose.
  [host, pg] = await Promise.all([startHost({ files: [out], requests: true }), startPostgres()]);
  pg.sql('CREATE DATABASE shop');
  pg.sql("CREATE TABLE items (id int PRIMARY KEY, name text); INSERT INTO items VALUES (1, 'apple'), (2, 'pear');", 'shop');
});
after(async () => { await host?.stop(); await pg?.stop(); rmSync(out, { recursive: true, force: true }); console.log(`screenshots in ${shots}`); });

// `fromList`: the window is opened as a user opens it, from the connection list's menu.
async function openBackup(name, config, theme = 'light', { fromList = false } = {}) {
  const cid = await host.call('create_connection', { name, config });
  if (fromList) {
    const list = await openPage(host, { theme });
    await list.page.locator('.list-item', { hasText: name }).click({ button: 'right' });
    const opened = list.page.waitForResponse((r) => r.url().endsWith('/ipc/show_backup_window') && r.ok());
    await list.page.getByRole('menuitem', { name: 'Backup' }).click();
    await opened;
    await list.context.close();
  } else {
    await host.call('show_backup_window', { connection: { cid, name, config } });
  }
  const opened = await openPage(host, { page: 'backup', label: `backup_${cid}`, theme });
  await opened.page.setViewportSize({ width: 520, height: 420 }); // the backup window's own size
  return { ...opened, cid };
}

const preview = (page) => page.getByTestId('backup-preview');
const log = (page) => page.getByTestId('backup-log');

describe('the backup window', () => {
  test('previews, runs pg_dump to its file and shows the log', async () => {
    const config = configOf({ ...pg, database: 'shop' });
    const { page, context, errors } = await openBackup('shop', config, 'light', { fromList: true });
    await page.getByRole('heading', { name: 'Backup — shop' }).waitFor();
    await assert.doesNotReject(preview(page).filter({ hasText: `pg_dump --host 127.0.0.1 --port ${pg.port} --username postgres --no-password --dbname shop --format plain` }).waitFor());
    assert.ok(!(await preview(page).textContent()).includes(pg.password), 'the preview never shows the password');
    assert.match(await log(page).textContent(), /Ready to backup\.\.\./);

    // The command line follows the form.
    await page.getByLabel('Format').selectOption('Custom');
    await page.getByLabel('Statement').selectOption('Column Insert');
    await page.getByLabel('--no-owner').check();
    await page.getByLabel('Exclude Table', { exact: true }).fill('public.logs  public.audit');
    await page.getByRole('button', { name: 'Add' }).nth(3).click();
    await preview(page).filter({ hasText: '--format custom --column-inserts --exclude-table public.logs --exclude-table public.audit --no-owner' }).waitFor();
    await page.getByRole('button', { name: 'Remove public.audit' }).click();
    await preview(page).filter({ hasText: /public\.logs --no-owner$/ }).waitFor();

    const target = join(out, '{name}-{datetime}.dump');
    await page.getByLabel('Output').fill(target);
    await checkedScreenshot(page, { path: join(shots, 'backup-form-light.png'), theme: 'light' });
    await page.getByRole('button', { name: 'Backup', exact: true }).click();
    await log(page).filter({ hasText: 'Backup completed:' }).waitFor({ timeout: 60000 });
    const text = await log(page).textContent();
    assert.match(text, /Running: pg_dump --host 127\.0\.0\.1/);
    assert.match(text, /Exit code: 0/);
    const files = readdirSync(out).filter((f) => f.startsWith('shop-'));
    assert.equal(files.length, 1, `one backup file: ${files}`);
    assert.match(files[0], /^shop-\d{8}_\d{6}\.dump$/);
    assert.equal(readFileSync(join(out, files[0])).subarray(0, 5).toString(), 'PGDMP', 'a custom-format dump');
    // What it holds, as pg_restore reads it back: the table and its rows as inserts naming their
    // columns (an archive keeps its owners whatever --no-owner says; pg_restore is told that).
    const restored = execFileSync('/usr/lib/postgresql/15/bin/pg_restore', ['-f', '-', join(out, files[0])]).toString();
    assert.match(restored, /CREATE TABLE public\.items \(\n {4}id integer NOT NULL,\n {4}name text\n\);/);
    assert.deepEqual(restored.match(/^INSERT INTO .*$/gm), [
      "INSERT INTO public.items (id, name) VALUES (1, 'apple');",
      "INSERT INTO public.items (id, name) VALUES (2, 'pear');",
    ]);
    assert.ok(text.includes(`Backup completed: ${join(out, files[0])}`));
    assert.equal(await page.locator('.backup-log li.success').count(), 2);
    await checkedScreenshot(page, { path: join(shots, 'backup-done-light.png'), theme: 'light' });
    // What the user typed is kept for the next backup of this connection.
    assert.equal(await host.call('get_storage', { cid: (await host.call('connection_list'))[0].cid, key: 'backup-path' }), JSON.stringify(target));
    assert.deepEqual(errors, []);
    await context.close();
  });

  // Once written two folders up: the connection's name went into the path unchanged, and an
  // existing file under the path was replaced without a question.
  test('a name like a path stays inside the chosen folder, and an existing file is replaced only when asked', async () => {
    const base = join(out, 'escape');
    const chosen = join(base, 'a', 'b');
    mkdirSync(chosen, { recursive: true });
    const { page, context, errors } = await openBackup('../../escaped-backup', configOf({ ...pg, database: 'shop' }));
    await preview(page).filter({ hasText: '--dbname shop' }).waitFor();
    await page.getByLabel('Output').fill(`${chosen}/{name}_{datetime}.sql`); // what the folder button writes
    await page.getByRole('button', { name: 'Backup', exact: true }).click();
    await log(page).filter({ hasText: 'Backup completed:' }).waitFor({ timeout: 60000 });
    const made = readdirSync(chosen);
    assert.equal(made.length, 1, `one file in the chosen folder: ${made}`);
    assert.match(made[0], /^___\.\._escaped-backup_\d{8}_\d{6}\.sql$/);
    assert.deepEqual(readdirSync(base), ['a'], 'nothing above the chosen folder');
    assert.deepEqual(readdirSync(join(base, 'a')), ['b']);

    const target = join(chosen, 'kept.sql');
    writeFileSync(target, 'the earlier backup');
    await page.getByLabel('Output').fill(target);
    const dialog = page.getByRole('alertdialog');
    await page.getByRole('button', { name: 'Backup', exact: true }).click();
    await dialog.filter({ hasText: `${target} already exists. Replace it with this backup?` }).waitFor();
    await page.screenshot({ path: join(shots, 'backup-replace-light.png') }); // the dialog's overlay dims the theme's colours
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await log(page).filter({ hasText: `Not started: ${target} already exists and was kept` }).waitFor();
    assert.equal(readFileSync(target, 'utf8'), 'the earlier backup');
    assert.ok(await page.getByRole('button', { name: 'Backup', exact: true }).isEnabled());

    await page.getByRole('button', { name: 'Backup', exact: true }).click();
    await dialog.getByRole('button', { name: 'Replace' }).click();
    await log(page).filter({ hasText: `Backup completed: ${target}` }).waitFor({ timeout: 60000 });
    assert.match(readFileSync(target, 'utf8'), /CREATE TABLE public\.items/);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a hanging tool shows its progress against the database size and is cancelled', async () => {
    const tool = join(out, 'hang.sh');
    writeFileSync(tool, '#!/bin/sh\nhead -c 2500000 /dev/zero\necho "waiting for a lock" >&2\nexec sleep 600\n');
    chmodSync(tool, 0o755);
    const { page, context, errors } = await openBackup('stuck', configOf({ ...pg, database: 'shop' }), 'dark');
    await page.getByLabel('Command', { exact: true }).fill(tool);
    await preview(page).filter({ hasText: `${tool} --host` }).waitFor();
    await checkedScreenshot(page, { path: join(shots, 'backup-form-dark.png'), theme: 'dark' });
    await page.getByLabel('Output').fill(join(out, 'stuck.sql'));
    await page.getByRole('button', { name: 'Backup', exact: true }).click();
    // The bytes written, against the size of the database read (what pg_database_size says).
    const size = Number(pg.sql("SELECT pg_database_size('shop');").trim());
    const total = size >= 10e6 ? `${Math.floor(size / 1e6)} MB` : `${(Math.floor(size / 1e5) / 10).toFixed(1)} MB`;
    await page.getByTestId('backup-progress').filter({ hasText: `2.5 MB of about ${total}` }).waitFor({ timeout: 30000 });
    await log(page).filter({ hasText: 'Stderr: waiting for a lock' }).waitFor();
    assert.ok(await page.getByRole('button', { name: 'Backup', exact: true }).isDisabled(), 'one run at a time');
    await checkedScreenshot(page, { path: join(shots, 'backup-running-dark.png'), theme: 'dark' });
    await page.getByRole('button', { name: 'Cancel' }).click();
    // Asked for, the end is no failure: the log says what became of the run and its file.
    const cancelled = page.locator('.backup-log li', { hasText: 'Backup cancelled; the partial file was removed' });
    await cancelled.waitFor({ timeout: 30000 });
    assert.equal(await cancelled.getAttribute('class'), 'info');
    assert.ok(!(await log(page).textContent()).includes('Exit with kill'));
    await page.getByTestId('backup-progress').waitFor({ state: 'detached' });
    await checkedScreenshot(page, { path: join(shots, 'backup-cancelled-dark.png'), theme: 'dark' });
    assert.ok(!existsSync(join(out, 'stuck.sql')), 'a cancelled backup leaves no file under its name');
    assert.deepEqual(readdirSync(out).filter((f) => f.includes('stuck')), [], 'nor a partial one beside it');
    assert.deepEqual(errors, []);
    await context.close();
  });

  // Once dropped without a word: a cancel the native side refused left the window waiting for
  // a "cancelled" that never came while the tool ran on.
  test('a cancel that fails is told in the log, and the run can still be cancelled', async () => {
    const tool = join(out, 'wait.sh');
    writeFileSync(tool, '#!/bin/sh\necho "waiting for a lock" >&2\nexec sleep 600\n');
    chmodSync(tool, 0o755);
    const { page, context, errors } = await openBackup('refused cancel', configOf({ ...pg, database: 'shop' }));
    await page.getByLabel('Command', { exact: true }).fill(tool);
    await preview(page).filter({ hasText: `${tool} --host` }).waitFor();
    await page.getByLabel('Output').fill(join(out, 'refused.sql'));
    await page.getByRole('button', { name: 'Backup', exact: true }).click();
    await log(page).filter({ hasText: 'Stderr: waiting for a lock' }).waitFor();
    const refused = (url) => url.pathname.endsWith('/ipc/cancel_backup');
    await page.route(refused, (route) => route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify('no such backup task') }));
    await page.getByRole('button', { name: 'Cancel' }).click();
    const told = page.locator('.backup-log li.error', { hasText: 'no such backup task' });
    await told.waitFor();
    await page.unroute(refused);
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.locator('.backup-log li', { hasText: 'Backup cancelled before anything was written' }).waitFor({ timeout: 30000 });
    assert.deepEqual(errors, []);
    await context.close();
  });

  // redis-cli tells how its transfer went on its error output, which the log showed in red as
  // if the backup had failed, and its file ended with the transfer's 40-character EOF mark.
  test('a Redis backup logs redis-cli\'s messages as information and its file is the RDB alone', async () => {
    const redis = await startRedis();
    try {
      redis.cli('SET', 'greeting', 'hello');
      const { page, context, errors } = await openBackup('cache', configOf(redis), 'dark');
      const target = join(out, 'cache.rdb');
      await page.getByLabel('Output').fill(target);
      await page.getByRole('button', { name: 'Backup', exact: true }).click();
      await log(page).filter({ hasText: 'Backup completed:' }).waitFor({ timeout: 60000 });
      assert.match(await log(page).textContent(), /Stderr: .*Transfer finished with success/);
      assert.equal(await log(page).locator('li.error').count(), 0, 'nothing in the log of a good backup reads as an error');
      await checkedScreenshot(page, { path: join(shots, 'backup-redis-dark.png'), theme: 'dark' });
      const rdb = readFileSync(target);
      assert.equal(rdb.subarray(0, 5).toString(), 'REDIS');
      assert.equal(rdb[rdb.length - 9], 0xff, `the RDB's end and checksum close the file: ${rdb.subarray(-49).toString('latin1')}`);
      assert.deepEqual(errors, []);
      await context.close();
    } finally {
      await redis.stop();
    }
  });

  test('an SQLite file: its tables are picked and sqlite3 dumps them', async () => {
    const file = makeSqliteFile('CREATE TABLE t1(a); CREATE TABLE t2(b); CREATE TABLE t3(c); INSERT INTO t1 VALUES (42);');
    try {
      const { page, context, errors } = await openBackup('lite', configOf(file));
      const table = (name) => page.locator('.backup-tables label', { hasText: new RegExp(`^${name}$`) }).locator('input');
      await table('t2').waitFor();
      assert.ok(await page.getByLabel('Select All').isChecked());
      await table('t2').click();
      await preview(page).filter({ hasText: "'.dump t1 t3'" }).waitFor();
      assert.ok(!(await page.getByLabel('Select All').isChecked()));
      await table('t2').click();
      await preview(page).filter({ hasText: / \.dump$/ }).waitFor();
      await table('t3').click();
      await preview(page).filter({ hasText: "'.dump t1 t2'" }).waitFor();
      await page.getByLabel('Output').fill(join(out, 'lite.sql'));
      await page.getByRole('button', { name: 'Backup', exact: true }).click();
      await log(page).filter({ hasText: 'Backup completed:' }).waitFor({ timeout: 30000 });
      const dump = readFileSync(join(out, 'lite.sql'), 'utf8');
      assert.match(dump, /INSERT INTO t1 VALUES\(42\);/);
      assert.ok(!dump.includes('CREATE TABLE t3'));
      assert.deepEqual(errors, []);
      await context.close();
    } finally {
      file.stop();
    }
  });

  test('a kind without a dump tool says so', async () => {
    const config = { type: 'MariaDB', options: { host: '127.0.0.1', port: 3306, user: 'u', password: null, database: null, readonly: false, initial: null, tls: { mode: 'Disabled', config: { cert: null, key: null, ca: null } }, proxy: null } };
    const { page, context } = await openBackup('maria', config);
    await page.getByRole('status').filter({ hasText: "The 'MariaDB' database is not currently supported for backup." }).waitFor();
    await context.close();
  });
});
