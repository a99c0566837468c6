// What BigQuery and R2 SQL do beyond what every kind does (the form's Test, the window's
// catalogue and a query are in perkind.test.mjs), through the page host against the scripted
// services on loopback: a BigQuery form without a key file says that one is needed, and a write
// on a read-only kind is refused before anything is sent.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startServices } from './cloudfakes.mjs';
import { newForm, startHost, testAnswer } from './host.mjs';

let host;
let services;
before(async () => {
  services = await startServices();
  host = await startHost({ env: {
    TESSALUNE_BIGQUERY_ORIGIN: services.origin,
    TESSALUNE_R2SQL_ORIGIN: services.origin,
    TESSALUNE_CLOUDFLARE_API_ORIGIN: services.origin,
  } });
});
after(async () => { await host?.stop(); await services?.stop(); });

describe('cloud SQL services', () => {
  test('Test on a BigQuery form without a key file says that one is needed', async () => {
    const { page, context } = await newForm(host, 'BigQuery');
    assert.deepEqual(await testAnswer(page), { title: 'Error', text: 'JSON Key file is required for authentication' });
    await context.close();
  });

  test('writes on a read-only kind are refused before anything is sent', async () => {
    const config = { type: 'R2 SQL', options: { account_id: 'e2e-account', bucket_name: 'e2e-bucket', api_token: 'r2-secret', readonly: false } };
    const cid = await host.call('create_connection', { name: 'R2 writes', config });
    await host.call('new_database_window', { connection: { cid, name: 'R2 writes', config }, closeConnectionsWindow: false, reopenIfExists: false });
    await host.call('connect', { config }, cid);
    const before = services.requests.length;
    await assert.rejects(host.call('sql_execute', { sql: 'DELETE FROM default.events' }, cid), /R2 SQL is read-only\./);
    assert.equal(services.requests.length, before);
  });
});
