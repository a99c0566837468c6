// A scripted Trino / Presto coordinator on loopback, for the page tests (no Trino server can
// run here): it queues each statement and answers its columns and rows on a second page, the
// way a coordinator pages a result, and records every request with its protocol headers.
// It refuses what a coordinator with password authentication refuses: a request without the
// user's Basic credential, or with a wrong one, gets 401 and the challenge (on every request,
// pages included), and a page URI it never issued (another query, another token) gets 404.
// Like a coordinator, it takes a password only over TLS (`tls`): over plain HTTP a request that
// carries one is refused.
import { randomBytes } from 'node:crypto';
import { createServer } from 'node:http';
import { createServer as createTlsServer } from 'node:https';
import { testCertificates } from './warehouse.mjs';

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

// The one account of the coordinator's password file.
export const account = { user: 'ada', password: 'e2e-secret' };

// The refusal of a password authenticator: the challenge names the server's realm; a
// credential that does not match gets the authenticator's words, none at all the bare status.
function refusal(req, tls) {
  const header = req.headers.authorization ?? '';
  const realm = req.headers['x-presto-user'] !== undefined && req.headers['x-trino-user'] === undefined ? 'Presto' : 'Trino';
  if (!tls && header.startsWith('Basic ')) return { realm, text: 'Password not allowed for insecure authentication' };
  const expected = `Basic ${Buffer.from(`${account.user}:${account.password}`).toString('base64')}`;
  if (header === expected) return null;
  return { realm, text: header.startsWith('Basic ') ? 'Access Denied: Invalid credentials' : 'Unauthorized' };
}

// A coordinator that queues each statement, then answers its columns and rows on a second page.
export function startCoordinator({ tls = false } = {}) {
  const certificates = tls ? testCertificates() : null;
  const scheme = tls ? 'https' : 'http';
  const requests = [];
  const pending = new Map(); // query id -> { slug, columns, data }
  let next = 1;
  const handler = (req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      const reply = (doc) => { res.writeHead(200, { 'Content-Type': 'application/json' }); res.end(JSON.stringify(doc)); };
      const text = (status, message, headers = {}) => { res.writeHead(status, { 'Content-Type': 'text/plain', ...headers }); res.end(message); };
      const refused = refusal(req, tls);
      if (refused) return text(401, refused.text, { 'WWW-Authenticate': `Basic realm="${refused.realm}"` });
      const base = `${scheme}://127.0.0.1:${server.address().port}`;
      if (req.method === 'POST' && req.url === '/v1/statement') {
        const id = `20261217_000000_${String(next++).padStart(5, '0')}_e2e00`;
        const slug = `y${randomBytes(8).toString('hex')}`;
        const [, columns, data] = answers.find(([p]) => p.test(body)) ?? [null, [varchar('_col0')], []];
        pending.set(id, { slug, columns, data });
        return reply({ id, infoUri: `${base}/ui/query.html?${id}`, nextUri: `${base}/v1/statement/queued/${id}/${slug}/1`, stats: { state: 'QUEUED' } });
      }
      const m = /^\/v1\/statement\/queued\/([^/]+)\/([^/]+)\/1$/.exec(req.url);
      const query = m && pending.get(m[1]);
      if (!query || query.slug !== m[2]) return text(404, 'Query not found');
      if (req.method === 'DELETE') { pending.delete(m[1]); res.writeHead(204); return res.end(); }
      if (req.method !== 'GET') return text(405, 'Method Not Allowed');
      pending.delete(m[1]);
      // Every document names the query's page of information, the last one too.
      return reply({ id: m[1], infoUri: `${base}/ui/query.html?${m[1]}`, columns: query.columns, data: query.data,
        stats: { state: 'FINISHED', elapsedTimeMillis: 12 } });
    });
  };
  const server = certificates ? createTlsServer({ key: certificates.key, cert: certificates.cert }, handler) : createServer(handler);
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    port: server.address().port,
    url: `${scheme}://127.0.0.1:${server.address().port}`,
    ca: certificates?.ca,
    requests,
    statements: () => requests.filter((r) => r.method === 'POST').map((r) => r.body),
    stop: () => new Promise((r) => { server.closeAllConnections?.(); server.close(r); }),
  })));
}
