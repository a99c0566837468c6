// Scripted services of Google BigQuery, Cloudflare R2 SQL and Workers Analytics Engine on one
// loopback server, for the page tests (none of them can run here; the page host reaches them
// through its origin settings, and the BigQuery key's token endpoint names this server too).
// The token endpoint checks the key's grant as Google's does (its signature, issuer, audience and
// time span), each API its bearer token on every request (any token the endpoint issued), and
// BigQuery a page token it never gave out; the refusals carry the services' own bodies. Every
// request is recorded.
import { createVerify, generateKeyPairSync } from 'node:crypto';
import { createServer } from 'node:http';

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
// What Cloudflare's API answers a missing, invalid or expired token: 401 with its envelope (403
// is for a valid token that lacks the permission).
export const refusedToken = { success: false, errors: [{ code: 10000, message: 'Authentication error' }], messages: [], result: null };

export function startServices() {
  const requests = [];
  let tokens = 0;
  const issued = new Set();
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      const json = (status, doc) => { res.writeHead(status, { 'Content-Type': 'application/json' }); res.end(JSON.stringify(doc)); };
      const url = new URL(req.url, 'http://127.0.0.1');
      if (url.pathname === '/token') {
        const form = new URLSearchParams(body);
        if (form.get('grant_type') !== 'urn:ietf:params:oauth:grant-type:jwt-bearer')
          return json(400, { error: 'unsupported_grant_type', error_description: `Invalid grant_type: ${form.get('grant_type') ?? ''}` });
        const assertion = form.get('assertion') ?? '';
        const [head, claims, signature] = assertion.split('.');
        const verified = createVerify('RSA-SHA256').update(`${head}.${claims}`).verify(publicKey, fromBase64url(signature ?? ''));
        if (!verified) return json(400, { error: 'invalid_grant', error_description: 'Invalid JWT Signature.' });
        let c = {};
        try { c = JSON.parse(fromBase64url(claims).toString('utf8')); } catch { /* refused below */ }
        const now = Date.now() / 1000;
        // The audience is the token endpoint: this one, or the service's own, as Google's client
        // libraries name it whatever the key file says.
        const audiences = [`http://127.0.0.1:${server.address().port}/token`, 'https://oauth2.googleapis.com/token'];
        if (c.iss !== serviceAccount || !audiences.includes(c.aud))
          return json(400, { error: 'invalid_grant', error_description: 'Invalid JWT: Failed audience check.' });
        if (!(c.iat <= now + 300 && c.exp > now && c.exp - c.iat <= 3600))
          return json(400, { error: 'invalid_grant', error_description: 'Invalid JWT: Token must be a short-lived token (60 minutes) and in a reasonable timeframe. Check your iat and exp values in the JWT claim.' });
        tokens += 1;
        issued.add(`e2e-token-${tokens}`);
        return json(200, { access_token: `e2e-token-${tokens}`, expires_in: 3599, token_type: 'Bearer' });
      }
      if (url.pathname.startsWith('/bigquery/v2/')) {
        const bearer = /^Bearer (.+)$/.exec(req.headers.authorization ?? '')?.[1];
        if (!issued.has(bearer)) {
          return json(401, { error: { code: 401,
            message: 'Request had invalid authentication credentials. Expected OAuth 2 access token, login cookie or other valid authentication credential. See https://developers.google.com/identity/sign-in/web/devconsole-project.',
            errors: [{ message: 'Invalid Credentials', domain: 'global', reason: 'authError', location: 'Authorization', locationType: 'header' }],
            status: 'UNAUTHENTICATED' } });
        }
        if (req.method === 'GET' && url.pathname === '/bigquery/v2/projects/e2e-project/datasets')
          return json(200, { datasets: [{ datasetReference: { datasetId: 'sales', projectId: 'e2e-project' } }] });
        // A statement's first page, its last row held back behind a page token as the service
        // sends large results; `pending[jobId]` keeps that row for the page it names.
        const firstPage = (jobId, query) => {
          const [, fields, rows] = bigQueryAnswers.find(([p]) => p.test(query)) ?? [null, [], []];
          const cell = (v) => ({ v: Array.isArray(v) ? v.map((x) => ({ v: x })) : v });
          const page = (list) => list.map((r) => ({ f: r.map(cell) }));
          const more = rows.length > 1;
          pending[jobId] = more ? { rows: page(rows.slice(-1)), fields, total: String(rows.length) } : null;
          return { kind: 'bigquery#getQueryResultsResponse', jobComplete: true, schema: { fields }, rows: page(more ? rows.slice(0, -1) : rows),
            ...(more ? { pageToken: 'page-2' } : {}), jobReference: { projectId: 'e2e-project', jobId, location: 'US' }, totalRows: String(rows.length) };
        };
        // jobs.query, as Google's client library sends a statement: the service names the job.
        if (req.method === 'POST' && url.pathname === '/bigquery/v2/projects/e2e-project/queries')
          return json(200, firstPage('job-1', JSON.parse(body).query));
        // jobs.insert, as our client sends one: the job under the id the client chose.
        if (req.method === 'POST' && url.pathname === '/bigquery/v2/projects/e2e-project/jobs') {
          const { jobReference, configuration } = JSON.parse(body);
          if (!jobReference?.jobId || !configuration?.query?.query)
            return json(400, { error: { code: 400, message: 'Job ID and query must be given.', status: 'INVALID_ARGUMENT' } });
          if (jobs.has(jobReference.jobId))
            return json(409, { error: { code: 409, message: `Already Exists: Job e2e-project:US.${jobReference.jobId}`, status: 'ALREADY_EXISTS' } });
          jobs.set(jobReference.jobId, configuration.query.query);
          return json(200, { kind: 'bigquery#job', jobReference: { projectId: 'e2e-project', jobId: jobReference.jobId, location: 'US' },
            status: { state: 'RUNNING' } });
        }
        const cancel = /^\/bigquery\/v2\/projects\/e2e-project\/jobs\/([^/]+)\/cancel$/.exec(url.pathname);
        if (req.method === 'POST' && cancel) {
          if (!jobs.has(cancel[1])) return json(404, { error: { code: 404, message: `Not found: Job e2e-project:${cancel[1]}` } });
          cancelled.add(cancel[1]);
          return json(200, { kind: 'bigquery#jobCancelResponse', job: { jobReference: { jobId: cancel[1] }, status: { state: 'RUNNING' } } });
        }
        const results = /^\/bigquery\/v2\/projects\/e2e-project\/queries\/([^/]+)$/.exec(url.pathname);
        if (req.method === 'GET' && results && (results[1] === 'job-1' || jobs.has(results[1]))) {
          const jobId = results[1];
          // A statement that runs until it is cancelled: the service's long poll answers that
          // the job is not complete, then, once cancelled, the job's failure.
          if (/forever/.test(jobs.get(jobId) ?? '')) {
            if (cancelled.has(jobId))
              return json(400, { error: { code: 400, message: 'Job execution was cancelled: User requested cancellation', status: 'INVALID_ARGUMENT' } });
            return json(200, { kind: 'bigquery#getQueryResultsResponse', jobComplete: false, jobReference: { projectId: 'e2e-project', jobId, location: 'US' } });
          }
          if (!url.searchParams.has('pageToken') && jobId !== 'job-1') return json(200, firstPage(jobId, jobs.get(jobId)));
          if (url.searchParams.has('pageToken') && (url.searchParams.get('pageToken') !== 'page-2' || !pending[jobId]))
            return json(400, { error: { code: 400, message: 'Invalid page token.', errors: [{ message: 'Invalid page token.', domain: 'global', reason: 'invalid' }], status: 'INVALID_ARGUMENT' } });
          // Each page of a finished job carries the schema and the total again, as the service sends them.
          const held = pending[jobId];
          return json(200, { kind: 'bigquery#getQueryResultsResponse', jobComplete: true, schema: { fields: held?.fields ?? [] },
            rows: held?.rows ?? [], totalRows: held?.total ?? '0', jobReference: { projectId: 'e2e-project', jobId, location: 'US' } });
        }
        return json(404, { error: { code: 404, message: `Not found: ${req.method} ${url.pathname}` } });
      }
      if (url.pathname === '/api/v1/accounts/e2e-account/r2-sql/query/e2e-bucket') {
        if (req.headers.authorization !== 'Bearer r2-secret') return json(401, refusedToken);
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
        if (req.headers.authorization !== 'Bearer wae-secret') return json(401, refusedToken);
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
  const pending = {};
  const jobs = new Map(); // job id to its statement, for the jobs our client inserts
  const cancelled = new Set(); // the ids of the jobs cancelled
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    origin: `http://127.0.0.1:${server.address().port}`,
    requests,
    stop: () => new Promise((r) => server.close(r)),
  })));
}


