// BigQuery, R2 SQL and Workers Analytics Engine as a new user meets them, through the page host
// against scripted services on loopback (none of them can run here; the host reaches them
// through its origin settings, and the BigQuery key's token endpoint names the fake too). For
// each kind: the connection form's Test answers, the database window connects, the schema tree
// lists the service's catalogue and a query tab shows a result. Screenshots in both themes.
import assert from 'node:assert/strict';
import { createVerify, generateKeyPairSync } from 'node:crypto';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openPage, startHost } from './host.mjs';

const { privateKey, publicKey } = generateKeyPairSync('rsa', {
  modulusLength: 2048,
  privateKeyEncoding: { type: 'pkcs8', format: 'pem' },
  publicKeyEncoding: { type: 'spki', format: 'pem' },
});
const fromBase64url = (text) => Buffer.from(text.replace(/-/g, '+').replace(/_/g, '/'), 'base64');

// BigQuery's answers by statement: [pattern, fields, rows of cell texts].
const field = (name, type = 'STRING', extra = {}) => ({ name, type, mode: 'NULLABLE', ...extra });
const bigQueryAnswers = [
  [/^SELECT 1;$/, [field('f0_', 'INTEGER')], [['1']]],
  [/INFORMATION_SCHEMA\.TABLES/, [field('table_name'), field('f0_')], [['customers', 'table'], ['orders', 'table'], ['recent', 'view']]],
  [/FROM `?sales`?\.orders/, [field('id', 'INT64'), field('amount', 'NUMERIC'), field('paid', 'BOOL'), field('tags', 'STRING', { mode: 'REPEATED' })],
    [['1', '9.50', 'true', ['a', 'b']], ['2', '12.00', 'false', []], ['3', '7.25', 'true', ['c']]]],
];

// One server for the three services: the token endpoint and BigQuery's REST API, the R2 SQL
// query API and the Analytics Engine SQL API, each under its own paths.
function startServices() {
  const requests = [];
  let tokens = 0;
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      const json = (status, doc) => { res.writeHead(status, { 'Content-Type': 'application/json' }); res.end(JSON.stringify(doc)); };
      const url = new URL(req.url, 'http://127.0.0.1');
      if (url.pathname === '/token') {
        const assertion = new URLSearchParams(body).get('assertion') ?? '';
        const [head, claims, signature] = assertion.split('.');
        const verified = createVerify('RSA-SHA256').update(`${head}.${claims}`).verify(publicKey, fromBase64url(signature ?? ''));
        if (!verified) return json(400, { error: 'invalid_grant', error_description: 'Invalid JWT Signature.' });
        tokens += 1;
        return json(200, { access_token: `e2e-token-${tokens}`, expires_in: 3599, token_type: 'Bearer' });
      }
      if (url.pathname.startsWith('/bigquery/v2/')) {
        if (req.headers.authorization !== `Bearer e2e-token-${tokens}`) return json(401, { error: { code: 401, message: 'Invalid credentials' } });
        if (req.method === 'GET' && url.pathname === '/bigquery/v2/projects/e2e-project/datasets')
          return json(200, { datasets: [{ datasetReference: { datasetId: 'sales', projectId: 'e2e-project' } }] });
        if (req.method === 'POST' && url.pathname === '/bigquery/v2/projects/e2e-project/queries') {
          const { query } = JSON.parse(body);
          const [, fields, rows] = bigQueryAnswers.find(([p]) => p.test(query)) ?? [null, [], []];
          const cell = (v) => ({ v: Array.isArray(v) ? v.map((x) => ({ v: x })) : v });
          // The last row waits behind a page token, as the service sends large results.
          const page = (list) => list.map((r) => ({ f: r.map(cell) }));
          const more = rows.length > 1;
          pending = more ? page(rows.slice(-1)) : null;
          return json(200, { jobComplete: true, schema: { fields }, rows: page(more ? rows.slice(0, -1) : rows),
            ...(more ? { pageToken: 'page-2' } : {}), jobReference: { projectId: 'e2e-project', jobId: 'job-1', location: 'US' }, totalRows: String(rows.length) });
        }
        if (req.method === 'GET' && url.pathname === '/bigquery/v2/projects/e2e-project/queries/job-1' && url.searchParams.get('pageToken') === 'page-2')
          return json(200, { jobComplete: true, rows: pending ?? [], jobReference: { projectId: 'e2e-project', jobId: 'job-1' } });
        return json(404, { error: { code: 404, message: `Not found: ${req.method} ${url.pathname}` } });
      }
      if (url.pathname === '/api/v1/accounts/e2e-account/r2-sql/query/e2e-bucket') {
        if (req.headers.authorization !== 'Bearer r2-secret') return json(403, { errors: [{ code: 10000, message: 'Authentication error' }] });
        const { query } = JSON.parse(body);
        const schema = (...names) => names.map(([name, type]) => ({ name, descriptor: { type: { name: type } } }));
        if (query === 'SHOW NAMESPACES;') return json(200, { result: { schema: schema(['namespace', 'string']), rows: [{ namespace: 'default' }, { namespace: 'logs' }] } });
        if (/^SHOW TABLES IN/.test(query)) {
          const tables = query.includes('logs') ? ['requests'] : ['events', 'users'];
          return json(200, { result: { schema: schema(['namespace', 'string'], ['table_name', 'string']), rows: tables.map((t) => ({ namespace: 'x', table_name: t })) } });
        }
        if (/FROM .*events/.test(query))
          return json(200, { result: { schema: schema(['id', 'int64'], ['kind', 'string'], ['payload', 'bytes']),
            rows: [{ id: 1, kind: 'click', payload: 'AQID' }, { id: 2, kind: 'view', payload: null }] } });
        return json(400, { errors: [{ code: 40001, message: `unexpected statement: ${query}` }] });
      }
      if (url.pathname === '/client/v4/accounts/e2e-account/analytics_engine/sql') {
        if (req.headers.authorization !== 'Bearer wae-secret') return json(403, { errors: [{ code: 10000, message: 'Authentication error' }] });
        if (body === 'SELECT now() as _;') return json(200, { meta: [{ name: '_', type: 'DateTime' }], data: [{ _: '2026-12-16 05:00:00' }], rows: 1 });
        if (body === 'SHOW TABLES') return json(200, { meta: [{ name: 'dataset', type: 'String' }], data: [{ dataset: 'page_views' }, { dataset: 'signups' }], rows: 2 });
        if (/FROM page_views/.test(body))
          return json(200, { meta: [{ name: 'blob1', type: 'String' }, { name: 'views', type: 'UInt64' }],
            data: [{ views: 42, blob1: '/home' }, { blob1: '/about', views: 7 }, { blob1: '/docs', views: 3 }], rows: 3 });
        res.writeHead(422, { 'Content-Type': 'text/plain' });
        return res.end(`unexpected statement: ${body}`);
      }
      json(404, {});
    });
  });
  let pending = null;
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    origin: `http://127.0.0.1:${server.address().port}`,
    requests,
    stop: () => new Promise((r) => server.close(r)),
  })));
}

