// The services' own client libraries (npm) against our scripted servers: each reads the same
// rows, types and refusals from the fake that our client reads from it, compared in the same
// test (our client through the page host's Test and its statement command, read as the pages
// read it: ourclient.mjs). A fake that a vendor's client refuses or misreads is wrong about its
// service. Nothing leaves loopback.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import Anthropic from '@anthropic-ai/sdk';
import { ClickHouseLogLevel, createClient } from '@clickhouse/client';
import { DBSQLClient } from '@databricks/sql';
import { createClient as createLibSqlClient } from '@libsql/client';
import { BigQuery } from '@google-cloud/bigquery';
import { GoogleGenAI } from '@google/genai';
import { Gaxios } from 'gaxios';
import { JWT } from 'google-auth-library';
import Cloudflare from 'cloudflare';
import OpenAI from 'openai';
import presto from 'presto-client';
import rqlite from 'rqlite-js';
import { BasicAuth, Trino } from 'trino-client';
import { keys as aiKeys, startAiFake } from './aifakes.mjs';
import { foreignKey, keyText, startServices, startWorkersKv } from './cloudfakes.mjs';
import { account as coordinatorAccount, startCoordinator } from './coordinator.mjs';
import { startHost } from './host.mjs';
import { ourAnswer, ourModels, useHost } from './ourai.mjs';
import { ourResult } from './ourclient.mjs';
import { startClickHouse } from './httpengines.mjs';
import { startD1, startLibSqlRemote, startRqlite } from './sqlitefakes.mjs';
import { startWarehouse, token as warehouseToken } from './warehouse.mjs';

let host;
const s = {};
before(async () => {
  s.services = await startServices();
  s.kv = await startWorkersKv();
  s.plainCoordinator = await startCoordinator();
  [host, s.clickhouse, s.coordinator, s.warehouse, s.ai, s.libsql, s.rqlite, s.d1] = await Promise.all([
    startHost({ env: { TESSALUNE_BIGQUERY_ORIGIN: s.services.origin, TESSALUNE_CLOUDFLARE_API_ORIGIN: s.kv.origin } }),
    startClickHouse(), startCoordinator({ tls: true }), startWarehouse({ tls: true }), startAiFake(), startLibSqlRemote(), startRqlite(), startD1()]);
  s.chat = { stop: await useHost(host) };
});
after(async () => { s.chat?.stop(); await host?.stop(); await Promise.all(Object.values(s).map((x) => x?.stop())); });

// What our client answers a host call: its answer, or the refusal it shows.
async function ours(call) {
  try {
    return { ok: await call };
  } catch (e) {
    const body = /^\w+: \d+ ([\s\S]*)$/.exec(e.message)?.[1] ?? e.message;
    let text = body;
    try { text = JSON.parse(body); } catch { /* a plain text */ }
    return { refused: typeof text === 'string' ? text : JSON.stringify(text) };
  }
}
// Cells as text, NULL kept, for rows read typed by one client and as text by another.
const texts = (rows) => rows.map((row) => row.map((v) => (v === null ? null : String(v))));

// What our client answers for a connection's Test.
const ourTest = (config) => ours(host.call('test', { config }));

