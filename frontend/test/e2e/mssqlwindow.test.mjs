// A SQL Server window's paths through the page host, on the scripted SQL Server (no SQL Server
// can run here): the schema tree names the database and the schema dbo, a table opens from the
// tree with its page of rows read from the server and exports them cell by cell, the schema's
// diagram, functions and triggers are read from the server's catalogue, and the INSERT SQL a
// table exports runs on the same server, as do a grid's cell edits. Every statement the window sends is one the server
// answers (none refused as an unknown object or bad syntax). Screenshots in both themes go to TESSALUNE_SCREENSHOTS
// (or a temporary folder named in the output).
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openWindow, startHost, until } from './host.mjs';
import { mssqlAuthority, startMsSql } from './mssql.mjs';
import { editCell, openTable } from './tabletab.mjs';

let host;
let tds;
let files;
const shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));

before(async () => {
  mkdirSync(shots, { recursive: true });
  files = mkdtempSync(join(tmpdir(), 'tessalune-mssql-export-'));
  // The server's certificate comes from an authority the host is told to trust.
  const authority = mssqlAuthority();
  [host, tds] = await Promise.all([startHost({ files: [files], env: { SSL_CERT_FILE: authority.roots }, requests: true }), startMsSql(authority)]);
});
after(async () => { await host?.stop(); await tds?.stop(); rmSync(files, { recursive: true, force: true }); console.log(`screenshots in ${shots}`); });

const config = () => ({ type: 'MSSQL', options: { host: tds.host, port: tds.port,
  auth: { type: 'sqlserver', options: { user: tds.user, password: tds.password } }, database: tds.database, readonly: false, initial: null } });

