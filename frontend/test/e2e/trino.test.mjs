// Trino and Presto as a new user meets them, through the page host against a scripted
// coordinator on loopback (no Trino server can run here): the connection list's Test answers
// with the server's version, the database window connects, the schema tree lists the
// coordinator's catalogue, and a query tab shows a result that arrived over several pages.
// The coordinator records every request, so the test also sees the protocol headers the
// program sent. Screenshots of the window in both themes.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openPage, startHost } from './host.mjs';

// What the coordinator answers, by statement: [pattern, columns, rows].
const varchar = (name) => ({ name, type: 'varchar' });
const answers = [
  [/version\(\)/, [varchar('_col0')], [['Trino version: 451']]],
  [/node_version/, [varchar('_col0')], [['Presto version: 0.287']]],
  [/system\.metadata\.catalogs/, [varchar('_col0'), varchar('catalog_name')], [['tpch', 'system'], ['tpch', 'tpch']]],
  [/information_schema\.schemata s LEFT JOIN/, [varchar('schema_name'), varchar('table_name'), varchar('_col2')],
    [['information_schema', 'tables', 'view'], ['tiny', 'nation', 'table'], ['tiny', 'region', 'table']]],
  [/FROM information_schema\.schemata/, [varchar('_col0'), varchar('schema_name')], [['tiny', 'information_schema'], ['tiny', 'tiny']]],
  [/FROM nation/, [{ name: 'nationkey', type: 'bigint' }, { name: 'name', type: 'varchar(25)' }, { name: 'regionkey', type: 'bigint' }],
    [[0, 'ALGERIA', 0], [1, 'ARGENTINA', 1], [2, 'BRAZIL', 1], [3, 'CANADA', 1], [4, 'EGYPT', 4]]],
];

// A coordinator that queues each statement, then answers its columns and rows on a second page.
function startCoordinator() {
  const requests = [];
  const pending = new Map();
  let next = 1;
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      const reply = (doc) => { res.writeHead(200, { 'Content-Type': 'application/json' }); res.end(JSON.stringify(doc)); };
      const base = `http://127.0.0.1:${server.address().port}`;
      if (req.method === 'POST' && req.url === '/v1/statement') {
        const id = `q${next++}`;
        const [, columns, data] = answers.find(([p]) => p.test(body)) ?? [null, [varchar('_col0')], []];
        pending.set(id, { columns, data });
        return reply({ id, nextUri: `${base}/v1/statement/queued/${id}/1`, stats: { state: 'QUEUED' } });
      }
      const m = /^\/v1\/statement\/queued\/(q\d+)\/1$/.exec(req.url);
      if (req.method === 'GET' && m && pending.has(m[1])) {
        const { columns, data } = pending.get(m[1]);
        pending.delete(m[1]);
        return reply({ id: m[1], columns, data, stats: { state: 'FINISHED', elapsedTimeMillis: 12 } });
      }
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('Not Found');
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    port: server.address().port,
    requests,
    statements: () => requests.filter((r) => r.method === 'POST').map((r) => r.body),
    stop: () => new Promise((r) => server.close(r)),
  })));
}

let host;
let coordinator;
let dir;
before(async () => {
  [host, coordinator] = await Promise.all([startHost(), startCoordinator()]);
  dir = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));
  mkdirSync(dir, { recursive: true });
});
after(async () => { await host?.stop(); await coordinator?.stop(); });

const configOf = (type, user) => ({
  type,
  options: { protocol: 'http', host: '127.0.0.1', port: coordinator.port, user, auth: { type: 'password', options: { password: 'e2e-secret' } },
    catalog: 'tpch', schema: 'tiny', allow_invalid_certs: false, readonly: false, proxy: null },
});

test('Test on a Trino form answers with the coordinator version', async () => {
  const { page, context, errors } = await openPage(host);
  await page.getByRole('button', { name: 'New Connection' }).click();
  await page.getByRole('menuitem', { name: 'Trino', exact: true }).click();
  const fill = (label, value) => page.getByLabel(label, { exact: true }).fill(value);
  await fill('Host', '127.0.0.1');
  await fill('Port', String(coordinator.port));
  await fill('User', 'ada');
  await page.getByRole('button', { name: 'Test', exact: true }).click();
  const dialog = page.getByRole('alertdialog');
  await dialog.waitFor();
  assert.equal(await dialog.locator('h2').textContent(), 'Connection successful');
  assert.equal(await dialog.locator('p').textContent(), 'Trino version: 451');
  await dialog.getByRole('button', { name: 'OK' }).click();
  const [first, page2] = coordinator.requests.slice(-2);
  assert.equal(first.body, "SELECT concat('Trino version: ', version())");
  for (const r of [first, page2]) {
    assert.equal(r.headers['x-trino-user'], 'ada');
    assert.equal(r.headers['x-trino-source'], 'Tessalune');
  }
  assert.deepEqual(errors, []);
  await context.close();
});

for (const [type, prefix] of [['Trino', 'x-trino-'], ['Presto', 'x-presto-']]) {
  test(`a ${type} window lists the catalogue and shows a query's result`, async () => {
    for (const theme of ['light', 'dark']) {
      const name = `${type} ${theme}`;
      const config = configOf(type, 'ada');
      const cid = await host.call('create_connection', { name, config });
      await host.call('new_database_window', { connection: { cid, name, config }, closeConnectionsWindow: false, reopenIfExists: false });
      const { page, context, errors } = await openPage(host, { page: 'database', label: cid, theme });
      await page.setViewportSize({ width: 1200, height: 760 });
      await page.locator('.db-badge[data-state="connected"]').waitFor();

      // The schema tree shows the tables of the connection's schema.
      await page.getByText('nation', { exact: true }).first().waitFor();
      await page.getByText('region', { exact: true }).first().waitFor();

      const panel = page.locator('section[aria-label="Query"]');
      await panel.getByRole('button', { name: 'New Query' }).click();
      const editor = page.locator('.query-tab .cm-content');
      await editor.click();
      await page.keyboard.type('SELECT * FROM nation ORDER BY nationkey;');
      await page.keyboard.press('Control+Enter');
      await page.locator('.grid-footer', { hasText: '5 rows' }).waitFor();
      await page.screenshot({ path: join(dir, `${type.toLowerCase()}-query-${theme}.png`) });

      const sent = coordinator.requests.filter((r) => r.body === 'SELECT * FROM nation ORDER BY nationkey');
      assert.ok(sent.length >= 1, 'the query reached the coordinator without its semicolon');
      assert.equal(sent.at(-1).headers[`${prefix}catalog`], 'tpch');
      assert.equal(sent.at(-1).headers[`${prefix}schema`], 'tiny');
      assert.equal(sent.at(-1).headers.authorization, `Basic ${Buffer.from('ada:e2e-secret').toString('base64')}`);
      assert.deepEqual(errors, []);
      await context.close();
    }
  });
}