describe('ClickHouse: @clickhouse/client', () => {
  const config = (password) => ({ type: 'ClickHouse', options: { protocol: 'http', host: '127.0.0.1', port: s.clickhouse.port, user: '',
    password, database: 'shop', readonly: false, proxy: null } });
  const vendor = (password) => createClient({ url: `http://127.0.0.1:${s.clickhouse.port}`, username: 'default', password, database: 'shop',
    log: { level: ClickHouseLogLevel.OFF } });

  test('reads the rows, types and NULLs of a result as our client does', async () => {
    const client = vendor('e2e-secret');
    try {
      const result = await client.query({ query: 'SELECT id, total, placed FROM orders ORDER BY id', format: 'JSONCompactStrings' });
      const doc = await result.json();
      assert.deepEqual(doc.meta, [{ name: 'id', type: 'UInt64' }, { name: 'total', type: 'Nullable(Float64)' }, { name: 'placed', type: 'DateTime' }]);
      assert.deepEqual(doc.data, [['1', '12.5', '2024-05-01 10:00:00'], ['2', 'ᴺᵁᴸᴸ', '2024-05-02 11:30:00'], ['3', '99.95', '2024-05-03 09:15:00']]);
      // Our client reads the same columns and cells, NULL as NULL.
      const ours = await ourResult(host, config('e2e-secret'), 'SELECT id, total, placed FROM orders ORDER BY id');
      assert.deepEqual(ours.columns, doc.meta.map((m) => m.name));
      assert.deepEqual(texts(ours.rows), doc.data.map((row) => row.map((v) => (v === 'ᴺᵁᴸᴸ' ? null : v))));
      const version = await (await client.query({ query: "SELECT concat('ClickHouse version: ', version())", format: 'JSONCompactStrings' })).json();
      // The account went as HTTP Basic, which the server reads as it reads our headers.
      assert.match(s.clickhouse.requests.at(-1).headers.authorization, /^Basic /);
      assert.deepEqual(version.data, [[(await ourTest(config('e2e-secret'))).ok]]);
    } finally {
      await client.close();
    }
  });

  test('gets the same refusal of a wrong password, with its code and type', async () => {
    const client = vendor('not the password');
    try {
      const refused = await client.query({ query: 'SELECT 1', format: 'JSONCompactStrings' }).then(() => null, (e) => e);
      assert.ok(refused, 'the query was refused');
      assert.equal(refused.code, '516');
      assert.equal(refused.type, 'AUTHENTICATION_FAILED');
      assert.match(refused.message, /^default: Authentication failed: password is incorrect, or there is no user with such name\./);
      const ours = await ourTest(config('not the password'));
      assert.ok(ours.refused.includes(`DB::Exception: ${refused.message}`), ours.refused);
      assert.match(ours.refused, /^Error: HTTP Status: 403 Forbidden, Message: Code: 516\./);
    } finally {
      await client.close();
    }
  });

  test('every kind of value reads as the engine writes it, for both clients', async () => {
    const client = vendor('e2e-secret');
    try {
      const sql = 'SELECT * FROM types ORDER BY id';
      const doc = await (await client.query({ query: sql, format: 'JSONCompactStrings' })).json();
      // The texts are ClickHouse's own (Decimal without trailing zeros, Map, Tuple, Int256, ...).
      assert.deepEqual(doc.data, JSON.parse(s.clickhouse.engine(`SELECT * FROM shop.types ORDER BY id`)).data);
      assert.equal(doc.data[0][1], '12.5');
      const ours = await ourResult(host, config('e2e-secret'), sql);
      assert.deepEqual(ours.columns, doc.meta.map((m) => m.name));
      assert.deepEqual(texts(ours.rows), doc.data.map((row) => row.map((v) => (v === 'ᴺᵁᴸᴸ' ? null : v))));
      // A setting in the request applies as the server applies it.
      const padded = await (await client.query({ query: 'SELECT amount FROM types ORDER BY id', format: 'JSONCompactStrings',
        clickhouse_settings: { output_format_decimal_trailing_zeros: 1 } })).json();
      assert.deepEqual(padded.data, [['12.50'], ['-0.05']]);
    } finally {
      await client.close();
    }
  });

  test('an unknown table is refused with the server\'s 404, code and text, for both clients', async () => {
    const client = vendor('e2e-secret');
    try {
      const refused = await client.query({ query: 'SELECT * FROM nope', format: 'JSONCompactStrings' }).then(() => null, (e) => e);
      assert.ok(refused, 'the query was refused');
      assert.equal(s.clickhouse.requests.at(-1).body.trim().startsWith('SELECT * FROM nope'), true);
      assert.deepEqual([refused.code, refused.type], ['60', 'UNKNOWN_TABLE']);
      const name = 'ClickHouse unknown table';
      const cid = await host.call('create_connection', { name, config: config('e2e-secret') });
      await host.call('new_database_window', { connection: { cid, name, config: config('e2e-secret') }, closeConnectionsWindow: false, reopenIfExists: false });
      await host.call('connect', { config: config('e2e-secret') }, cid);
      const { refused: shown } = await ours(host.call('sql_execute', { sql: 'SELECT * FROM nope' }, cid));
      assert.match(shown, /^Error: HTTP Status: 404 Not Found, Message: Code: 60\. /);
      assert.ok(shown.includes(`DB::Exception: ${refused.message}`), `${shown}\n${refused.message}`);
    } finally {
      await client.close();
    }
  });
});

