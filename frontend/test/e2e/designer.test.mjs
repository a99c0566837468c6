// The table designer and the test-data dialog as a new user meets them, against a real
// PostgreSQL, a real MariaDB and a SQLite file through the page host: design a table with a
// foreign key and an index, read the statement before creating it, see it in the schema tree
// without a refresh, rename, add and drop columns and add an index in its structure tab, then fill
// it with 1,000 generated rows and see them in its data view. A failed ALTER keeps the edits with
// the server's text beside them; a 100,000-row insert shows its progress and can be cancelled.
// Screenshots in both themes go to TESSALUNE_SCREENSHOTS (or a temporary folder named in the output).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { dialogAnswer, openWindow, startHost, until } from './host.mjs';
import { checkedScreenshot } from './picture.mjs';
import { configOf, makeSqliteFile, startMariaDb, startPostgres } from './servers.mjs';

let host;
let pg;
let maria;
let lite;
let files;
const shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));
const biggest = '9007199254740991'; // random keys from a range this wide do not collide

before(async () => {
  mkdirSync(shots, { recursive: true });
  files = mkdtempSync(join(tmpdir(), 'tessalune-inserts-'));
  [host, pg, maria] = await Promise.all([startHost({ files: [files], requests: true }), startPostgres(), startMariaDb()]);
  pg.sql('CREATE TABLE teams (id integer PRIMARY KEY);');
  maria.sql('CREATE DATABASE shop; CREATE TABLE shop.teams (id int PRIMARY KEY) ENGINE=InnoDB;');
  lite = makeSqliteFile('CREATE TABLE teams (id INTEGER PRIMARY KEY);');
});
after(async () => {
  await host?.stop(); await pg?.stop(); await maria?.stop(); lite?.stop();
  rmSync(files, { recursive: true, force: true });
  console.log(`screenshots in ${shots}`);
});

// The statements a designer tab shows before it sends them.
async function previewOf(page, tab) {
  await tab.getByTestId('designer-preview').click();
  const sql = await page.getByTestId('designer-sql').textContent();
  await page.keyboard.press('Escape');
  await page.getByTestId('designer-sql').waitFor({ state: 'detached' });
  return sql.split('\n');
}

async function fillColumn(row, { name, type, pk = false, notNull = false }) {
  await row.getByLabel('Name', { exact: true }).fill(name);
  await row.getByLabel('Type', { exact: true }).fill(type);
  if (pk) await row.getByLabel('Primary Key').check();
  if (notNull) await row.getByLabel('Not Null').check();
}

// Adds an index over `column` in the last index row of `tab`.
async function addIndex(page, tab, name, column) {
  await tab.locator('.td-section-head').getByRole('button', { name: 'Index', exact: true }).click();
  const row = tab.getByTestId('designer-index').last();
  await row.getByLabel('Name', { exact: true }).fill(name);
  await row.getByRole('button', { name: 'Add column' }).click();
  await page.getByLabel('Index Column').selectOption(column);
  await page.keyboard.press('Escape');
  await row.getByTestId('index-column').filter({ hasText: column }).waitFor();
}

const shownView = (page) => page.locator('.db-tab-body:not([hidden]) [data-testid="table-view"]');

// Adds a generator of `label` to the dialog's column `name`, and answers its row.
async function addGenerator(page, dialog, name, label) {
  const column = dialog.getByTestId('dg-column').filter({ has: page.locator('strong', { hasText: new RegExp(`^${name}$`) }) });
  await column.getByRole('button', { name: 'Add generator' }).click();
  await page.getByRole('menuitem', { name: label, exact: true }).click();
  return column.getByTestId('dg-generator').last();
}

