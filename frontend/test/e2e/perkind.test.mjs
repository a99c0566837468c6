// The connection kinds served by scripted servers (none of these services can run here) as a new
// user meets them, through the page host, from one table: the connection form's Test answers
// as the server does, a wrong credential shows the server's refusal, and a database window
// connects, lists the catalogue in its schema tree and shows a query's result cell by cell (read
// back through the grid's CSV export). Screenshots of each window in both themes go to
// TESSALUNE_SCREENSHOTS (or a temporary folder).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { foreignKey, keyText, startServices } from './cloudfakes.mjs';
import { startCoordinator } from './coordinator.mjs';
import { fill, newForm, openWindow, startHost, testAnswer, until } from './host.mjs';
import { startClickHouse, startDatabend } from './httpengines.mjs';
import { cockroachVersion, startCockroach } from './cockroach.mjs';
import { manticoreVersion, startManticore } from './manticore.mjs';
import { mssqlAuthority, startMsSql } from './mssql.mjs';
import { startQuenbase } from './quenbase.mjs';
import { startD1, startLibSqlRemote, startRqlite } from './sqlitefakes.mjs';
import { startWarehouse, version as databricksVersion } from './warehouse.mjs';

let host;
const s = {}; // the scripted servers, by name
let localFile;
let shots;
before(async () => {
  s.services = await startServices();
  // The SQL Server's certificate comes from an authority the host is told to trust.
  const tds = mssqlAuthority();
  [host, s.clickhouse, s.databend, s.warehouse, s.quenbase, s.coordinator, s.rqlite, s.libsql, s.d1, s.mssql] = await Promise.all([
    startHost({ env: {
      TESSALUNE_BIGQUERY_ORIGIN: s.services.origin,
      TESSALUNE_R2SQL_ORIGIN: s.services.origin,
      TESSALUNE_CLOUDFLARE_API_ORIGIN: s.services.origin,
      SSL_CERT_FILE: tds.roots,
    } }),
    startClickHouse(), startDatabend(), startWarehouse(), startQuenbase(), startCoordinator({ tls: true }), startRqlite(), startLibSqlRemote(), startD1(),
    startMsSql(tds),
  ]);
  [s.cockroach, s.manticore] = await Promise.all([startCockroach(), startManticore()]);
  localFile = join(mkdtempSync(join(tmpdir(), 'tessalune-libsql-')), 'local.db');
  execFileSync('sqlite3', [localFile, `CREATE TABLE nation (nationkey INTEGER PRIMARY KEY, name TEXT);
    CREATE TABLE region (regionkey INTEGER PRIMARY KEY, name TEXT);
    INSERT INTO nation VALUES (0, 'ALGERIA'), (1, 'ARGENTINA'), (2, 'BRAZIL'), (3, 'CANADA'), (4, 'EGYPT');`]);
  shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));
  mkdirSync(shots, { recursive: true });
});
after(async () => { await host?.stop(); await Promise.all(Object.values(s).map((x) => x?.stop())); });

// Fills the form from a list of [label, value].
async function fillAll(page, fields) {
  for (const [label, value] of fields) await fill(page, label, value);
}

// Imports a BigQuery key file into the form, or chooses another in place of the one imported.
async function importKey(page, text) {
  const chooser = page.waitForEvent('filechooser');
  const imported = page.getByRole('button', { name: 'Service Account Key' });
  if (await imported.count()) {
    await imported.click();
    await page.getByRole('menuitem', { name: 'Reselect' }).click();
  } else {
    await page.getByRole('button', { name: 'Import key file (.json)' }).click();
  }
  await (await chooser).setFiles({ name: 'key.json', mimeType: 'application/json', buffer: Buffer.from(text) });
  await page.getByRole('button', { name: 'Service Account Key' }).waitFor();
}

// The result of the query tab, as the grid's CSV export writes it.
async function exportedResult(page) {
  const download = page.waitForEvent('download');
  await page.locator('.query-tab').getByRole('button', { name: 'Export', exact: true }).click();
  await page.locator('.export-popover').getByRole('button', { name: 'Export', exact: true }).click();
  return readFileSync(await (await download).path(), 'utf8');
}

