// The schema tree's dialogs on a real PostgreSQL and a real MariaDB through the page host, as a
// new user uses them: New Schema, Rename Schema, Duplicate (with and without the rows), Move To,
// Drop Schema (plain and cascading) and New Database, each showing the statement it runs,
// a refused statement keeping its dialog open with the server's words, and the tree following
// what the server then holds. Screenshots in both themes go to TESSALUNE_SCREENSHOTS (or a
// temporary folder named in the output).
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openWindow, setTheme, startHost, until } from './host.mjs';
import { configOf, startMariaDb, startPostgres } from './servers.mjs';

let host;
let pg;
let maria;
const shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));

before(async () => {
  mkdirSync(shots, { recursive: true });
  [host, pg, maria] = await Promise.all([startHost(), startPostgres(), startMariaDb()]);
  pg.sql(`CREATE TABLE crates (id integer PRIMARY KEY, label text);
    INSERT INTO crates VALUES (1, 'north'), (2, 'south'), (3, 'east');`);
  maria.sql(`CREATE DATABASE shop; CREATE TABLE shop.items (id int PRIMARY KEY, label varchar(20));
    INSERT INTO shop.items VALUES (1, 'lamp'), (2, 'desk');`);
});
after(async () => { await host?.stop(); await pg?.stop(); await maria?.stop(); console.log(`screenshots in ${shots}`); });

const row = (page, name) => page.getByTestId('tree-row').filter({ hasText: new RegExp(`^${name}$`) });
const schemaShown = (page) => page.locator('.tree-schema-text').textContent();

async function treeMenu(page, item) {
  await page.getByRole('button', { name: 'Menu', exact: true }).click();
  await page.getByRole('menuitem', { name: item, exact: true }).click();
}

async function tableMenu(page, table, item) {
  await row(page, table).click({ button: 'right' });
  await page.getByRole('menuitem', { name: item, exact: true }).click();
}