// The whole road on one server: `kind` names the server, `schema` the schema the tree opens in,
// `intType` the server's integer type, `count(sql)` reads one number from the server itself.
const cases = [
  { kind: 'PostgreSQL', theme: 'light', schema: 'public', idType: 'bigint', intType: 'integer', textType: 'text',
    config: () => configOf(pg), count: (sql) => Number(pg.sql(sql).trim()),
    columns: () => pg.sql("SELECT string_agg(column_name, ',' ORDER BY ordinal_position) FROM information_schema.columns WHERE table_name = 'players';").trim(),
    indexes: () => pg.sql("SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes WHERE tablename = 'players';").trim() },
  { kind: 'MariaDB', theme: 'light', schema: 'shop', idType: 'bigint', intType: 'int', textType: 'varchar(40)',
    config: () => { const c = configOf(maria); c.options.database = 'shop'; return c; }, count: (sql) => Number(maria.sql(sql, 'shop').trim()),
    columns: () => maria.sql("SELECT GROUP_CONCAT(column_name ORDER BY ordinal_position) FROM information_schema.columns WHERE table_schema = 'shop' AND table_name = 'players';").trim(),
    indexes: () => maria.sql("SELECT GROUP_CONCAT(DISTINCT index_name ORDER BY index_name) FROM information_schema.statistics WHERE table_schema = 'shop' AND table_name = 'players';").trim() },
  { kind: 'SQLite', theme: 'dark', schema: 'main', idType: 'integer', intType: 'integer', textType: 'text',
    config: () => configOf(lite), count: (sql) => Number(execFileSync('/usr/bin/sqlite3', [lite.path, sql]).toString().trim()),
    columns: () => execFileSync('/usr/bin/sqlite3', [lite.path, "SELECT group_concat(name, ',') FROM pragma_table_info('players');"]).toString().trim(),
    indexes: () => execFileSync('/usr/bin/sqlite3', [lite.path, "SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_index_list('players') ORDER BY name);"]).toString().trim() },
];