describe('Trino and Presto: trino-client and presto-client, a password over TLS', () => {
  const config = (type, password, { protocol = 'https', port = s.coordinator.port } = {}) => ({ type, options: { protocol, host: '127.0.0.1', port,
    user: coordinatorAccount.user, auth: { type: 'password', options: { password } }, catalog: 'tpch', schema: 'tiny', allow_invalid_certs: true,
    readonly: false, proxy: null } });
  const nation = [[0, 'ALGERIA', 0], [1, 'ARGENTINA', 1], [2, 'BRAZIL', 1], [3, 'CANADA', 1], [4, 'EGYPT', 4]];

  // All documents of a statement, as trino-client pages through them.
  async function trinoDocuments(password, sql, coordinator = s.coordinator) {
    const trino = Trino.create({ server: coordinator.url, catalog: 'tpch', schema: 'tiny', auth: new BasicAuth(coordinatorAccount.user, password),
      ...(coordinator.ca ? { ssl: { ca: coordinator.ca } } : {}) });
    const documents = [];
    for await (const doc of await trino.query(sql)) documents.push(doc);
    return documents;
  }

  test('trino-client pages through a result and reads its columns and rows', async () => {
    const documents = await trinoDocuments(coordinatorAccount.password, 'SELECT * FROM nation ORDER BY nationkey');
    const columns = documents.find((d) => d.columns)?.columns;
    assert.deepEqual(columns.map((c) => [c.name, c.type]), [['nationkey', 'bigint'], ['name', 'varchar(25)'], ['regionkey', 'bigint']]);
    assert.deepEqual(documents.flatMap((d) => d.data ?? []), nation);
    assert.equal(documents.at(-1).stats.state, 'FINISHED');
    const ours = await ourResult(host, config('Trino', coordinatorAccount.password), 'SELECT * FROM nation ORDER BY nationkey');
    assert.deepEqual(ours, { columns: columns.map((c) => c.name), rows: documents.flatMap((d) => d.data ?? []) });
    const version = await trinoDocuments(coordinatorAccount.password, "SELECT concat('Trino version: ', version())");
    assert.deepEqual(version.flatMap((d) => d.data ?? []), [[(await ourTest(config('Trino', coordinatorAccount.password))).ok]]);
  });

  test('trino-client and our client are refused a wrong password alike', async () => {
    const refused = await trinoDocuments('not the password', 'SELECT 1').then(() => null, (e) => e);
    assert.ok(refused, 'the statement was refused');
    assert.equal(refused.response?.status, 401);
    assert.equal(refused.response?.headers['www-authenticate'], 'Basic realm="Trino"');
    assert.equal(refused.response?.data, 'Access Denied: Invalid credentials');
    assert.equal((await ourTest(config('Trino', 'not the password'))).refused,
      'HTTP Status: 401 Unauthorized, Body: Access Denied: Invalid credentials');
  });

  test('a password over plain HTTP is refused as Trino refuses it, for trino-client and our client', async () => {
    const refused = await trinoDocuments(coordinatorAccount.password, 'SELECT 1', s.plainCoordinator).then(() => null, (e) => e);
    assert.equal(refused?.response?.status, 401);
    assert.equal(refused.response.data, 'Password not allowed for insecure authentication');
    const plain = { protocol: 'http', port: s.plainCoordinator.port };
    assert.equal((await ourTest(config('Trino', coordinatorAccount.password, plain))).refused,
      `HTTP Status: 401 Unauthorized, Body: ${refused.response.data}`);
  });

  // presto-client's callbacks, as one promise: the columns, the rows and the failure.
  const prestoRun = (password, engine, query) => new Promise((resolve) => {
    const client = new presto.Client({ host: '127.0.0.1', port: s.coordinator.port, user: coordinatorAccount.user, catalog: 'tpch', schema: 'tiny',
      basic_auth: { user: coordinatorAccount.user, password }, engine, checkInterval: 1, ssl: { ca: s.coordinator.ca } });
    const rows = [];
    let columns;
    client.execute({ query,
      columns: (error, c) => { columns = c; },
      data: (error, d) => { rows.push(...d); },
      success: () => resolve({ columns, rows }),
      error: (error) => resolve({ error }) });
  });

  for (const engine of ['presto', 'trino']) {
    test(`presto-client (${engine} headers) reads the rows, and the refusal, our client reads`, async () => {
      const read = await prestoRun(coordinatorAccount.password, engine, 'SELECT * FROM nation ORDER BY nationkey');
      assert.equal(read.error, undefined, JSON.stringify(read.error));
      assert.deepEqual(read.columns.map((c) => c.name), ['nationkey', 'name', 'regionkey']);
      assert.deepEqual(read.rows, nation);
      const type = engine === 'presto' ? 'Presto' : 'Trino';
      assert.deepEqual(await ourResult(host, config(type, coordinatorAccount.password), 'SELECT * FROM nation ORDER BY nationkey'),
        { columns: read.columns.map((c) => c.name), rows: read.rows });
      // The user goes with the statement; the pages need none.
      const sent = s.coordinator.requests.findLast((r) => r.method === 'POST').headers;
      assert.equal(sent[`x-${engine}-user`], coordinatorAccount.user);
      const refused = await prestoRun('not the password', engine, 'SELECT 1');
      assert.equal(refused.error?.code, 401);
      assert.equal((await ourTest(config(type, 'not the password'))).refused,
        'HTTP Status: 401 Unauthorized, Body: Access Denied: Invalid credentials');
    });
  }
});