const nationRows = ['0,ALGERIA,0', '1,ARGENTINA,1', '2,BRAZIL,1', '3,CANADA,1', '4,EGYPT,4'];
const nationCells = ['nationkey,name,regionkey', ...nationRows].join('\n');
const http = (port) => [['Host', '127.0.0.1'], ['Port', String(port)]];

// Each kind: the form's `menu` item, the `fields` a user fills (or `form`, what they do), what
// Test answers (`answer`: title and text, or a pattern for the text), the `wrong` credential
// as [label, value] with the refusal it gets (`refusal`: its exact text, or a pattern), the
// saved `config` of its window, the `tables` its tree lists, the `query` and the `cells` the
// grid shows for it (CSV, header first), `open`, a table opened from the tree with the row
// count its view shows, and `diagram`, what the schema's diagram draws. `probed` and `sent` check what reached the fake from the Test and from
// the window, where it matters; `saved`, that the form saves the `config` the window opens.
// LibSQL's local file and Manticore Search (searchd checks none unless told to) are the kinds
// without a credential to get wrong.
const kinds = [
  {
    name: 'CockroachDB', fake: 'cockroach', saved: true,
    fields: () => [['Host', s.cockroach.host], ['Port', String(s.cockroach.port)], ['User', s.cockroach.user], ['Password', s.cockroach.password],
      ['Database', 'defaultdb']],
    answer: { title: 'Connection successful', text: cockroachVersion },
    // The password went by SCRAM: the server checked the proof, never saw the password.
    probed: (fake) => assert.deepEqual([fake.sessions.at(-1).scramVerified, fake.sessions.at(-1).password], [true, null]),
    wrong: ['Password', 'not the password'],
    // The node's fields in the order it sends them: its source before the message.
    refusal: 'Severity: ERROR, Code: 28P01, File: password.go, Line: 209, Routine: NewErrPasswordUserAuthFailed, Message: password authentication failed for user ada',
    refusalTitle: 'Error',
    config: () => ({ type: 'CockroachDB', options: { host: s.cockroach.host, port: s.cockroach.port, user: s.cockroach.user, password: s.cockroach.password,
      database: 'defaultdb', readonly: false, initial: null, tls: { mode: 'Preferred', config: { cert: null, key: null, ca: null } }, proxy: null } }),
    tables: ['accounts', 'big_accounts', 'rides'],
    open: { table: 'rides', count: '2 rows' },
    diagram: { lines: 1, tables: {
      accounts: ['id bigint', 'owner text', 'balance numeric(12,2)', 'opened timestamptz'],
      rides: ['id uuid', 'account_id bigint', 'city varchar(40)', 'fare double precision'],
      big_accounts: ['id bigint', 'owner text'],
    } },
    query: 'SELECT * FROM accounts;',
    cells: 'id,owner,balance,opened\n1,ada,250.00,2024-05-01 10:00:00+00\n2,grace,,2024-05-02 11:30:00+00\n3,linus,1200.50,2024-05-03 09:15:00+00',
    // Every read the window sent reached a statement the server serves.
    sent: (fake) => assert.deepEqual(fake.unanswered, []),
  },
  {
    // searchd checks no credential by default, and the form has none to give.
    name: 'Manticore Search', fake: 'manticore', saved: true,
    fields: () => [['Host', s.manticore.host], ['Port', String(s.manticore.port)]],
    answer: { title: 'Connection successful', text: `Version: ${manticoreVersion}` },
    config: () => ({ type: 'Manticore Search', options: { host: s.manticore.host, port: s.manticore.port, readonly: false, initial: null,
      tls: { mode: 'Disabled', config: { cert: null, key: null, ca: null } }, proxy: null } }),
    tables: ['products', 'reviews'],
    open: { table: 'reviews', count: '1 rows' }, // the view's footer says "{n} rows" for any n
    // DESCRIBE's own type names, and no foreign keys: searchd has none.
    diagram: { lines: 0, tables: { products: ['id bigint', 'title text', 'price float', 'stock uint'], reviews: ['id bigint', 'body text', 'product_id bigint'] } },
    query: 'SELECT * FROM products;',
    cells: 'id,title,price,stock\n1,Lamp,19.9,12\n2,Desk,120,0\n3,Chair,45.5,7',
    sent: (fake) => assert.deepEqual(fake.unanswered(), []),
  },
  {
    name: 'ClickHouse', fake: 'clickhouse',
    fields: () => [...http(s.clickhouse.port), ['Password', 'e2e-secret']],
    answer: { title: 'Connection successful', text: 'ClickHouse version: 24.8.1' },
    wrong: ['Password', 'not the password'],
    probed: (fake) => assert.equal(fake.requests.at(-1).headers['x-clickhouse-key'], 'e2e-secret'),
    refusal: /^HTTP Status: 403 Forbidden, Message: Code: 516\. DB::Exception: default: Authentication failed: password is incorrect/,
    config: () => ({ type: 'ClickHouse', options: { protocol: 'http', host: '127.0.0.1', port: s.clickhouse.port, user: '', password: 'e2e-secret',
      database: 'shop', readonly: false, proxy: null } }),
    tables: ['orders', 'customers'],
    query: 'SELECT id, total, placed FROM orders ORDER BY id;',
    cells: 'id,total,placed\n1,12.5,2024-05-01 10:00:00\n2,,2024-05-02 11:30:00\n3,99.95,2024-05-03 09:15:00',
    sent: (fake, from) => {
      // Every request of the window names the connection's database.
      for (const r of fake.requests.slice(from)) assert.equal(r.query.get('database'), 'shop');
    },
  },
  {
    name: 'Databend', fake: 'databend',
    fields: () => [...http(s.databend.port), ['Password', 'e2e-secret']],
    answer: { title: 'Connection successful', text: 'v1.2.680-nightly' },
    wrong: ['Password', 'not the password'],
    refusal: 'wrong password for user root\n\nHTTP Status: 401 Unauthorized, Body: {"error":{"code":401,"message":"wrong password for user root"}}',
    config: () => ({ type: 'Databend', options: { protocol: 'http', host: '127.0.0.1', port: s.databend.port, user: '', password: 'e2e-secret',
      database: 'shop', readonly: false, proxy: null } }),
    tables: ['products', 'invoices'],
    query: 'SELECT id, name, price FROM products ORDER BY id;',
    cells: 'id,name,price\n1,lamp,19.9\n2,desk,\n3,chair,45',
    sent: (fake, from) => {
      // Pages were fetched on the server's own origin, the final URI completing each statement.
      assert.ok(fake.requests.slice(from).some((r) => r.method === 'GET' && /\/final$/.test(r.url)));
    },
  },
  {
    name: 'BigQuery', fake: 'services',
    form: (page) => importKey(page, keyText(s.services.origin)),
    // The service has no version to tell: the answer is the plain success.
    answer: { title: 'Success', text: 'Connection successful' },
    probed: (fake) => {
      assert.ok(fake.requests.some((r) => r.url === '/token'), 'a token was fetched from the key\'s endpoint');
      const sent = fake.requests.filter((r) => r.url === '/bigquery/v2/projects/e2e-project/jobs').at(-1);
      assert.equal(JSON.parse(sent.body).configuration.query.query, 'SELECT 1;');
    },
    wrongForm: (page) => importKey(page, keyText(s.services.origin, foreignKey)),
    refusal: /invalid_grant/,
    config: () => ({ type: 'BigQuery', options: { project_id: null, dataset: 'sales',
      auth: { type: 'jsonkey', options: { content: keyText(s.services.origin) } }, readonly: false } }),
    tables: ['customers', 'orders'],
    query: 'SELECT * FROM `sales`.orders;',
    cells: 'id,amount,paid,tags\n1,9.50,true,"[""a"", ""b""]"\n2,12.00,false,[]\n3,7.25,true,"[""c""]"',
  },
  {
    name: 'R2 SQL', fake: 'services',
    fields: () => [['Account ID', 'e2e-account'], ['Bucket', 'e2e-bucket'], ['API Token', 'r2-secret']],
    answer: { title: 'Success', text: 'Connection successful' },
    wrong: ['API Token', 'wrong'],
    refusal: '401 Unauthorized:\nCode: 10000, Message: `Authentication error`\n',
    config: () => ({ type: 'R2 SQL', options: { account_id: 'e2e-account', bucket_name: 'e2e-bucket', api_token: 'r2-secret', readonly: false } }),
    tables: ['events', 'users'],
    query: 'SELECT * FROM default.events;',
    // The bytes arrive in base64 and are written as the literal of their value.
    cells: "id,kind,payload\n1,click,X'010203'\n2,view,",
  },
  {
    name: 'Workers Analytics Engine', fake: 'services',
    fields: () => [['Account ID', 'e2e-account'], ['API Token', 'wae-secret']],
    answer: { title: 'Success', text: 'Connection successful' },
    wrong: ['API Token', 'wrong'],
    refusal: 'Authentication error\n\nResponse: HTTP Status: 401 Unauthorized, {"success":false,"errors":[{"code":10000,"message":"Authentication error"}],"messages":[],"result":null}',
    config: () => ({ type: 'Workers Analytics Engine', options: { account_id: 'e2e-account', api_token: 'wae-secret', readonly: false } }),
    tables: ['page_views', 'signups'],
    query: 'SELECT blob1, views FROM page_views;',
    // The first row comes with its fields in another order: cells go by name.
    cells: 'blob1,views\n/home,42\n/about,7\n/docs,3',
  },
  {
    name: 'Databricks', fake: 'warehouse',
    form: async (page) => {
      await page.getByRole('group', { name: 'Protocol' }).getByRole('button', { name: 'HTTP', exact: true }).click();
      await fillAll(page, [...http(s.warehouse.port), ['HTTP Path', '/sql/1.0/warehouses/e2e'], ['Token', 'dapi-e2e-secret']]);
    },
    answer: { title: 'Connection successful', text: databricksVersion.replace(/\n/g, ' ') },
    wrong: ['Token', 'dapi-not-the-token'],
    refusal: 'HTTP error: HTTP 403 Forbidden: Invalid access token.',
    probed: (fake, from) => {
      const open = fake.calls.slice(from).find((c) => c.name === 'OpenSession');
      assert.equal(open.path, '/sql/1.0/warehouses/e2e');
      assert.equal(open.headers.authorization, 'Bearer dapi-e2e-secret');
      assert.equal(open.seq, 1);
      assert.match(fake.statements().at(-1), /^SELECT concat\(\n {16}'Apache Spark: '/);
    },
    config: () => ({ type: 'Databricks', options: { protocol: 'http', host: '127.0.0.1', port: s.warehouse.port, http_path: '/sql/1.0/warehouses/e2e',
      auth: { type: 'token', options: { token: 'dapi-e2e-secret' } }, catalog: 'main', schema: 'sales', allow_invalid_certs: false, readonly: false, proxy: null } }),
    tables: ['orders', 'customers'],
    query: 'SELECT * FROM orders ORDER BY id;',
    cells: 'id,item,region\n1,lamp,EMEA\n2,desk,\n3,chair,APAC\n4,shelf,AMER',
    sent: (fake, from) => {
      const open = fake.calls.slice(from).find((c) => c.name === 'OpenSession');
      assert.equal(open.path, '/sql/1.0/warehouses/e2e');
      assert.equal(open.headers.authorization, 'Bearer dapi-e2e-secret');
      // The session opened with the catalogue and schema of the connection.
      assert.equal(open.req.get(1284).get(1), 'main');
      assert.equal(open.req.get(1284).get(2), 'sales');
    },
  },
  {
    name: 'Quenbase', fake: 'quenbase',
    fields: () => [...http(s.quenbase.port), ['Password', s.quenbase.password], ['Path', s.quenbase.file]],
    answer: { title: 'Connection successful', text: /^SQLite version: 3\.\d+\.\d+$/ },
    wrong: ['Password', 'not the password'],
    refusal: 'Response: invalid password',
    refusalTitle: 'Error', // refused without an HTTP status
    config: () => ({ type: 'Quenbase', options: { host: '127.0.0.1', port: s.quenbase.port, path: s.quenbase.file, password: s.quenbase.password,
      readonly: false, initial: null, proxy: null } }),
    tables: ['customers', 'orders'],
    query: 'SELECT id, name, city FROM customers ORDER BY id;',
    cells: 'id,name,city\n1,Ada,London\n2,Grace,Arlington\n3,Linus,Helsinki',
  },
  ...['Trino', 'Presto'].map((type) => ({
    name: type, fake: 'coordinator',
    form: async (page) => {
      // A coordinator takes a password only over TLS; its certificate comes from a test CA.
      await fillAll(page, [...http(s.coordinator.port), ['User', 'ada']]);
      await page.getByRole('group', { name: 'Protocol' }).getByRole('button', { name: 'HTTPS', exact: true }).click();
      await page.getByRole('group', { name: 'Authentication' }).getByRole('button', { name: 'Password', exact: true }).click();
      await fill(page, 'Password', 'e2e-secret');
      await page.getByRole('tab', { name: 'Security' }).click();
      await page.getByRole('group', { name: 'Certificate' }).getByRole('button', { name: 'Allow Invalid Certs', exact: true }).click();
      await page.getByRole('tab', { name: 'General' }).click();
    },
    answer: { title: 'Connection successful', text: type === 'Trino' ? 'Trino version: 451' : 'Presto version: 0.287' },
    probed: (fake, from) => {
      const prefix = `x-${type.toLowerCase()}-`;
      const [first, ...pages] = fake.requests.slice(from);
      assert.match(first.body, type === 'Trino' ? /^SELECT concat\('Trino version: ', version\(\)\)$/ : /node_version/);
      for (const r of [first, ...pages]) {
        assert.equal(r.headers[`${prefix}user`], 'ada');
        assert.equal(r.headers[`${prefix}source`], 'Tessalune');
        assert.equal(r.headers.authorization, `Basic ${Buffer.from('ada:e2e-secret').toString('base64')}`);
      }
    },
    wrong: ['Password', 'not the password'],
    refusal: 'HTTP Status: 401 Unauthorized, Body: Access Denied: Invalid credentials',
    config: () => ({ type, options: { protocol: 'https', host: '127.0.0.1', port: s.coordinator.port, user: 'ada',
      auth: { type: 'password', options: { password: 'e2e-secret' } }, catalog: 'tpch', schema: 'tiny', allow_invalid_certs: true, readonly: false, proxy: null } }),
    tables: ['nation', 'region'],
    query: 'SELECT * FROM nation ORDER BY nationkey;',
    cells: nationCells,
    sent: (fake, from) => {
      const prefix = `x-${type.toLowerCase()}-`;
      const sent = fake.requests.slice(from).filter((r) => r.body === 'SELECT * FROM nation ORDER BY nationkey');
      assert.ok(sent.length >= 1, 'the query reached the coordinator without its semicolon');
      assert.equal(sent.at(-1).headers[`${prefix}catalog`], 'tpch');
      assert.equal(sent.at(-1).headers[`${prefix}schema`], 'tiny');
      assert.equal(sent.at(-1).headers.authorization, `Basic ${Buffer.from('ada:e2e-secret').toString('base64')}`);
    },
  })),
  {
    name: 'rqlite', menu: 'Rqlite', fake: 'rqlite',
    fields: () => [['Host', s.rqlite.host], ['Port', String(s.rqlite.port)], ['User', s.rqlite.user], ['Password', s.rqlite.password]],
    answer: { title: 'Connection successful', text: 'rqlite: v8.36.2, SQLite: v3.46.1' },
    probed: (fake) => {
      const [probe, status] = fake.requests.slice(-2);
      assert.equal(probe.url, '/db/request?blob_array&timings');
      assert.equal(probe.body, '["SELECT 1"]');
      assert.equal(status.url, '/status');
    },
    wrong: ['Password', 'not the password'],
    refusal: 'Response: HTTP Status: 401 Unauthorized',
    config: () => ({ type: 'Rqlite', options: { https: false, host: s.rqlite.host, port: s.rqlite.port, user: s.rqlite.user,
      password: s.rqlite.password, allow_invalid_certs: false, readonly: false, proxy: null } }),
    tables: ['nation', 'region'],
    query: 'SELECT * FROM nation ORDER BY nationkey;',
    cells: nationCells,
  },
  {
    name: 'LibSQL remote', menu: 'LibSQL', fake: 'libsql',
    form: async (page) => {
      await page.getByRole('group', { name: 'Type' }).getByRole('button', { name: 'Remote' }).click();
      await fillAll(page, [['URL', s.libsql.url], ['Token', s.libsql.token]]);
    },
    answer: { title: 'Success', text: 'Connection successful' },
    probed: (fake) => assert.equal(JSON.parse(fake.requests.at(-1).body).requests[0].stmt.sql, 'SELECT * FROM sqlite_master LIMIT 0;'),
    wrong: ['Token', 'wrong'],
    refusal: 'HTTP status 401 Unauthorized: Unauthorized',
    config: () => ({ type: 'LibSQL', options: { database: { type: 'remote', options: { url: s.libsql.url, token: s.libsql.token } }, readonly: false, initial: null } }),
    tables: ['nation', 'region'],
    query: 'SELECT * FROM nation ORDER BY nationkey;',
    cells: nationCells,
  },
  {
    name: 'LibSQL file', menu: 'LibSQL',
    form: async (page) => {
      await page.getByRole('group', { name: 'Type' }).getByRole('button', { name: 'Local File' }).click();
      await fill(page, 'Database', localFile);
    },
    answer: { title: 'Success', text: 'Connection successful' },
    config: () => ({ type: 'LibSQL', options: { database: { type: 'file', options: { path: localFile } }, readonly: false, initial: null } }),
    tables: ['nation', 'region'],
    query: 'SELECT * FROM nation ORDER BY nationkey;',
    cells: 'nationkey,name\n0,ALGERIA\n1,ARGENTINA\n2,BRAZIL\n3,CANADA\n4,EGYPT',
  },
  {
    name: 'Cloudflare D1', fake: 'd1',
    form: async (page) => {
      await fillAll(page, [['Account ID', s.d1.account], ['Database ID', s.d1.database], ['API Token', s.d1.token]]);
      await page.getByRole('tab', { name: 'Proxy' }).click();
      await fill(page, 'API Origin', s.d1.url);
      await page.getByRole('tab', { name: 'General' }).click();
    },
    answer: { title: 'Success', text: 'Connection successful' },
    wrong: ['API Token', 'wrong'],
    // The origin the form names is the one reached.
    probed: (fake) => assert.equal(fake.requests.at(-1).body, '{"sql":"SELECT 1"}'),
    refusal: 'Response: HTTP Status: 401 Unauthorized, Code: 10000, Message: Authentication error',
    config: () => ({ type: 'Cloudflare D1', options: { account_id: s.d1.account, database_id: s.d1.database, api_token: s.d1.token,
      api_origin: s.d1.url, readonly: false } }),
    tables: ['nation', 'region'],
    query: 'SELECT * FROM nation ORDER BY nationkey;',
    cells: nationCells,
  },
  {
    name: 'MSSQL', fake: 'mssql',
    fields: () => [['Host', s.mssql.host], ['Port', String(s.mssql.port)], ['User', s.mssql.user], ['Password', s.mssql.password],
      ['Database', s.mssql.database]],
    answer: { title: 'Connection successful', text: /^Microsoft SQL Server 2022 \(RTM-CU12\) \(KB5033663\) - 16\.0\.4115\.5 \(X64\) / },
    wrong: ['Password', 'not the password'],
    refusalTitle: 'Error', // as PostgreSQL's refusal: the server's words, not an HTTP status
    refusal: "Token error: 'Login failed for user 'sa'.' on server fake executing  on line 1 (code: 18456, state: 1, class: 14)",
    config: () => ({ type: 'MSSQL', options: { host: s.mssql.host, port: s.mssql.port,
      auth: { type: 'sqlserver', options: { user: s.mssql.user, password: s.mssql.password } }, database: s.mssql.database, readonly: false, initial: null } }),
    tables: ['customers', 'orders'],
    query: 'SELECT * FROM customers;',
    // decimal(10,2), datetime2 and bit cells as the client writes them; NULLs empty.
    cells: 'id,name,balance,joined,active\n1,Ada,120.50,2024-05-01 10:00:00.0,true\n2,Grâce,,2024-05-02 11:30:00.5,false\n3,Linus,-3.25,,',
    sent: (fake, from) => {
      // Every statement of the window, its catalogue reads included, is one the server answers.
      assert.deepEqual(fake.requests.slice(from).filter((r) => r.error !== null), []);
    },
  },
];

const matches = (actual, expected, what) => (expected instanceof RegExp ? assert.match(actual, expected, what) : assert.equal(actual, expected, what));

describe('connection kinds of scripted servers', () => {
  for (const k of kinds) {
    test(`Test on a ${k.name} form answers as the server does${k.wrong || k.wrongForm ? ', and a wrong credential with its refusal' : ''}`, async () => {
      const fake = k.fake && s[k.fake];
      const from = (fake?.requests ?? fake?.calls ?? []).length;
      const { page, context, errors } = await newForm(host, k.menu ?? k.name);
      if (k.form) await k.form(page);
      else await fillAll(page, k.fields());
      const answer = await testAnswer(page);
      assert.equal(answer.title, k.answer.title);
      // Databricks reports its versions on lines of their own.
      matches(answer.text.replace(/\s*\n\s*/g, ' '), k.answer.text);
      if (k.probed) k.probed(fake, from);
      if (k.saved) {
        // What the form stores is the connection its window then opens.
        const name = `${k.name} from the form`;
        await page.locator('.editor input[name="name"]').fill(name);
        await page.getByRole('button', { name: 'Save', exact: true }).click();
        const stored = await until(async () => (await host.call('connection_list')).find((c) => c.name === name));
        assert.deepEqual(stored.config, k.config());
      }
      if (k.wrong || k.wrongForm) {
        if (k.wrongForm) await k.wrongForm(page);
        else await fill(page, ...k.wrong);
        const refused = await testAnswer(page);
        // A refused login is titled so; the text is the kind's own, the service's message first.
        assert.equal(refused.title, k.refusalTitle ?? 'Authentication failed');
        matches(refused.text, k.refusal);
      }
      assert.deepEqual(errors, []);
      await context.close();
    });

    test(`a ${k.name} window lists the catalogue and shows a query's result`, async () => {
      const fake = k.fake && s[k.fake];
      const from = (fake?.requests ?? fake?.calls ?? []).length;
      for (const theme of ['light', 'dark']) {
        const { page, context, errors } = await openWindow(host, `${k.name} ${theme}`, k.config(), { theme, viewport: { width: 1200, height: 760 } });
        for (const table of k.tables) await page.getByText(table, { exact: true }).first().waitFor();
        if (k.open) {
          await page.getByTestId('tree-row').filter({ hasText: new RegExp(`^${k.open.table}$`) }).click();
          await page.locator('.db-tab-body:not([hidden]) [data-testid="row-count"]').filter({ hasText: new RegExp(`^${k.open.count}$`) }).waitFor();
        }

        if (k.diagram) {
          // The schema's diagram: every table with its columns and their declared types, and
          // the foreign keys as lines between them.
          await page.getByTestId('schema-tree').getByRole('button', { name: 'Menu' }).click();
          await page.getByRole('menuitem', { name: 'Schema Manager' }).click();
          for (const [table, columns] of Object.entries(k.diagram.tables)) {
            const node = page.locator(`[data-table="${table}"]`);
            await node.waitFor();
            assert.deepEqual(await node.locator('.dg-row').evaluateAll((rows) => rows.map((r) =>
              `${r.querySelector('.dg-col-name').textContent} ${r.querySelector('.dg-type').textContent}`)), columns);
          }
          assert.equal(await page.locator('.react-flow__edge').count(), k.diagram.lines);
        }

        const panel = page.locator('section[aria-label="Query"]');
        await panel.getByRole('button', { name: 'New Query' }).click();
        await page.locator('.query-tab .cm-content').click();
        await page.keyboard.type(k.query);
        await page.keyboard.press('Control+Enter');
        const rows = k.cells.split('\n').length - 1;
        await page.locator('.grid-footer', { hasText: `${rows} row${rows === 1 ? '' : 's'}` }).waitFor();
        assert.equal(await exportedResult(page), k.cells);
        await page.screenshot({ path: join(shots, `${k.name.toLowerCase().replaceAll(' ', '-')}-query-${theme}.png`) });
        assert.deepEqual(errors, []);
        await context.close();
      }
      if (k.sent) k.sent(fake, from);
    });
  }
});
