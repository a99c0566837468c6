// ClickHouse and Databend as a new user meets them, through the page host against scripted
// servers on loopback (neither server can run here): the connection list's Test answers with
// the server's version (and a wrong password with the server's refusal), the database window
// connects, the schema tree lists the server's catalogue, and a query tab shows a result.
// Screenshots of the window in both themes.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openPage, startHost } from './host.mjs';
import { startClickHouse, startDatabend } from './httpengines.mjs';

let host;
let clickhouse;
let databend;
let dir;
before(async () => {
  [host, clickhouse, databend] = await Promise.all([startHost(), startClickHouse(), startDatabend()]);
  dir = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));
  mkdirSync(dir, { recursive: true });
});
after(async () => { await host?.stop(); await clickhouse?.stop(); await databend?.stop(); });

const kinds = () => [
  { type: 'ClickHouse', server: clickhouse, user: 'default', version: 'ClickHouse version: 24.8.1', table: 'orders', other: 'customers',
    query: 'SELECT id, total, placed FROM orders ORDER BY id;', wrong: /Error: HTTP Status: 516 <unknown status code>, Message: Code: 516\. DB::Exception: default: Authentication failed/ },
  { type: 'Databend', server: databend, user: 'root', version: 'v1.2.680-nightly', table: 'products', other: 'invoices',
    query: 'SELECT id, name, price FROM products ORDER BY id;', wrong: /^HTTP Status: 401 Unauthorized, Body: \{"error":\{"code":401,"message":"wrong password for user root"\}\}$/ },
];

async function testAnswer(page) {
  await page.getByRole('button', { name: 'Test', exact: true }).click();
  const dialog = page.getByRole('alertdialog');
  await dialog.waitFor();
  const answer = { title: await dialog.locator('h2').textContent(), text: await dialog.locator('p').textContent() };
  await dialog.getByRole('button', { name: 'OK' }).click();
  await dialog.waitFor({ state: 'detached' });
  return answer;
}

for (const kind of [0, 1]) {
  test(`Test on a ${['ClickHouse', 'Databend'][kind]} form answers with the server version, and a wrong password with the refusal`, async () => {
    const k = kinds()[kind];
    const { page, context, errors } = await openPage(host);
    await page.getByRole('button', { name: 'New Connection' }).click();
    await page.getByRole('menuitem', { name: k.type, exact: true }).click();
    const fill = (label, value) => page.getByLabel(label, { exact: true }).fill(value);
    await fill('Host', '127.0.0.1');
    await fill('Port', String(k.server.port));
    await fill('Password', 'e2e-secret');
    assert.deepEqual(await testAnswer(page), { title: 'Connection successful', text: k.version });
    await fill('Password', 'not the password');
    const refused = await testAnswer(page);
    assert.equal(refused.title, 'Error');
    assert.match(refused.text, k.wrong);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test(`a ${['ClickHouse', 'Databend'][kind]} window lists the catalogue and shows a query's result`, async () => {
    const k = kinds()[kind];
    const from = k.server.requests.length;
    for (const theme of ['light', 'dark']) {
      const name = `${k.type} ${theme}`;
      const config = { type: k.type, options: { protocol: 'http', host: '127.0.0.1', port: k.server.port, user: '', password: 'e2e-secret',
        database: 'shop', readonly: false, proxy: null } };
      const cid = await host.call('create_connection', { name, config });
      await host.call('new_database_window', { connection: { cid, name, config }, closeConnectionsWindow: false, reopenIfExists: false });
      const { page, context, errors } = await openPage(host, { page: 'database', label: cid, theme });
      await page.setViewportSize({ width: 1200, height: 760 });
      await page.locator('.db-badge[data-state="connected"]').waitFor();
      await page.getByText(k.table, { exact: true }).first().waitFor();
      await page.getByText(k.other, { exact: true }).first().waitFor();

      const panel = page.locator('section[aria-label="Query"]');
      await panel.getByRole('button', { name: 'New Query' }).click();
      await page.locator('.query-tab .cm-content').click();
      await page.keyboard.type(k.query);
      await page.keyboard.press('Control+Enter');
      await page.locator('.grid-footer', { hasText: '3 rows' }).waitFor();
      // The grid has the result's three columns (a schema that comes late is still the result's).
      assert.equal(await page.locator('.grid-scroller[role="grid"]').getAttribute('aria-colcount'), '3');
      await page.screenshot({ path: join(dir, `${k.type.toLowerCase()}-query-${theme}.png`) });
      assert.ok(k.server.statements().includes(k.query), 'the query reached the server as typed');
      assert.deepEqual(errors, []);
      await context.close();
    }
    if (k.type === 'ClickHouse') {
      // Every request of the windows names the connection's database.
      for (const r of clickhouse.requests.slice(from)) assert.equal(r.query.get('database'), 'shop');
    } else {
      // Pages were fetched on the server's own origin, the final URI completing each statement.
      assert.ok(databend.requests.some((r) => r.method === 'GET' && /\/final$/.test(r.url)));
    }
  });
}