// Fills the statement dialog's name, checks the statement it shows, and runs it.
async function runStatement(page, { title, name, sql, submit }) {
  const dialog = page.locator('.tree-dialog');
  assert.equal(await dialog.locator('h2').textContent(), title);
  await dialog.getByTestId('tree-dialog-name').fill(name);
  assert.equal(await dialog.getByTestId('tree-dialog-sql').textContent(), sql);
  await dialog.getByRole('button', { name: submit, exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
}

// Chooses a schema in the tree's schema list.
async function chooseSchema(page, schema) {
  await page.locator('.tree-schema-select').selectOption(schema);
  await until(() => schemaShown(page), (s) => s === schema);
}

test('PostgreSQL: schemas made, renamed and dropped, tables duplicated and moved, a database made', async () => {
  const { page, context, errors } = await openWindow(host, 'Crates', configOf(pg), { viewport: { width: 1200, height: 760 } });
  await row(page, 'crates').waitFor();

  // A name the server already has: the dialog stays with the server's refusal.
  await treeMenu(page, 'New Schema');
  const dialog = page.locator('.tree-dialog');
  await dialog.getByTestId('tree-dialog-name').fill('public');
  await dialog.getByRole('button', { name: 'Create', exact: true }).click();
  await dialog.getByRole('alert').waitFor();
  assert.match(await dialog.getByRole('alert').locator('pre').textContent(), /schema "public" already exists/);
  for (const theme of ['light', 'dark']) {
    await setTheme(page, theme);
    await page.screenshot({ path: join(shots, `tree-dialog-refused-${theme}.png`) });
  }
  await setTheme(page, 'light');
  await runStatement(page, { title: 'New Schema', name: 'archive', sql: 'CREATE SCHEMA "archive";', submit: 'Create' });
  await until(() => schemaShown(page), (s) => s === 'archive');
  await page.getByText('No Table').waitFor();
  // A name with quotes is a name, not SQL: it is quoted, and the server holds it as typed.
  const odd = 'it\'s "odd"; DROP SCHEMA archive';
  await treeMenu(page, 'New Schema');
  await runStatement(page, { title: 'New Schema', name: odd, sql: 'CREATE SCHEMA "it\'s ""odd""; DROP SCHEMA archive";', submit: 'Create' });
  await until(() => schemaShown(page), (s) => s === odd);
  assert.equal(pg.sql("SELECT count(*) FROM pg_namespace WHERE nspname IN ('archive', 'it''s \"odd\"; DROP SCHEMA archive');").trim(), '2');
  await chooseSchema(page, 'archive');

  await treeMenu(page, 'Rename Schema');
  await runStatement(page, { title: 'Rename Schema', name: 'vault', sql: 'ALTER SCHEMA "archive" RENAME TO "vault";', submit: 'Rename' });
  await until(() => schemaShown(page), (s) => s === 'vault');
  assert.equal(pg.sql("SELECT string_agg(nspname, ',' ORDER BY nspname) FROM pg_namespace WHERE nspname IN ('archive', 'vault');").trim(), 'vault');

  // Duplicate with the rows, then the structure only.
  await chooseSchema(page, 'public');
  await tableMenu(page, 'crates', 'Duplicate');
  assert.equal(await dialog.getByTestId('tree-dialog-name').inputValue(), 'crates_copy');
  await runStatement(page, { title: 'Duplicate crates', name: 'crates_copy', sql: 'CREATE TABLE "public"."crates_copy" AS TABLE "public"."crates";', submit: 'Duplicate' });
  await row(page, 'crates_copy').waitFor();
  await tableMenu(page, 'crates', 'Duplicate');
  await dialog.getByLabel('Data').selectOption({ label: 'Not included' });
  await runStatement(page, { title: 'Duplicate crates', name: 'crates_empty', sql: 'CREATE TABLE "public"."crates_empty" AS TABLE "public"."crates" WITH NO DATA;', submit: 'Duplicate' });
  await row(page, 'crates_empty').waitFor();
  assert.equal(pg.sql('SELECT (SELECT count(*) FROM crates_copy) || \',\' || (SELECT count(*) FROM crates_empty);').trim(), '3,0');

  // Move To: the table leaves this schema's list for the other's.
  await row(page, 'crates_copy').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Move To' }).hover();
  await page.getByRole('menuitem', { name: 'vault', exact: true }).click();
  await row(page, 'crates_copy').waitFor({ state: 'detached' });
  assert.equal(pg.sql("SELECT schemaname FROM pg_tables WHERE tablename = 'crates_copy';").trim(), 'vault');
  await chooseSchema(page, 'vault');
  await row(page, 'crates_copy').waitFor();

  // Drop Schema: the plain drop of a schema that holds a table is refused with the server's
  // words; the cascading one drops both.
  await treeMenu(page, 'Drop Schema');
  assert.equal(await dialog.locator('p').textContent(), "Are you sure you want to drop schema 'vault'?");
  assert.deepEqual(await dialog.getByRole('button').allTextContents(), ['Cancel', 'Drop (Cascade)', 'Drop']);
  await dialog.getByRole('button', { name: 'Drop', exact: true }).click();
  const refused = page.getByRole('alertdialog');
  await refused.waitFor();
  assert.match(await refused.locator('p').textContent(), /cannot drop schema vault because other objects depend on it/);
  await refused.getByRole('button', { name: 'OK' }).click();
  assert.equal(pg.sql("SELECT count(*) FROM pg_namespace WHERE nspname = 'vault';").trim(), '1');
  await treeMenu(page, 'Drop Schema');
  await dialog.getByRole('button', { name: 'Drop (Cascade)', exact: true }).click();
  await until(() => schemaShown(page), (s) => s !== 'vault');
  assert.equal(pg.sql("SELECT count(*) FROM pg_namespace WHERE nspname = 'vault';").trim(), '0');
  assert.equal(await page.locator('.tree-schema-select option', { hasText: 'vault' }).count(), 0);

  // New Database: made on the server, and the window moves to it.
  await page.locator('.tree-db-button').click();
  await page.getByRole('menuitem', { name: 'New Database' }).click();
  await runStatement(page, { title: 'New Database', name: 'ledger', sql: 'CREATE DATABASE "ledger";', submit: 'Create' });
  await page.getByText('No Table').waitFor();
  await page.locator('.tree-db-button').click();
  await until(() => page.locator('.tree-db-item:has(.tree-dot.current)').textContent().catch(() => ''), (t) => t === 'ledger');
  await page.keyboard.press('Escape');
  assert.equal(pg.sql("SELECT count(*) FROM pg_database WHERE datname = 'ledger';").trim(), '1');
  assert.deepEqual(errors, []);
  await context.close();
});

test('MariaDB: a database made, a table duplicated and moved into it, and the database dropped', async () => {
  const config = configOf(maria);
  config.options.database = 'shop';
  const { page, context, errors } = await openWindow(host, 'Shop', config, { theme: 'dark', viewport: { width: 1200, height: 760 } });
  await row(page, 'items').waitFor();
  const dialog = page.locator('.tree-dialog');

  await treeMenu(page, 'New Schema');
  await runStatement(page, { title: 'New Schema', name: 'archive', sql: 'CREATE SCHEMA `archive`;', submit: 'Create' });
  await until(() => schemaShown(page), (s) => s === 'archive');
  await chooseSchema(page, 'shop');

  await tableMenu(page, 'items', 'Duplicate');
  await runStatement(page, { title: 'Duplicate items', name: 'items_copy', sql: 'CREATE TABLE `shop`.`items_copy` SELECT * FROM `shop`.`items`;', submit: 'Duplicate' });
  await row(page, 'items_copy').waitFor();
  assert.equal(maria.sql('SELECT count(*) FROM shop.items_copy').trim(), '2');
  // A backtick in the name is doubled, so the name stays one name.
  await tableMenu(page, 'items', 'Duplicate');
  await dialog.getByLabel('Data').selectOption({ label: 'Not included' });
  await runStatement(page, { title: 'Duplicate items', name: 'odd`; DROP TABLE items', sql: 'CREATE TABLE `shop`.`odd``; DROP TABLE items` LIKE `shop`.`items`;', submit: 'Duplicate' });
  await row(page, 'odd`; DROP TABLE items').waitFor();
  assert.equal(maria.sql("SELECT GROUP_CONCAT(table_name ORDER BY table_name SEPARATOR '|') FROM information_schema.tables WHERE table_schema = 'shop' AND table_type = 'BASE TABLE'").trim(),
    'items|items_copy|odd`; DROP TABLE items');

  await row(page, 'items_copy').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Move To' }).hover();
  await page.getByRole('menuitem', { name: 'archive', exact: true }).click();
  await row(page, 'items_copy').waitFor({ state: 'detached' });
  assert.equal(maria.sql("SELECT table_schema FROM information_schema.tables WHERE table_name = 'items_copy'").trim(), 'archive');
  await page.screenshot({ path: join(shots, 'tree-dialogs-mariadb-dark.png') });

  // The kind has no cascading drop: the dialog offers the plain one, which drops the tables too.
  await chooseSchema(page, 'archive');
  await treeMenu(page, 'Drop Schema');
  assert.deepEqual(await dialog.getByRole('button').allTextContents(), ['Cancel', 'Drop']);
  await dialog.getByRole('button', { name: 'Drop', exact: true }).click();
  await until(() => schemaShown(page), (s) => s !== 'archive');
  assert.equal(maria.sql("SELECT count(*) FROM information_schema.schemata WHERE schema_name = 'archive'").trim(), '0');

  await page.locator('.tree-db-button').click();
  await page.getByRole('menuitem', { name: 'New Database' }).click();
  await runStatement(page, { title: 'New Database', name: 'depot', sql: 'CREATE DATABASE `depot`;', submit: 'Create' });
  await until(() => schemaShown(page), (s) => s === 'depot');
  await page.getByText('No Table').waitFor();
  assert.equal(maria.sql("SELECT count(*) FROM information_schema.schemata WHERE schema_name = 'depot'").trim(), '1');
  assert.deepEqual(errors, []);
  await context.close();
});