for (const c of cases) {
  describe(`${c.kind}: design, alter and fill a table`, () => {
    let w;
    before(async () => { w = await openWindow(host, `Designer ${c.kind}`, c.config(), { theme: c.theme, viewport: { width: 1100, height: 700 } }); });
    after(async () => { await w?.context.close(); });

    test('a table designed with a foreign key and an index is created with the statements shown, and the tree lists it at once', async () => {
      const { page } = w;
      await page.getByRole('button', { name: 'Menu', exact: true }).click();
      await page.getByRole('menuitem', { name: 'New Table' }).click();
      const tab = page.getByTestId('new-table');
      await tab.waitFor();
      const rows = tab.getByTestId('designer-column');
      // The design starts with the column id of the kind's first data type as primary key.
      assert.equal(await rows.first().getByLabel('Name', { exact: true }).inputValue(), 'id');
      assert.equal(await rows.first().getByLabel('Type', { exact: true }).inputValue(), c.idType);
      assert.equal(await rows.first().getByLabel('Primary Key').isChecked(), true);

      await tab.getByLabel('Table Name').fill('players');
      for (const col of [{ name: 'name', type: c.textType, notNull: true }, { name: 'team_id', type: c.intType }, { name: 'nickname', type: c.textType }]) {
        await tab.locator('.td-section-head').getByRole('button', { name: 'Column', exact: true }).click();
        await fillColumn(rows.last(), col);
      }
      // The foreign key: team_id references teams.id, chosen in its popover.
      await rows.nth(2).getByRole('button', { name: 'Add Foreign Key' }).click();
      const fk = page.getByTestId('fk-popover');
      await fk.getByLabel('Referenced Table').fill('teams');
      await fk.getByLabel('Referenced Column').fill('id');
      await fk.getByLabel('On Delete').selectOption('SET NULL');
      await page.keyboard.press('Escape');
      const chip = await rows.nth(2).getByTestId('fk-chip').textContent();
      assert.equal(chip, c.kind === 'SQLite' ? 'teams.id' : `${c.schema}.teams.id`);
      await addIndex(page, tab, 'ix_name', 'name');

      const q = c.kind === 'MariaDB' ? (s) => `\`${s}\`` : (s) => `"${s}"`;
      const e = c.kind === 'SQLite' ? q('players') : `${q(c.schema)}.${q('players')}`;
      const teams = c.kind === 'SQLite' ? q('teams') : `${q(c.schema)}.${q('teams')}`;
      assert.deepEqual(await previewOf(page, tab), [
        `CREATE TABLE ${e} (${q('id')} ${c.idType} NOT NULL,${q('name')} ${c.textType} NOT NULL,${q('team_id')} ${c.intType},${q('nickname')} ${c.textType},`
          + `PRIMARY KEY (${q('id')}),FOREIGN KEY (${q('team_id')}) REFERENCES ${teams} (${q('id')}) ON DELETE SET NULL);`,
        `CREATE INDEX ${q('ix_name')} ON ${e}(${q('name')});`,
      ]);
      if (c.kind !== 'MariaDB') await checkedScreenshot(page, { path: join(shots, `designer-new-${c.theme}.png`), theme: c.theme });

      await tab.getByRole('button', { name: 'Create', exact: true }).click();
      // The tab turns into the new table's data view, and the tree shows it without a refresh.
      await shownView(page).getByTestId('row-count').filter({ hasText: '0 rows' }).waitFor();
      await page.getByTestId('tree-row').filter({ hasText: /^players$/ }).waitFor();
      assert.equal(await page.getByTestId('new-table').count(), 0);
      assert.equal(c.columns(), 'id,name,team_id,nickname');
      assert.match(c.indexes(), /ix_name/);
      assert.deepEqual(w.errors, []);
    });

    test('its structure tab renames, adds and drops columns and adds an index in one save', async () => {
      const { page } = w;
      await shownView(page).getByRole('button', { name: 'Edit Table' }).click();
      const tab = page.getByTestId('edit-table');
      const rows = tab.getByTestId('designer-column');
      await rows.nth(3).waitFor();
      await rows.nth(1).getByLabel('Name', { exact: true }).fill('full_name');
      await rows.nth(3).getByRole('button', { name: 'Delete' }).click();
      await tab.locator('.td-section-head').getByRole('button', { name: 'Column', exact: true }).click();
      await fillColumn(rows.last(), { name: 'score', type: c.intType });
      await addIndex(page, tab, 'ix_score', 'score');
      assert.deepEqual(await tab.getByTestId('designer-mark').allTextContents(), ['Changed', 'Deleted', 'Added', 'Added']);

      const q = c.kind === 'MariaDB' ? (s) => `\`${s}\`` : (s) => `"${s}"`;
      const e = c.kind === 'SQLite' ? q('players') : `${q(c.schema)}.${q('players')}`;
      assert.deepEqual(await previewOf(page, tab), [
        `ALTER TABLE ${e} RENAME COLUMN ${q('name')} TO ${q('full_name')};`,
        `ALTER TABLE ${e} DROP COLUMN ${q('nickname')};`,
        `ALTER TABLE ${e} ADD COLUMN ${q('score')} ${c.intType};`,
        `CREATE INDEX ${q('ix_score')} ON ${e}(${q('score')});`,
      ]);
      if (c.kind !== 'MariaDB') await checkedScreenshot(page, { path: join(shots, `designer-edit-${c.theme}.png`), theme: c.theme });
      await tab.getByRole('button', { name: 'Save', exact: true }).click();
      // Saved and read again: no marks are left, and the server has the new shape.
      await tab.getByTestId('designer-mark').first().waitFor({ state: 'detached' });
      assert.equal(c.columns(), 'id,full_name,team_id,score');
      assert.match(c.indexes(), /ix_score/);
      assert.equal(await rows.count(), 4);
      await tab.getByTestId('designer-preview').click();
      assert.equal(await page.getByTestId('designer-sql').textContent(), '-- No changes');
      await page.keyboard.press('Escape');
      assert.deepEqual(w.errors, []);
    });

    if (c.kind === 'PostgreSQL') {
      test('an ALTER the server refuses keeps the edits as they were, with the server text beside them once', async () => {
        const { page } = w;
        const tab = page.getByTestId('edit-table');
        const rows = tab.getByTestId('designer-column');
        await tab.locator('.td-section-head').getByRole('button', { name: 'Column', exact: true }).click();
        await fillColumn(rows.last(), { name: 'broken', type: 'no_such_type' });
        await tab.getByRole('button', { name: 'Save', exact: true }).click();
        const failure = tab.getByTestId('designer-failure');
        await failure.waitFor();
        assert.match(await failure.locator('strong').textContent(), /^Save failed$/);
        assert.match(await failure.locator('pre').first().textContent(), /type "no_such_type" does not exist/);
        // The text is shown once: beside the design, not again in a dialog over it.
        assert.equal(await page.getByRole('alertdialog').count(), 0);
        // The server's position is pointed at in the statement sent.
        const [line, caret] = (await failure.getByTestId('error-pointer').textContent()).split('\n');
        assert.equal(line, 'ALTER TABLE "public"."players" ADD COLUMN "broken" no_such_type;');
        assert.equal(caret.indexOf('^'), line.indexOf('no_such_type'));
        await checkedScreenshot(page, { path: join(shots, `designer-failed-${c.theme}.png`), theme: c.theme });
        assert.equal(await rows.last().getByLabel('Name', { exact: true }).inputValue(), 'broken');
        assert.deepEqual(await tab.getByTestId('designer-mark').allTextContents(), ['Added']);
        assert.equal(c.columns(), 'id,full_name,team_id,score');
        // The next edit makes the text stale: it goes.
        await rows.last().getByLabel('Type', { exact: true }).fill('no_such_type2');
        await failure.waitFor({ state: 'detached' });
        await rows.last().getByRole('button', { name: 'Delete' }).click();
        assert.equal(await tab.getByTestId('designer-mark').count(), 0);
      });
    }

    test('1,000 generated rows are inserted and shown in the data view', async () => {
      const { page } = w;
      await page.getByTestId('tree-row').filter({ hasText: /^players$/ }).click();
      const view = shownView(page);
      await view.getByTestId('row-count').filter({ hasText: '0 rows' }).waitFor();
      await view.getByRole('button', { name: 'Data Generation' }).click();
      const dialog = page.getByTestId('data-generation');
      await dialog.waitFor();
      const id = await addGenerator(page, dialog, 'id', 'Random integer');
      await id.getByLabel('Min', { exact: true }).fill('1');
      await id.getByLabel('Max', { exact: true }).fill(biggest);
      const name = await addGenerator(page, dialog, 'full_name', 'Random text');
      // A negative length is refused as typed and keeps Insert disabled.
      await name.getByLabel('Min length').fill('-1');
      await name.getByText('Invalid number').waitFor();
      assert.equal(await dialog.getByRole('button', { name: 'Insert', exact: true }).isDisabled(), true);
      await name.getByLabel('Min length').fill('1');
      await name.getByLabel('Max length').fill('20');
      await addGenerator(page, dialog, 'team_id', 'Null');
      await addGenerator(page, dialog, 'score', 'Random integer');
      await addGenerator(page, dialog, 'score', 'Null');
      await dialog.getByText('Random selection').waitFor();
      assert.equal(await dialog.getByLabel('Rows').inputValue(), '1000');

      await dialog.getByRole('button', { name: 'Preview' }).click();
      const preview = await page.getByTestId('dg-preview').textContent();
      const q = c.kind === 'MariaDB' ? (s) => `\`${s}\`` : (s) => `"${s}"`;
      const e = c.kind === 'SQLite' ? q('players') : `${q(c.schema)}.${q('players')}`;
      assert.ok(preview.includes(`INSERT INTO ${e} (${q('id')}, ${q('full_name')}, ${q('team_id')}, ${q('score')})\nVALUES\n(`), preview);
      await page.keyboard.press('Escape');
      await page.getByTestId('dg-preview').waitFor({ state: 'detached' });
      // The dialog dims the page behind it, so this picture is only kept for a person to look at.
      if (c.kind !== 'MariaDB') await page.screenshot({ path: join(shots, `datagen-${c.theme}.png`) });

      await dialog.getByRole('button', { name: 'Insert', exact: true }).click();
      const done = await dialogAnswer(page);
      assert.equal(done.title, 'Insert successful');
      await view.getByTestId('row-count').filter({ hasText: '1,000 rows' }).waitFor();
      assert.equal(c.count('SELECT COUNT(*) FROM players;'), 1000);
      assert.equal(c.count('SELECT COUNT(*) FROM players WHERE team_id IS NOT NULL;'), 0);

      // The same plan written to the file the save dialog names.
      const target = join(files, `insert-${c.kind}.sql`);
      const asked = [];
      await page.route((url) => decodeURIComponent(url.pathname).endsWith('/ipc/plugin:dialog|save'), async (route) => {
        asked.push(JSON.parse(route.request().postData()));
        await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(target) });
      });
      await dialog.getByLabel('Rows').fill('1,000');
      assert.equal(await dialog.getByLabel('Rows').inputValue(), '1000');
      await dialog.getByRole('button', { name: 'Export' }).click();
      await until(() => readIf(target), (text) => text.endsWith(');'), { every: 100 });
      assert.equal(asked[0].defaultPath, `insert-${c.schema}.players`);
      assert.ok(readIf(target).startsWith(`INSERT INTO ${e} (`));
      await page.unroute((url) => decodeURIComponent(url.pathname).endsWith('/ipc/plugin:dialog|save'));
      assert.deepEqual(w.errors, []);
    });

    if (c.kind === 'PostgreSQL') {
      test('a table that a query tab creates shows in the tree without a refresh', async () => {
        const { page } = w;
        await page.getByTestId('data-generation').getByRole('button', { name: 'Close' }).click();
        await page.getByTestId('data-generation').waitFor({ state: 'detached' });
        await page.locator('section[aria-label="Query"]').getByRole('button', { name: 'New Query' }).click();
        const editor = page.locator('.query-tab .cm-content');
        await editor.waitFor();
        await editor.click();
        await page.keyboard.press('Control+a');
        await page.keyboard.type('CREATE TABLE from_query (id integer);');
        await page.keyboard.press('Control+Enter');
        await page.getByTestId('tree-row').filter({ hasText: /^from_query$/ }).waitFor();
        assert.deepEqual(w.errors, []);
      });
    }

    if (c.kind === 'SQLite') {
      test('a 100,000-row insert shows its progress and stops when cancelled', async () => {
        const { page } = w;
        const dialog = page.getByTestId('data-generation');
        const before = c.count('SELECT COUNT(*) FROM players;');
        // The insert's second step is held until Cancel has been pressed, so the cancel lands
        // mid-insert however fast the machine is; the steps' own rows are counted as sent.
        const steps = [];
        let release;
        const cancelled = new Promise((r) => { release = r; });
        const route = (url) => decodeURIComponent(url.pathname).endsWith('/ipc/sql_batch_insert');
        await page.route(route, async (r) => {
          steps.push(JSON.parse(r.request().postData()).options.count);
          if (steps.length === 2) await cancelled;
          await r.continue();
        });
        await dialog.getByLabel('Rows').fill('100,000');
        assert.equal(await dialog.getByLabel('Rows').inputValue(), '100000');
        await dialog.getByRole('button', { name: 'Insert', exact: true }).click();
        const progress = dialog.getByTestId('dg-progress');
        await progress.filter({ hasText: /of 100,000 rows/ }).waitFor();
        await until(() => steps.length, (n) => n === 2);
        await progress.getByRole('button', { name: 'Cancel' }).click();
        release();
        const stopped = await dialogAnswer(page);
        await page.unroute(route);
        assert.equal(stopped.title, 'Insert cancelled');
        // The two steps sent ran; none was sent after the cancel.
        assert.equal(steps.length, 2);
        const n = c.count('SELECT COUNT(*) FROM players;');
        assert.equal(n - before, steps[0] + steps[1], `rows after the cancel: ${n}`);
        assert.ok(n - before < 100000);
        await shownView(page).getByTestId('row-count').filter({ hasText: `${n.toLocaleString('en')} rows` }).waitFor();
      });
    }
  });
}

function readIf(path) {
  try { return readFileSync(path, 'utf8'); } catch { return ''; }
}