describe('BigQuery: @google-cloud/bigquery with the service-account key the fake verifies', () => {
  const key = (signer) => JSON.parse(keyText(s.services.origin, signer));
  // Google's client library names its token endpoint itself: its transport is pointed at the
  // fake's, and refuses anything that would leave loopback.
  const loopback = (input, init) => {
    const url = new URL(typeof input === 'string' || input instanceof URL ? input : input.url);
    if (url.href === 'https://oauth2.googleapis.com/token') return fetch(`${s.services.origin}/token`, init);
    if (url.hostname !== '127.0.0.1') throw new Error(`not on loopback: ${url.href}`);
    return fetch(input, init);
  };
  const vendor = (k) => new BigQuery({ projectId: 'e2e-project', apiEndpoint: s.services.origin,
    authClient: new JWT({ email: k.client_email, key: k.private_key, keyId: k.private_key_id, scopes: ['https://www.googleapis.com/auth/bigquery'],
      transporter: new Gaxios({ fetchImplementation: loopback }) }) });
  const config = (text) => ({ type: 'BigQuery', options: { project_id: null, dataset: 'sales', auth: { type: 'jsonkey', options: { content: text } }, readonly: false } });

  test('reads every page of a result, typed, as our grid shows it', async () => {
    const [rows] = await vendor(key()).query({ query: 'SELECT * FROM `sales`.orders;' });
    const read = rows.map((r) => [r.id, Number(r.amount), r.paid, r.tags]);
    assert.deepEqual(read, [[1, 9.5, true, ['a', 'b']], [2, 12, false, []], [3, 7.25, true, ['c']]]);
    // Our client: the NUMERIC as its text, the repeated field as the JSON text of its list.
    const ours = await ourResult(host, config(keyText(s.services.origin)), 'SELECT * FROM `sales`.orders;');
    assert.deepEqual(ours.columns, Object.keys(rows[0]));
    assert.deepEqual(ours.rows.map(([id, amount, paid, tags]) => [Number(id), Number(amount), paid, JSON.parse(tags)]), read);
    const pages = s.services.requests.filter((r) => r.url.startsWith('/bigquery/v2/projects/e2e-project/queries/job-1'));
    assert.ok(pages.at(-1).url.includes('pageToken=page-2'), 'the last row came from the second page');
    assert.equal(await host.call('test', { config: config(keyText(s.services.origin)) }), null);
  });

  test('a key the service does not know is refused at sign-in, for both clients', async () => {
    const refused = await vendor(key(foreignKey)).query({ query: 'SELECT 1;' }).then(() => null, (e) => e);
    assert.match(refused?.message ?? '', /invalid_grant/);
    assert.match(refused.message, /Invalid JWT Signature\./);
    assert.match((await ourTest(config(keyText(s.services.origin, foreignKey)))).refused, /invalid_grant/);
  });
});

