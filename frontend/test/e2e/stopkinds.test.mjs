// Stop in the query tab for kinds whose statement runs on: a DuckDB file (the real engine) whose
// long CREATE TABLE … AS is interrupted and leaves no table, and a Trino coordinator and a
// ClickHouse server (scripted: neither runs here) that keep a statement running until it is
// cancelled. Each time the note
// says no more than happened, the server side saw the cancel, and the tab runs the next
// statement at once.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openWindow, startHost, until } from './host.mjs';

let host;
const files = mkdtempSync(join(tmpdir(), 'tessalune-stopkinds-'));
before(async () => { host = await startHost(); });
after(async () => { await host?.stop(); rmSync(files, { recursive: true, force: true }); });

async function run(page, sql) {
  await page.locator('.query-tab .cm-content').click();
  await page.keyboard.press('Control+a');
  await page.keyboard.type(sql);
  await page.keyboard.press('Escape'); // the completion list the last word opened
  await page.keyboard.press('Control+Enter');
}

async function newQuery(page) {
  await page.locator('section[aria-label="Query"]').getByRole('button', { name: 'New Query' }).click();
  await page.locator('.query-tab .cm-content').waitFor();
}

test('Stop interrupts a DuckDB statement: its table is never made, and the tab goes on', async () => {
  const config = { type: 'DuckDB', options: { path: join(files, 'stop.duckdb'), readonly: false, initial: null } };
  const { page, context, errors } = await openWindow(host, 'DuckDB stop', config);
  await newQuery(page);
  await run(page, 'CREATE TABLE big AS SELECT a.range AS x, md5(b.range::VARCHAR) AS y FROM range(100000) a, range(100000) b');
  await page.locator('.result-note', { hasText: 'Running' }).waitFor();
  await page.getByRole('button', { name: 'Stop' }).click();
  await page.locator('.result-note', { hasText: 'Stopped; the server cancelled the statement' }).waitFor({ timeout: 20000 });
  await run(page, "SELECT count(*) AS n FROM information_schema.tables WHERE table_name = 'big'");
  await page.locator('.grid-footer', { hasText: '1 row' }).waitFor({ timeout: 20000 });
  const download = page.waitForEvent('download');
  await page.locator('.query-tab').getByRole('button', { name: 'Export', exact: true }).click();
  await page.locator('.export-popover').getByRole('button', { name: 'Export', exact: true }).click();
  assert.equal(readFileSync(await (await download).path(), 'utf8'), 'n\n0', 'the interrupted CREATE TABLE made no table');
  assert.deepEqual(errors, []);
  await context.close();
});

// A coordinator that keeps every statement on lineitem running, a page at a time as a coordinator long-polls
// (its elapsed time growing), until the client deletes it; a page of a deleted query is gone.
function startHoldingCoordinator() {
  const queries = new Map(); // id -> { pages, deleted }
  const deletes = [];
  let next = 1;
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      const base = `http://127.0.0.1:${server.address().port}`;
      const reply = (doc) => { res.writeHead(200, { 'Content-Type': 'application/json' }); res.end(JSON.stringify(doc)); };
      if (req.headers['x-trino-user'] !== 'ada') { res.writeHead(401); return res.end('Unauthorized'); }
      if (req.method === 'POST' && req.url === '/v1/statement') {
        // The window's own reads of the catalogue finish at once, with nothing in them.
        if (!/lineitem/.test(body)) {
          return reply({ id: `20261219_000000_00000_read0`, infoUri: `${base}/ui/query.html`, columns: [{ name: '_col0', type: 'varchar' }], data: [],
            stats: { state: 'FINISHED', elapsedTimeMillis: 1 } });
        }
        const id = `20261219_000000_${String(next++).padStart(5, '0')}_hold0`;
        queries.set(id, { pages: 0, deleted: false });
        return reply({ id, infoUri: `${base}/ui/query.html?${id}`, nextUri: `${base}/v1/statement/executing/${id}/1`, stats: { state: 'QUEUED', elapsedTimeMillis: 0 } });
      }
      const m = /^\/v1\/statement\/executing\/([^/]+)\/(\d+)$/.exec(req.url);
      const q = m && queries.get(m[1]);
      if (!q || q.deleted) { res.writeHead(404); return res.end('Query not found'); }
      if (req.method === 'DELETE') { q.deleted = true; deletes.push(m[1]); res.writeHead(204); return res.end(); }
      q.pages += 1;
      setTimeout(() => reply({ id: m[1], infoUri: `${base}/ui/query.html?${m[1]}`, nextUri: `${base}/v1/statement/executing/${m[1]}/${q.pages + 1}`,
        stats: { state: 'RUNNING', elapsedTimeMillis: q.pages * 200 } }), 200);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    port: server.address().port, queries, deletes,
    stop: () => new Promise((r) => { server.closeAllConnections?.(); server.close(r); }),
  })));
}

