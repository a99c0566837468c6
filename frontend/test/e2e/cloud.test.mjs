// What BigQuery and R2 SQL do beyond what every kind does (the form's Test, the window's
// catalogue and a query are in perkind.test.mjs), through the page host against the scripted
// services on loopback: a BigQuery form without a key file says that one is needed, and a write
// on a read-only kind is refused before anything is sent.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { keyText, startServices } from './cloudfakes.mjs';
import { newForm, openPage, startHost, testAnswer, until } from './host.mjs';
import { checkedScreenshot } from './picture.mjs';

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

  test('Stop on BigQuery cancels the running job on the service by the id the client chose, in both themes', async () => {
    const dir = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));
    mkdirSync(dir, { recursive: true });
    const config = { type: 'BigQuery', options: { project_id: null, dataset: 'sales',
      auth: { type: 'jsonkey', options: { content: keyText(services.origin) } }, readonly: false } };
    const connection = { cid: await host.call('create_connection', { name: 'BigQuery stop', config }), name: 'BigQuery stop', config };
    for (const theme of ['light', 'dark']) {
      await host.call('new_database_window', { connection, closeConnectionsWindow: false, reopenIfExists: true });
      const { page, context, errors } = await openPage(host, { theme, page: 'database', label: connection.cid });
      await page.setViewportSize({ width: 1200, height: 760 });
      await page.locator('.db-badge[data-state="connected"]').waitFor();
      await page.locator('section[aria-label="Query"]').getByRole('button', { name: 'New Query' }).click();
      await page.locator('.query-tab .cm-content').click();
      const from = services.requests.length;
      await page.keyboard.type('SELECT forever();');
      await page.keyboard.press('Control+Enter');
      await page.locator('.result-note', { hasText: 'Running' }).waitFor();
      // The job is inserted under the client's own id and waited for with the service's long poll.
      const insert = await until(() => services.requests.slice(from).find((r) => r.method === 'POST' && r.url.endsWith('/jobs')
        && JSON.parse(r.body).configuration.query.query === 'SELECT forever();'), (r) => r !== undefined);
      const jobId = JSON.parse(insert.body).jobReference.jobId;
      assert.match(jobId, /^tessalune_/);
      await until(() => services.requests.slice(from).filter((r) => r.url.includes(`/queries/${jobId}?`)).length, (n) => n > 0);
      await page.getByRole('button', { name: 'Stop' }).click();
      await page.locator('.result-note', { hasText: 'Stopped; the server cancelled the statement' }).waitFor({ timeout: 10000 });
      assert.ok(services.requests.some((r) => r.method === 'POST' && r.url === `/bigquery/v2/projects/e2e-project/jobs/${jobId}/cancel?location=US`),
        'the job was cancelled on the service');
      await checkedScreenshot(page, { path: join(dir, `stopped-bigquery-${theme}.png`), theme });
      assert.deepEqual(errors, []);
      await context.close();
    }
    console.log(`screenshots in ${dir}`);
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