describe('Databricks: @databricks/sql over HTTPS with a test CA', () => {
  const path = '/sql/1.0/warehouses/e2e';
  const config = (token) => ({ type: 'Databricks', options: { protocol: 'https', host: '127.0.0.1', port: s.warehouse.port, http_path: path,
    auth: { type: 'token', options: { token } }, catalog: 'main', schema: 'sales', allow_invalid_certs: true, readonly: false, proxy: null } });
  const silent = { log: () => {} };

  test('reads the schema, the rows and the NULLs of the direct results', async () => {
    const client = new DBSQLClient({ logger: silent });
    await client.connect({ host: '127.0.0.1', port: s.warehouse.port, path, token: warehouseToken, ca: s.warehouse.ca });
    try {
      const session = await client.openSession({ initialCatalog: 'main', initialSchema: 'sales' });
      const operation = await session.executeStatement('SELECT * FROM orders ORDER BY id');
      const rows = await operation.fetchAll();
      assert.deepEqual(rows, [{ id: 1, item: 'lamp', region: 'EMEA' }, { id: 2, item: 'desk', region: null },
        { id: 3, item: 'chair', region: 'APAC' }, { id: 4, item: 'shelf', region: 'AMER' }]);
      const ours = await ourResult(host, config(warehouseToken), 'SELECT * FROM orders ORDER BY id');
      assert.deepEqual(ours.columns, Object.keys(rows[0]));
      assert.deepEqual(ours.rows.map(([id, ...rest]) => [Number(id), ...rest]), rows.map((r) => Object.values(r)));
      const schema = await operation.getSchema();
      assert.deepEqual(schema.columns.map((c) => [c.columnName, c.typeDesc.types[0].primitiveEntry.type]), [['id', 4], ['item', 7], ['region', 7]]);
      await operation.close();
      const version = await session.executeStatement("SELECT concat('Apache Spark: ')");
      const [row] = await version.fetchAll();
      assert.equal((await ourTest(config(warehouseToken))).ok, row.info);
      await session.close();
      // A closed session is unknown to the warehouse.
      await assert.rejects(session.executeStatement('SELECT 1'));
    } finally {
      await client.close();
    }
  });

  test('a result longer than its direct results is fetched on the operation the warehouse issued, which then closes', async () => {
    const client = new DBSQLClient({ logger: silent });
    await client.connect({ host: '127.0.0.1', port: s.warehouse.port, path, token: warehouseToken, ca: s.warehouse.ca });
    try {
      const session = await client.openSession({ initialCatalog: 'main', initialSchema: 'sales' });
      const from = s.warehouse.calls.length;
      const operation = await session.executeStatement('SELECT * FROM orders ORDER BY id', { maxRows: 2 });
      const rows = await operation.fetchAll();
      await operation.close();
      assert.deepEqual(rows.map((r) => r.id), [1, 2, 3, 4]);
      const calls = s.warehouse.calls.slice(from).map((c) => c.name);
      assert.ok(calls.includes('FetchResults'), calls.join());
      assert.equal(calls.at(-1), 'CloseOperation');
      await session.close();
    } finally {
      await client.close();
    }
  });

  test('a wrong token is refused by the gateway for both clients', async () => {
    const client = new DBSQLClient({ logger: silent });
    await client.connect({ host: '127.0.0.1', port: s.warehouse.port, path, token: 'dapi-not-the-token', ca: s.warehouse.ca });
    try {
      const refused = await client.openSession().then(() => null, (e) => e);
      assert.match(refused?.message ?? '', /bad HTTP status code: 403/);
    } finally {
      await client.close();
    }
    assert.equal((await ourTest(config('dapi-not-the-token'))).refused, 'HTTP error: HTTP 403 Forbidden: Invalid access token.');
  });
});