// The text of a service-account key file whose token endpoint is the fake's; signed with
// `key`, a key the fake does not know, its sign-in is refused.
export const foreignKey = generateKeyPairSync('rsa', { modulusLength: 2048, privateKeyEncoding: { type: 'pkcs8', format: 'pem' },
  publicKeyEncoding: { type: 'spki', format: 'pem' } }).privateKey;
const serviceAccount = 'e2e@e2e-project.iam.example';
export const keyText = (origin, key = privateKey) => JSON.stringify({
  type: 'service_account', project_id: 'e2e-project', private_key_id: 'k1', private_key: key,
  client_email: serviceAccount, token_uri: `${origin}/token`,
}, null, 2);

// The Workers KV REST API of one account with two namespaces; it records every request.
// `values` holds each namespace's keys (namespace id to key to { value, metadata }): listed in
// key order (with a prefix where asked), read and deleted by the bulk calls our client sends,
// which answer as the service does (a key it does not hold reads as null; a delete counts the
// keys it took).
export async function startWorkersKv({ values = { 'ns-main': { greeting: { value: 'hello' } } } } = {}) {
  const requests = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => answer(req, res, body));
  });
  const answer = (req, res, body) => {
    requests.push({ method: req.method, url: req.url, authorization: req.headers.authorization, body });
    const json = (status, doc) => { res.writeHead(status, { 'Content-Type': 'application/json' }); res.end(JSON.stringify(doc)); };
    if (req.headers.authorization !== 'Bearer kv-secret') return json(401, refusedToken);
    const { pathname, searchParams } = new URL(req.url, 'http://127.0.0.1');
    const ok = (result, extra = {}) => json(200, { success: true, errors: [], messages: [], result, ...extra });
    if (pathname === '/client/v4/accounts/e2e-account/storage/kv/namespaces') {
      // Pages as the API numbers them: past the last one a page is empty, never the first again.
      const namespaces = [{ id: 'ns-aux', title: 'aux' }, { id: 'ns-main', title: 'main' }];
      const page = Number(searchParams.get('page') ?? 1);
      const size = Number(searchParams.get('per_page') ?? 20);
      const result = namespaces.slice((page - 1) * size, page * size);
      return ok(result, { result_info: { page, per_page: size, count: result.length, total_count: namespaces.length, total_pages: Math.ceil(namespaces.length / size) } });
    }
    const route = /^\/client\/v4\/accounts\/e2e-account\/storage\/kv\/namespaces\/([^/]+)(\/.*)$/.exec(pathname);
    const held = route && values[decodeURIComponent(route[1])];
    if (!route || (!held && !['ns-aux', 'ns-main'].includes(route[1])))
      return json(404, { success: false, errors: [] });
    const keys = held ?? (values[route[1]] = {});
    const call = `${req.method} ${route[2]}`;
    if (call === 'GET /keys') {
      const prefix = searchParams.get('prefix') ?? '';
      const names = Object.keys(keys).filter((k) => k.startsWith(prefix)).sort();
      const limit = Number(searchParams.get('limit') ?? 1000);
      return ok(names.slice(0, limit).map((name) => ({ name, ...(keys[name].metadata ? { metadata: keys[name].metadata } : {}) })),
        { result_info: { count: Math.min(limit, names.length), cursor: '' } });
    }
    if (call === 'POST /bulk/get') {
      const asked = JSON.parse(body);
      const found = Object.fromEntries(asked.keys.map((k) => [k, k in keys
        ? { value: keys[k].value, metadata: asked.withMetadata ? keys[k].metadata ?? null : undefined, expiration: keys[k].expiration }
        : null]));
      return ok({ values: found });
    }
    if (call === 'POST /bulk/delete') {
      const asked = JSON.parse(body);
      for (const k of asked) delete keys[k];
      return ok({ successful_key_count: asked.length, unsuccessful_keys: [] });
    }
    if (call === 'PUT /bulk') {
      const entries = JSON.parse(body);
      for (const e of entries) keys[e.key] = { value: e.value, metadata: e.metadata ?? undefined, expiration: e.expiration ?? undefined };
      return ok({ successful_key_count: entries.length, unsuccessful_keys: [] });
    }
    return json(404, { success: false, errors: [] });
  };
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return { origin: `http://127.0.0.1:${server.address().port}`, requests, values, stop: () => new Promise((ok) => server.close(ok)) };
}