test('a SQL Server table opens from the schema tree with the rows the server holds, and exports them', async () => {
  for (const theme of ['light', 'dark']) {
    const from = tds.requests.length;
    const { page, context, errors } = await openWindow(host, `SQL Server ${theme}`, config(), { theme, viewport: { width: 1200, height: 760 } });
    // The database the login named is the current one; the switcher lists the server's databases.
    await page.locator('.tree-db-name', { hasText: /^shop$/ }).waitFor();
    await page.locator('.tree-schema-text', { hasText: /^dbo$/ }).waitFor();
    await page.locator('.tree-db-name').click();
    await page.locator('.tree-db-item').first().waitFor();
    assert.deepEqual(await page.locator('.tree-db-item').allTextContents(), ['master', 'model', 'msdb', 'shop', 'tempdb']);
    await page.keyboard.press('Escape');
    await page.locator('.tree-db-item').first().waitFor({ state: 'detached' });
    const view = await openTable(page, 'orders', { schema: 'dbo', columns: ['id', 'customer_id', 'total', 'placed'] });
    await view.getByTestId('row-count').filter({ hasText: /^3 rows$/ }).waitFor();
    await page.screenshot({ path: join(shots, `mssql-table-${theme}.png`) });

    // The save dialog's answer: the user chooses `target` (the page host has no dialog of its own).
    const target = join(files, `orders-${theme}.csv`);
    await page.route((url) => decodeURIComponent(url.pathname).endsWith('/ipc/plugin:dialog|save'),
      (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(target) }));
    await view.getByRole('button', { name: 'Export' }).click();
    const popover = page.locator('.export-popover');
    await popover.getByRole('button', { name: 'CSV', exact: true }).click();
    await popover.getByRole('button', { name: 'Export', exact: true }).click();
    await popover.waitFor({ state: 'detached' });
    assert.deepEqual(readFileSync(target, 'utf8').split('\n'),
      // decimal(10,2) and datetime2 as the client writes them (hours without a leading zero); NULL empty.
      ['id,customer_id,total,placed', '1,1,12.50,2024-05-03 9:15:00.0', '2,1,99.95,2024-05-04 16:45:30.0', '3,3,,2024-05-05 8:00:00.0']);

    // The page of rows and the export's read of the whole table both reached the server; the
    // export's is the window's last statement, so what came before it is all in.
    // Both in the primary key's order, so that pages neither repeat nor skip rows.
    const sent = await until(() => tds.requests.slice(from), (r) => r.some((x) => /ORDER BY \[id\] ASC OFFSET 0 ROWS FETCH NEXT 100 ROWS ONLY;$/.test(x.text))
      && r.some((x) => x.text === 'SELECT * FROM [dbo].[orders] ORDER BY [id] ASC;'));
    assert.deepEqual(sent.filter((r) => r.error !== null), []);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

const shown = (page) => page.locator('.db-tab-body:not([hidden])');
async function openFromTree(page, item) {
  await page.getByTestId('schema-tree').getByRole('button', { name: 'Menu' }).click();
  await page.getByRole('menuitem', { name: item }).click();
}

test('a SQL Server schema\'s diagram, functions and triggers are read from the server', async () => {
  const from = tds.requests.length;
  const { page, context, errors } = await openWindow(host, 'SQL Server managers', config(), { viewport: { width: 1200, height: 760 } });
  await page.locator('.tree-schema-text', { hasText: /^dbo$/ }).waitFor();

  await openFromTree(page, 'Schema Manager');
  const diagram = shown(page).getByTestId('schema-diagram');
  await diagram.and(page.locator('[data-nodes="3"]')).waitFor();
  await diagram.locator('[data-table="orders"]').waitFor();
  await page.screenshot({ path: join(shots, 'mssql-diagram-light.png') });

  await openFromTree(page, 'Function Manager');
  const fm = shown(page).getByTestId('function-manager');
  await fm.getByTestId('function-row').first().waitFor();
  assert.deepEqual(await fm.getByTestId('function-row').evaluateAll((rs) => rs.map((r) => [...r.querySelectorAll('td')].slice(0, 3).map((c) => c.textContent))),
    [['order_count', '', 'int']]);
  await page.screenshot({ path: join(shots, 'mssql-functions-light.png') });

  await openFromTree(page, 'Trigger Manager');
  const tm = shown(page).getByTestId('trigger-manager');
  const row = tm.getByTestId('trigger-row');
  await row.waitFor();
  assert.deepEqual(await row.locator('td').evaluateAll((cs) => cs.slice(0, 3).map((c) => c.textContent)), ['orders_touch', 'orders', 'orders_touch']);
  assert.deepEqual(await row.locator('.mg-chip').allTextContents(), ['AFTER', 'Enabled']);
  // The definition came whole, in the chunks of an nvarchar(max).
  await row.getByRole('button', { name: 'SQL' }).hover();
  await page.getByTestId('sql-card').filter({ hasText: 'CREATE TRIGGER dbo.orders_touch ON dbo.orders AFTER UPDATE AS' }).filter({ hasText: 'JOIN inserted i ON i.id = o.id;' }).waitFor();
  await page.screenshot({ path: join(shots, 'mssql-triggers-light.png') });

  const sent = await until(() => tds.requests.slice(from), (r) => r.some((x) => /FROM sys\.triggers/.test(x.text)));
  assert.deepEqual(sent.filter((r) => r.error !== null), []);
  assert.deepEqual(errors, []);
  await context.close();
});

// The table view's rows as its export writes them in `format` to `target` (the save dialog's
// answer: the page host has no dialog of its own).
async function exported(page, view, format, target) {
  const dialog = (url) => decodeURIComponent(url.pathname).endsWith('/ipc/plugin:dialog|save');
  await page.unroute(dialog);
  await page.route(dialog, (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(target) }));
  await view.getByRole('button', { name: 'Export' }).click();
  const popover = page.locator('.export-popover');
  await popover.getByRole('button', { name: format, exact: true }).click();
  await popover.getByRole('button', { name: 'Export', exact: true }).click();
  await popover.waitFor({ state: 'detached' });
  return readFileSync(target, 'utf8');
}

// SQL Server has no true or false: it reads either as a column's name ("Invalid column name
// 'true'."), so a bit is written 1 or 0.
test('the INSERT SQL a SQL Server table exports, bit cells among its values, runs on the same server', async () => {
  const from = tds.requests.length;
  const { page, context, errors } = await openWindow(host, 'SQL Server export', config(), { viewport: { width: 1200, height: 760 } });
  const view = await openTable(page, 'settings', { schema: 'dbo', columns: ['name', 'enabled', 'changed'] });
  await view.getByTestId('row-count').filter({ hasText: /^2 rows$/ }).waitFor();
  const sql = await exported(page, view, 'SQL', join(files, 'settings.sql'));
  assert.equal(sql, "INSERT INTO [dbo].[settings] ([name], [enabled], [changed]) VALUES\n(N'dark mode', 1, N'2024-05-01 9:30:00.0'),\n(N'beta', 0, NULL);");

  await page.locator('section[aria-label="Query"]').getByRole('button', { name: 'New Query' }).click();
  await page.locator('.query-tab .cm-content').click();
  await page.keyboard.insertText(sql);
  await page.keyboard.press('Control+Enter');
  // The statement's outcome reached the server and came back: inserted, not refused.
  const inserted = await until(() => tds.requests.slice(from).find((r) => r.text.startsWith('INSERT INTO [dbo].[settings]')));
  assert.equal(inserted.error, null);
  await page.getByRole('tab', { name: /settings/ }).click();
  await view.getByRole('button', { name: 'Refresh' }).click();
  await view.getByTestId('row-count').filter({ hasText: /^4 rows$/ }).waitFor();
  assert.deepEqual((await exported(page, view, 'CSV', join(files, 'settings.csv'))).split('\n'),
    ['name,enabled,changed', 'dark mode,true,2024-05-01 9:30:00.0', 'beta,false,', 'dark mode,true,2024-05-01 9:30:00.0', 'beta,false,']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('cells of a SQL Server table edited in the grid are written by the table\'s primary key', async () => {
  const from = tds.requests.length;
  const { page, context, errors } = await openWindow(host, 'SQL Server edits', config(), { viewport: { width: 1200, height: 760 } });
  const view = await openTable(page, 'customers', { schema: 'dbo', columns: ['id', 'name', 'balance', 'joined', 'active'] });
  await view.getByTestId('row-count').filter({ hasText: /^3 rows$/ }).waitFor();
  await editCell(page, view, 2, 1, 'Linus T');
  await editCell(page, view, 2, 4, 'true');
  await editCell(page, view, 2, 2, '7.5');
  const card = view.getByTestId('commit-card');
  await card.getByRole('button', { name: 'Commit' }).click();
  await card.waitFor({ state: 'detached' });
  // One update of the row's changed cells, the typed texts for the server to convert.
  const [sent] = await until(() => tds.requests.slice(from).filter((r) => r.text.includes('UPDATE')), (r) => r.length > 0);
  assert.deepEqual(sent, { database: 'shop', error: null,
    text: "UPDATE [dbo].[customers] SET [name] = N'Linus T', [balance] = N'7.5', [active] = N'true' WHERE [id] = 3;" });
  await view.getByRole('button', { name: 'Refresh' }).click();
  assert.deepEqual((await exported(page, view, 'CSV', join(files, 'customers.csv'))).split('\n'),
    ['id,name,balance,joined,active', '1,Ada,120.50,2024-05-01 10:00:00.0,true', '2,Grâce,,2024-05-02 11:30:00.5,false', '3,Linus T,7.50,,true']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('switching a SQL Server window to another database logs in to that one, and back', async () => {
  const { page, context, errors } = await openWindow(host, 'SQL Server switch', config(), { viewport: { width: 1200, height: 760 } });
  const tree = page.getByTestId('schema-tree');
  await tree.getByTestId('tree-row').filter({ hasText: /^customers$/ }).waitFor();
  const from = tds.requests.length;
  await page.locator('.tree-db-name').click();
  await page.locator('.tree-db-item', { hasText: /^master$/ }).click();
  await page.locator('.tree-db-name', { hasText: /^master$/ }).waitFor();
  await tree.getByText('No Table').waitFor();
  // The window's reads after the switch ran on a login to master.
  const after = await until(() => tds.requests.slice(from), (r) => r.some((x) => x.text.includes('information_schema.schemata s LEFT JOIN')));
  assert.ok(after.every((r) => r.database === 'master'), JSON.stringify(after));
  await page.locator('.tree-db-name').click();
  await page.locator('.tree-db-item', { hasText: /^shop$/ }).click();
  await tree.getByTestId('tree-row').filter({ hasText: /^customers$/ }).waitFor();
  assert.deepEqual(errors, []);
  await context.close();
});