describe('AI providers: openai, @anthropic-ai/sdk and @google/genai', () => {
  const base = (family) => `${s.ai.url}${family}`;
  const chart = { sql: 'SELECT month, total FROM sales ORDER BY month' };
  const tools = { runSQLQuery: { type: 'object', properties: { sql: { type: 'string' } }, required: ['sql'] } };
  // What the chat's model client reads of the same two turns (a text, then a tool call), the
  // model list our settings page shows, and the status of its refusal of a wrong key.
  async function ours(type, family, model, ourBase) {
    s.ai.script(family, { text: 'The sales rose in March, then fell back.' }, { tool: { name: 'runSQLQuery', input: chart } });
    const answers = [await ourAnswer(type, aiKeys[family], ourBase, model, tools), await ourAnswer(type, aiKeys[family], ourBase, model, tools)];
    const models = await ourModels(type, aiKeys[family], ourBase);
    const refused = await ourModels(type, 'not-the-key', ourBase).then(() => null, (e) => e.message);
    return { answers, models, refused };
  }

  test('Anthropic: a streamed answer, a tool call, the model list and a refused key', async () => {
    const client = new Anthropic({ apiKey: aiKeys.anthropic, baseURL: base('anthropic'), maxRetries: 0 });
    s.ai.script('anthropic', { text: 'The sales rose in March, then fell back.' }, { tool: { name: 'runSQLQuery', input: chart } });
    const ask = () => client.messages.stream({ model: 'claude-fake', max_tokens: 64, messages: [{ role: 'user', content: 'Sales?' }] }).finalMessage();
    const text = await ask();
    assert.deepEqual(text.content, [{ type: 'text', text: 'The sales rose in March, then fell back.' }]);
    assert.equal(text.stop_reason, 'end_turn');
    const tool = await ask();
    assert.equal(tool.stop_reason, 'tool_use');
    assert.deepEqual(tool.content.map((c) => [c.type, c.name, c.input]), [['tool_use', 'runSQLQuery', chart]]);
    assert.deepEqual((await client.models.list()).data.map((m) => m.id), ['claude-b', 'claude-a']);
    const refused = await new Anthropic({ apiKey: 'not-the-key', baseURL: base('anthropic'), maxRetries: 0 }).models.list().then(() => null, (e) => e);
    assert.equal(refused?.status, 401);
    assert.equal(refused.error.error.type, 'authentication_error');
    assert.equal(refused.error.error.message, 'invalid x-api-key');
    assert.deepEqual(await ours('Anthropic', 'anthropic', 'claude-fake', `${base('anthropic')}/v1`), {
      answers: [{ text: text.content[0].text, calls: [] }, { text: '', calls: tool.content.map((c) => [c.name, c.input]) }],
      models: (await client.models.list()).data.map((m) => m.id),
      refused: `StatusCode: ${refused.status}\nFrom: ${base('anthropic')}/v1/models`,
    });
  });

  test('OpenAI: streamed chunks, a tool call, the model list and a refused key', async () => {
    const client = new OpenAI({ apiKey: aiKeys.openai, baseURL: `${base('openai')}/v1`, maxRetries: 0 });
    s.ai.script('openai', { text: 'The sales rose in March, then fell back.' }, { tool: { name: 'runSQLQuery', input: chart } });
    let text = '';
    for await (const chunk of await client.chat.completions.create({ model: 'gpt-fake', stream: true, messages: [{ role: 'user', content: 'Sales?' }] })) {
      text += chunk.choices[0]?.delta?.content ?? '';
    }
    assert.equal(text, 'The sales rose in March, then fell back.');
    const tool = await client.chat.completions.stream({ model: 'gpt-fake', messages: [{ role: 'user', content: 'Sales?' }] }).finalChatCompletion();
    assert.equal(tool.choices[0].finish_reason, 'tool_calls');
    assert.deepEqual(tool.choices[0].message.tool_calls.map((c) => [c.function.name, JSON.parse(c.function.arguments)]), [['runSQLQuery', chart]]);
    assert.deepEqual((await client.models.list()).data.map((m) => m.id), ['gpt-fake']);
    const refused = await new OpenAI({ apiKey: 'not-the-key', baseURL: `${base('openai')}/v1`, maxRetries: 0 }).models.list().then(() => null, (e) => e);
    assert.equal(refused?.status, 401);
    assert.equal(refused.code, 'invalid_api_key');
    assert.match(refused.message, /Incorrect API key provided: not\*+-key\./);
    assert.deepEqual(await ours('OpenAI', 'openai', 'gpt-fake', `${base('openai')}/v1`), {
      answers: [{ text, calls: [] }, { text: '', calls: tool.choices[0].message.tool_calls.map((c) => [c.function.name, JSON.parse(c.function.arguments)]) }],
      models: (await client.models.list()).data.map((m) => m.id),
      refused: `StatusCode: ${refused.status}\nFrom: ${base('openai')}/v1/models`,
    });
  });

  test('Gemini: a streamed answer, a function call, the model list and a refused key', async () => {
    const client = new GoogleGenAI({ apiKey: aiKeys.gemini, httpOptions: { baseUrl: base('gemini') } });
    s.ai.script('gemini', { text: 'The sales rose in March, then fell back.' }, { tool: { name: 'runSQLQuery', input: chart } });
    let text = '';
    for await (const chunk of await client.models.generateContentStream({ model: 'gemini-fake', contents: 'Sales?' })) text += chunk.text ?? '';
    assert.equal(text, 'The sales rose in March, then fell back.');
    const calls = [];
    for await (const chunk of await client.models.generateContentStream({ model: 'gemini-fake', contents: 'Sales?' })) calls.push(...(chunk.functionCalls ?? []));
    assert.deepEqual(calls.map((c) => [c.name, c.args]), [['runSQLQuery', chart]]);
    const models = [];
    for await (const m of await client.models.list()) models.push([m.name, m.displayName]);
    assert.deepEqual(models, [['models/gemini-fake', 'Gemini Fake']]);
    const refused = await new GoogleGenAI({ apiKey: 'not-the-key', httpOptions: { baseUrl: base('gemini') } }).models
      .generateContent({ model: 'gemini-fake', contents: 'Sales?' }).then(() => null, (e) => e);
    assert.equal(refused?.status, 400);
    assert.match(refused.message, /API key not valid\. Please pass a valid API key\./);
    assert.equal(s.ai.pending('gemini'), 0);
    const mine = await ours('Google Gemini', 'gemini', 'gemini-fake', `${base('gemini')}/v1beta`);
    assert.deepEqual(mine.answers, [{ text, calls: [] }, { text: '', calls: calls.map((c) => [c.name, c.args]) }]);
    assert.deepEqual(mine.models, models.map(([name]) => name.replace(/^models\//, '')));
    assert.match(mine.refused, new RegExp(`^StatusCode: ${refused.status}\n`));
    assert.equal(s.ai.pending('gemini'), 0);
  });
});

describe('The SQLite-family services: @libsql/client, rqlite-js and the cloudflare SDK', () => {
  const nation = [[0, 'ALGERIA', 0], [1, 'ARGENTINA', 1], [2, 'BRAZIL', 1], [3, 'CANADA', 1], [4, 'EGYPT', 4]];
  const sql = 'SELECT * FROM nation ORDER BY nationkey';

  const libsqlConfig = (token) => ({ type: 'LibSQL', options: { database: { type: 'remote', options: { url: s.libsql.url, token } }, readonly: false,
    initial: null } });

  test('libSQL remote: the rows over the pipeline protocol, and a wrong token refused', async () => {
    const client = createLibSqlClient({ url: s.libsql.url, authToken: s.libsql.token });
    try {
      const result = await client.execute(sql);
      assert.deepEqual(result.columns, ['nationkey', 'name', 'regionkey']);
      assert.deepEqual(result.rows.map((r) => Array.from(r)), nation);
      assert.deepEqual(await ourResult(host, libsqlConfig(s.libsql.token), sql), { columns: result.columns, rows: result.rows.map((r) => Array.from(r)) });
    } finally {
      client.close();
    }
    const wrong = createLibSqlClient({ url: s.libsql.url, authToken: 'wrong' });
    const refused = await wrong.execute('SELECT 1').then(() => null, (e) => e);
    wrong.close();
    assert.match(refused?.message ?? '', /HTTP status 401: Unauthorized/);
    assert.equal(await host.call('test', { config: libsqlConfig(s.libsql.token) }), null);
    assert.equal((await ourTest(libsqlConfig('wrong'))).refused, 'HTTP status 401 Unauthorized: Unauthorized');
  });

  test('rqlite: a query by GET and a batch by POST, a statement\'s error, and a wrong password refused', async () => {
    const client = new rqlite.DataApiClient(s.rqlite.url, { authentication: { username: s.rqlite.user, password: s.rqlite.password } });
    const one = await client.query(sql);
    assert.equal(one.hasError(), false);
    assert.deepEqual(one.toArray().map((r) => [r.nationkey, r.name, r.regionkey]), nation);
    assert.ok(s.rqlite.requests.at(-1).url.startsWith('/db/query?q='), 'one statement went in the query string');
    const rqliteConfig = (password) => ({ type: 'Rqlite', options: { https: false, host: s.rqlite.host, port: s.rqlite.port, user: s.rqlite.user,
      password, allow_invalid_certs: false, readonly: false, proxy: null } });
    assert.deepEqual(await ourResult(host, rqliteConfig(s.rqlite.password), sql),
      { columns: Object.keys(one.toArray()[0]), rows: one.toArray().map((r) => Object.values(r)) });
    const batch = await client.query([sql, 'SELECT nope FROM nation']);
    assert.equal(batch.hasError(), true);
    assert.equal(batch.getFirstError().message, 'no such column: nope');
    const wrong = new rqlite.DataApiClient(s.rqlite.url, { authentication: { username: s.rqlite.user, password: 'not the password' } });
    const refused = await wrong.query('SELECT 1').then(() => null, (e) => e);
    assert.equal(refused?.response?.status ?? refused?.status, 401);
    assert.equal((await ourTest(rqliteConfig('not the password'))).refused, 'Response: HTTP Status: 401 Unauthorized');
  });

  const d1Config = (token) => ({ type: 'Cloudflare D1', options: { account_id: s.d1.account, database_id: s.d1.database, api_token: token,
    api_origin: s.d1.url, readonly: false } });

  test('Cloudflare D1: the raw query\'s columns and rows, and a wrong token refused', async () => {
    const cf = new Cloudflare({ apiToken: s.d1.token, baseURL: `${s.d1.url}/client/v4`, maxRetries: 0 });
    const results = [];
    for await (const r of cf.d1.database.raw(s.d1.database, { account_id: s.d1.account, sql })) results.push(r);
    assert.equal(results.length, 1);
    assert.deepEqual(results[0].results, { columns: ['nationkey', 'name', 'regionkey'], rows: nation });
    assert.deepEqual(await ourResult(host, d1Config(s.d1.token), sql), results[0].results);
    const refused = await new Cloudflare({ apiToken: 'wrong', baseURL: `${s.d1.url}/client/v4`, maxRetries: 0 }).d1.database
      .raw(s.d1.database, { account_id: s.d1.account, sql: 'SELECT 1' }).then(() => null, (e) => e);
    assert.equal(refused?.status, 401);
    assert.deepEqual(refused.errors, [{ code: 10000, message: 'Authentication error' }]);
    assert.equal((await ourTest(d1Config('wrong'))).refused, 'Response: HTTP Status: 401 Unauthorized, Code: 10000, Message: Authentication error');
  });

  test('Workers KV: the namespaces page by page, a namespace\'s keys, and a wrong token refused', async () => {
    const cf = new Cloudflare({ apiToken: 'kv-secret', baseURL: `${s.kv.origin}/client/v4`, maxRetries: 0 });
    const namespaces = [];
    for await (const n of cf.kv.namespaces.list({ account_id: 'e2e-account' })) namespaces.push(n.title);
    assert.deepEqual(namespaces, ['aux', 'main']);
    const keys = [];
    for await (const k of cf.kv.namespaces.keys.list('ns-main', { account_id: 'e2e-account' })) keys.push(k.name);
    assert.deepEqual(keys, ['greeting']);
    // Our client's window on the account reads the same namespaces (the default one first) and keys.
    const config = (token) => ({ type: 'Cloudflare Workers KV', options: { account_id: 'e2e-account', api_token: token, default_namespace: 'main', readonly: false } });
    const name = 'Workers KV comparison';
    const cid = await host.call('create_connection', { name, config: config('kv-secret') });
    await host.call('new_database_window', { connection: { cid, name, config: config('kv-secret') }, closeConnectionsWindow: false, reopenIfExists: false });
    await host.call('connect', { config: config('kv-secret') }, cid);
    const ourNamespaces = await host.call('kv_namespaces', {}, cid);
    assert.deepEqual(ourNamespaces.map((n) => n.title), ['main', ...namespaces.filter((t) => t !== 'main')]);
    const main = ourNamespaces.find((n) => n.title === 'main').id;
    assert.deepEqual((await host.call('kv_keys', { namespace: main, cursor: null, search: null }, cid)).keys.map((k) => k.value), keys);
    const refused = await new Cloudflare({ apiToken: 'wrong', baseURL: `${s.kv.origin}/client/v4`, maxRetries: 0 }).kv.namespaces
      .list({ account_id: 'e2e-account' }).then(() => null, (e) => e);
    assert.equal(refused?.status, 401);
    assert.deepEqual(refused.errors, [{ code: 10000, message: 'Authentication error' }]);
    assert.equal(await host.call('test', { config: config('kv-secret') }), null);
    assert.equal((await ourTest(config('wrong'))).refused, `Error: HTTP Status: ${refused.status} Unauthorized, Code: ${refused.errors[0].code}, Message: ${refused.errors[0].message}`);
  });
});
