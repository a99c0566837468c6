// A SQL Server window's table path through the page host, on the scripted SQL Server (no SQL
// Server can run here): the schema tree names the database and the schema dbo, a table opens
// from the tree with its page of rows read from the server, and the view's export writes those
// rows cell by cell. Every statement the window sends is one the server answers (none refused
// as an unknown object or bad syntax). Screenshots in both themes go to TESSALUNE_SCREENSHOTS
// (or a temporary folder named in the output).
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openWindow, startHost, until } from './host.mjs';
import { mssqlAuthority, startMsSql } from './mssql.mjs';
import { openTable } from './tabletab.mjs';

let host;
let tds;
let files;
const shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));

before(async () => {
  mkdirSync(shots, { recursive: true });
  files = mkdtempSync(join(tmpdir(), 'tessalune-mssql-export-'));
  // The server's certificate comes from an authority the host is told to trust.
  const authority = mssqlAuthority();
  [host, tds] = await Promise.all([startHost({ files: [files], env: { SSL_CERT_FILE: authority.roots } }), startMsSql(authority)]);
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
    const sent = await until(() => tds.requests.slice(from), (r) => r.some((x) => /ORDER BY \(SELECT NULL\) OFFSET 0 ROWS FETCH NEXT 100 ROWS ONLY;$/.test(x.text))
      && r.some((x) => x.text === 'SELECT * FROM [dbo].[orders];'));
    assert.deepEqual(sent.filter((r) => r.error !== null), []);
    assert.deepEqual(errors, []);
    await context.close();
  }
});
