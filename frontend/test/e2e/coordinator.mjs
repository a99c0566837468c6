// A scripted Trino / Presto coordinator on loopback, for the page tests (no Trino server can
// run here): it queues each statement and answers its columns and rows on a second page, the
// way a coordinator pages a result, and records every request with its protocol headers.
import { createServer } from 'node:http';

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
export function startCoordinator() {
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