let host;
let services;
let dir;
before(async () => {
  services = await startServices();
  host = await startHost({ env: {
    TESSALUNE_BIGQUERY_ORIGIN: services.origin,
    TESSALUNE_R2SQL_ORIGIN: services.origin,
    TESSALUNE_CLOUDFLARE_API_ORIGIN: services.origin,
  } });
  dir = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));
  mkdirSync(dir, { recursive: true });
});
after(async () => { await host?.stop(); await services?.stop(); });

const keyText = () => JSON.stringify({
  type: 'service_account', project_id: 'e2e-project', private_key_id: 'k1', private_key: privateKey,
  client_email: 'e2e@e2e-project.iam.example', token_uri: `${services.origin}/token`,
}, null, 2);

const configs = {
  BigQuery: () => ({ project_id: null, dataset: 'sales', auth: { type: 'jsonkey', options: { content: keyText() } }, readonly: false }),
  'R2 SQL': () => ({ account_id: 'e2e-account', bucket_name: 'e2e-bucket', api_token: 'r2-secret', readonly: false }),
  'Workers Analytics Engine': () => ({ account_id: 'e2e-account', api_token: 'wae-secret', readonly: false }),
};

async function testAnswer(page) {
  await page.getByRole('button', { name: 'Test', exact: true }).click();
  const dialog = page.getByRole('alertdialog');
  await dialog.waitFor();
  const answer = { title: await dialog.locator('h2').textContent(), text: await dialog.locator('p').textContent() };
  await dialog.getByRole('button', { name: 'OK' }).click();
  await dialog.waitFor({ state: 'detached' });
  return answer;
}

