// Our client's answer to a statement as a page reads it: the connection opened for a database
// window of the page host, the statement run through the host's own command (sql_query), and
// its byte answer read with the pages' own reader (src/runtime, bundled for node here), so a
// test can set it beside what a vendor's library read from the same server.
import { buildSync } from 'esbuild';
import { fileURLToPath } from 'node:url';

const runtime = fileURLToPath(new URL('../../src/runtime', import.meta.url));
const bundled = buildSync({
  stdin: { contents: "export { answerValue, readAnswer } from './blocks';", resolveDir: runtime, loader: 'ts' },
  bundle: true, format: 'esm', platform: 'node', write: false, logLevel: 'silent',
});
const reader = await import(`data:text/javascript;base64,${Buffer.from(bundled.outputFiles[0].text).toString('base64')}`);

let opened = 0;
// The columns' names and the rows' values (NULL as null) of `sql` on a new connection of `config`.
export async function ourResult(host, config, sql) {
  const name = `vendor comparison ${++opened}`;
  const cid = await host.call('create_connection', { name, config });
  await host.call('new_database_window', { connection: { cid, name, config }, closeConnectionsWindow: false, reopenIfExists: false });
  await host.call('connect', { config }, cid);
  const r = await fetch(`${host.url}ipc/sql_query`, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Window-Label': cid },
    body: JSON.stringify({ sql }) });
  if (!r.ok) throw new Error(`sql_query: ${r.status} ${await r.text()}`);
  const answer = reader.answerValue(reader.readAnswer(new Uint8Array(await r.arrayBuffer())));
  const rows = Array.isArray(answer.rows) ? answer.rows : answer.rows.toValues();
  return { columns: answer.columns.map((c) => c.name), rows };
}