test('Stop deletes a running Trino statement on the coordinator and says so', async () => {
  const coordinator = await startHoldingCoordinator();
  try {
    const config = { type: 'Trino', options: { protocol: 'http', host: '127.0.0.1', port: coordinator.port, user: 'ada', auth: { type: 'none' },
      catalog: 'tpch', schema: 'tiny', allow_invalid_certs: false, readonly: false, proxy: null } };
    const { page, context, errors } = await openWindow(host, 'Trino stop', config, { connected: false });
    await newQuery(page);
    const before = coordinator.queries.size;
    await run(page, 'SELECT count(*) FROM lineitem');
    await page.locator('.result-note', { hasText: 'Running' }).waitFor();
    // The statement is under way on the coordinator before Stop is pressed.
    await until(() => [...coordinator.queries.values()].slice(before).some((q) => q.pages > 1));
    await page.getByRole('button', { name: 'Stop' }).click();
    // The note first says the cancel is asked for; the check is on the word that follows it.
    await page.locator('.result-note', { hasText: /^Stopped(?!; asking)/ }).waitFor({ timeout: 20000 });
    const note = await page.locator('.result-note').first().textContent();
    const ids = [...coordinator.queries.keys()].slice(before);
    assert.deepEqual(coordinator.deletes.filter((id) => ids.includes(id)), ids.slice(-1), 'the running statement was deleted on the coordinator');
    assert.match(note, /Stopped; the server cancelled the statement/);
    await run(page, 'SELECT 1');
    await page.locator('.grid-footer', { hasText: '0 rows' }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await coordinator.stop();
  }
});

// A ClickHouse HTTP interface that holds every statement on `hits` open until a KILL QUERY names
// its query_id, then ends it with the exception the server writes for a cancelled query; the
// catalogue's reads get empty results. It takes the one password, as the server checks it.
// With `finishFirst` the statement has just finished when the kill arrives: its rows go out and
// the kill finds nothing to kill, as the server's empty answer says.
function startHoldingClickHouse({ finishFirst = false } = {}) {
  const held = new Map(); // query_id -> the held reply
  const kills = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      const url = new URL(req.url, 'http://127.0.0.1');
      if (req.headers['x-clickhouse-key'] !== 'e2e-secret') {
        res.writeHead(403, { 'Content-Type': 'text/plain; charset=UTF-8', 'X-ClickHouse-Exception-Code': '516' });
        return res.end('Code: 516. DB::Exception: default: Authentication failed: password is incorrect, or there is no user with such name. (AUTHENTICATION_FAILED)\n');
      }
      const kill = /^KILL QUERY WHERE query_id = '([^']*)'$/.exec(body);
      if (kill) {
        kills.push(kill[1]);
        let reply = held.get(kill[1]);
        held.delete(kill[1]);
        if (reply && finishFirst) {
          reply.writeHead(200, { 'Content-Type': 'application/json; charset=UTF-8', 'X-ClickHouse-Summary': '{"read_rows":"1","elapsed_ns":"1000"}' });
          reply.end(JSON.stringify({ meta: [{ name: 'count()', type: 'UInt64' }], data: [['42']], rows: 1, statistics: {} }));
          reply = null;
        }
        reply?.writeHead(500, { 'Content-Type': 'text/plain; charset=UTF-8', 'X-ClickHouse-Exception-Code': '394' });
        reply?.end('Code: 394. DB::Exception: Query was cancelled. (QUERY_WAS_CANCELLED)\n');
        res.writeHead(200, { 'Content-Type': 'text/tab-separated-values; charset=UTF-8' });
        return res.end(reply ? `waiting\t${kill[1]}\tdefault\t${body}\n` : '');
      }
      if (/FROM hits/.test(body)) { held.set(url.searchParams.get('query_id'), res); return; }
      res.writeHead(200, { 'Content-Type': 'application/json; charset=UTF-8', 'X-ClickHouse-Summary': '{"read_rows":"0","elapsed_ns":"1000"}' });
      res.end(JSON.stringify({ meta: [{ name: 'x', type: 'String' }], data: [], rows: 0, statistics: {} }));
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    port: server.address().port, held, kills,
    stop: () => new Promise((r) => { server.closeAllConnections?.(); server.close(r); }),
  })));
}

test('Stop kills a running ClickHouse statement by its query id and says so', async () => {
  await stopOnClickHouse(false);
});

// Stop said "the server cancelled the statement" whatever the kill found.
test('Stop on a ClickHouse statement that finished as the kill arrived says it finished', async () => {
  await stopOnClickHouse(true);
});

async function stopOnClickHouse(finishFirst) {
  const clickhouse = await startHoldingClickHouse({ finishFirst });
  try {
    const config = { type: 'ClickHouse', options: { protocol: 'http', host: '127.0.0.1', port: clickhouse.port, user: '', password: 'e2e-secret',
      database: 'shop', readonly: false, proxy: null } };
    const { page, context, errors } = await openWindow(host, 'ClickHouse stop', config, { connected: false });
    await newQuery(page);
    await run(page, 'SELECT count() FROM hits');
    await page.locator('.result-note', { hasText: 'Running' }).waitFor();
    const id = await until(() => [...clickhouse.held.keys()][0]);
    assert.ok(id, 'the statement carries a query id');
    await page.getByRole('button', { name: 'Stop' }).click();
    // The note first says the cancel is asked for; the check is on the word that follows it.
    await page.locator('.result-note', { hasText: /^Stopped(?!; asking)/ }).waitFor({ timeout: 20000 });
    assert.deepEqual(clickhouse.kills, [id], 'the running statement was killed by its id');
    assert.equal(await page.locator('.result-note').first().textContent(),
      finishFirst ? 'Stopped; the statement finished on the server before the cancel arrived' : 'Stopped; the server cancelled the statement');
    await run(page, 'SELECT 1');
    await page.locator('.grid-footer', { hasText: '0 rows' }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await clickhouse.stop();
  }
}