describe('cloud SQL services', () => {
  test('Test on a BigQuery form signs in with the imported key file', async () => {
    const { page, context, errors } = await openPage(host);
    await page.getByRole('button', { name: 'New Connection' }).click();
    await page.getByRole('menuitem', { name: 'BigQuery', exact: true }).click();
    const chooser = page.waitForEvent('filechooser');
    await page.getByRole('button', { name: 'Import key file (.json)' }).click();
    await (await chooser).setFiles({ name: 'key.json', mimeType: 'application/json', buffer: Buffer.from(keyText()) });
    await page.getByRole('button', { name: 'Service Account Key' }).waitFor();
    // The service has no version to tell: the answer is the plain success.
    assert.deepEqual(await testAnswer(page), { title: 'Success', text: 'Connection successful' });
    const sent = services.requests.filter((r) => r.url === '/bigquery/v2/projects/e2e-project/queries').at(-1);
    assert.equal(JSON.parse(sent.body).query, 'SELECT 1;');
    assert.ok(services.requests.some((r) => r.url === '/token'), 'a token was fetched from the key\'s endpoint');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('Test on a BigQuery form without a key file says that one is needed', async () => {
    const { page, context } = await openPage(host);
    await page.getByRole('button', { name: 'New Connection' }).click();
    await page.getByRole('menuitem', { name: 'BigQuery', exact: true }).click();
    assert.deepEqual(await testAnswer(page), { title: 'Error', text: 'JSON Key file is required for authentication' });
    await context.close();
  });

  for (const [kind, token] of [['R2 SQL', 'r2-secret'], ['Workers Analytics Engine', 'wae-secret']]) {
    test(`Test on a ${kind} form answers, and a wrong token shows the service's refusal`, async () => {
      const { page, context, errors } = await openPage(host);
      await page.getByRole('button', { name: 'New Connection' }).click();
      await page.getByRole('menuitem', { name: kind, exact: true }).click();
      const fill = (label, value) => page.getByLabel(label, { exact: true }).fill(value);
      await fill('Account ID', 'e2e-account');
      if (kind === 'R2 SQL') await fill('Bucket', 'e2e-bucket');
      await fill('API Token', token);
      assert.deepEqual(await testAnswer(page), { title: 'Success', text: 'Connection successful' });
      await fill('API Token', 'wrong');
      const refused = await testAnswer(page);
      assert.equal(refused.title, 'Error');
      assert.equal(refused.text, kind === 'R2 SQL'
        ? '403 Forbidden:\nCode: 10000, Message: `Authentication error`\n'
        : 'Response: HTTP Status: 403 Forbidden, {"errors":[{"code":10000,"message":"Authentication error"}]}');
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  const windows = [
    ['BigQuery', ['customers', 'orders'], 'SELECT * FROM `sales`.orders;', '3 rows'],
    ['R2 SQL', ['events', 'users'], 'SELECT * FROM default.events;', '2 rows'],
    ['Workers Analytics Engine', ['page_views', 'signups'], 'SELECT blob1, views FROM page_views;', '3 rows'],
  ];
  for (const [kind, tables, sql, footer] of windows) {
    test(`a ${kind} window lists the catalogue and shows a query's result`, async () => {
      for (const theme of ['light', 'dark']) {
        const name = `${kind} ${theme}`;
        const config = { type: kind, options: configs[kind]() };
        const cid = await host.call('create_connection', { name, config });
        await host.call('new_database_window', { connection: { cid, name, config }, closeConnectionsWindow: false, reopenIfExists: false });
        const { page, context, errors } = await openPage(host, { page: 'database', label: cid, theme });
        await page.setViewportSize({ width: 1200, height: 760 });
        await page.locator('.db-badge[data-state="connected"]').waitFor();
        for (const table of tables) await page.getByText(table, { exact: true }).first().waitFor();

        const panel = page.locator('section[aria-label="Query"]');
        await panel.getByRole('button', { name: 'New Query' }).click();
        await page.locator('.query-tab .cm-content').click();
        await page.keyboard.type(sql);
        await page.keyboard.press('Control+Enter');
        await page.locator('.grid-footer', { hasText: footer }).waitFor();
        await page.screenshot({ path: join(dir, `${kind.toLowerCase().replaceAll(' ', '-')}-query-${theme}.png`) });
        assert.deepEqual(errors, []);
        await context.close();
      }
    });
  }

  test('writes on a read-only kind are refused before anything is sent', async () => {
    const config = { type: 'R2 SQL', options: configs['R2 SQL']() };
    const cid = await host.call('create_connection', { name: 'R2 writes', config });
    await host.call('new_database_window', { connection: { cid, name: 'R2 writes', config }, closeConnectionsWindow: false, reopenIfExists: false });
    await host.call('connect', { config }, cid);
    const before = services.requests.length;
    await assert.rejects(host.call('sql_execute', { sql: 'DELETE FROM default.events' }, cid), /R2 SQL is read-only\./);
    assert.equal(services.requests.length, before);
  });
});
