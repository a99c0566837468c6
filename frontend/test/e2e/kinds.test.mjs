// Kinds a user can pick in the connection list beyond PostgreSQL, MariaDB and SQLite, tried
// with the form's Test through the page host: a QuestDB (a scripted server speaking QuestDB's
// side of the PostgreSQL protocol) answers with its version, a wrong password with the server's
// refusal; a Workers KV connection (a scripted REST API on loopback, which the host reaches
// through its API origin setting) lists its namespaces and a few keys, a wrong token shows the
// service's refusal; an S3 connection tests against s3rver.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startWorkersKv } from './cloudfakes.mjs';
import { fill, newForm, openWindow, startHost, testAnswer, until } from './host.mjs';
import { questdbVersion, startQuestDb } from './questdb.mjs';
import { startS3rver } from './servers.mjs';

let host;
let quest;
let kv;
let s3;
before(async () => {
  kv = await startWorkersKv();
  [host, quest, s3] = await Promise.all([
    startHost({ env: { TESSALUNE_CLOUDFLARE_API_ORIGIN: kv.origin }, requests: true }), startQuestDb(), startS3rver(),
  ]);
});
after(async () => { await host?.stop(); await quest?.stop(); await kv?.stop(); await s3?.stop(); });

describe('the S3 console', () => {
  // "Insert file path" put a path with blanks in single quotes, which the console then refused
  // with "Wrong argument length".
  test('a path with blanks inserted from the file dialog is one word the console takes', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'e2e s3 path '));
    const file = join(dir, 'my notes.txt');
    writeFileSync(file, 'from a file with blanks');
    const config = { type: 'S3', options: { access_key: s3.accessKey, secret_key: s3.secretKey, endpoint: s3.endpoint, region: 'us-east-1', default_bucket: 'files', list_all_buckets: false, readonly: false } };
    const { page, context, errors } = await openWindow(host, 'S3 console', config);
    await page.route((url) => decodeURIComponent(url.pathname).endsWith('/ipc/plugin:dialog|open'), (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(file) }));
    await page.getByRole('button', { name: 'More' }).click();
    await page.getByRole('menuitem', { name: 'Console' }).click();
    const input = page.getByTestId('console-input');
    await input.fill('set spaced.txt from');
    await page.getByRole('button', { name: 'Insert file path' }).click();
    await until(() => input.inputValue(), (v) => v === `set spaced.txt from "${file}"`);
    await input.press('Enter');
    const line = page.getByTestId('console-line').first();
    await line.and(page.locator(':not([data-state="running"])')).waitFor();
    assert.equal(await line.getAttribute('data-state'), 'ok', await line.innerText());
    await input.fill('get spaced.txt');
    await input.press('Enter');
    const got = page.getByTestId('console-line').nth(1);
    await got.and(page.locator(':not([data-state="running"])')).waitFor();
    assert.match(await got.innerText(), /from a file with blanks/);
    assert.deepEqual(errors, []);
    await context.close();
    rmSync(dir, { recursive: true, force: true });
  });
});

describe('connection kinds', () => {
  test('a QuestDB connection tests with the server version, and a wrong password shows the refusal', async () => {
    const { page, context, errors } = await newForm(host, 'QuestDB');
    await fill(page, 'Host', quest.host);
    await fill(page, 'Port', String(quest.port));
    await fill(page, 'User', quest.user);
    await fill(page, 'Password', quest.password);
    assert.deepEqual(await testAnswer(page), { title: 'Connection successful', text: questdbVersion });
    // What QuestDB was sent: an empty database name, the application's name, the password.
    const session = quest.sessions.at(-1);
    assert.equal(session.parameters.user, quest.user);
    assert.equal(session.parameters.database, '');
    assert.equal(session.parameters.application_name, 'Tessalune');
    assert.equal(session.password, quest.password);
    assert.deepEqual(session.queries, ['SELECT version();']);

    await fill(page, 'Password', 'not the password');
    const refused = await testAnswer(page);
    assert.equal(refused.title, 'Error');
    assert.match(refused.text, /invalid username\/password/);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a Workers KV connection tests by listing namespaces and keys, and a wrong token shows the refusal', async () => {
    const { page, context, errors } = await newForm(host, 'Cloudflare Workers KV');
    await fill(page, 'Account ID', 'e2e-account');
    await fill(page, 'API Token', 'kv-secret');
    await fill(page, 'Default namespace', 'main');
    assert.deepEqual(await testAnswer(page), { title: 'Success', text: 'Connection successful' });
    // The default namespace is listed first, so its keys are the probe.
    assert.deepEqual(kv.requests.slice(-2).map((r) => `${r.method} ${r.url}`), [
      'GET /client/v4/accounts/e2e-account/storage/kv/namespaces?order=title&page=1&per_page=100',
      'GET /client/v4/accounts/e2e-account/storage/kv/namespaces/ns-main/keys?limit=10',
    ]);
    await fill(page, 'API Token', 'wrong');
    assert.deepEqual(await testAnswer(page),
      { title: 'Authentication failed', text: 'HTTP Status: 401 Unauthorized, Code: 10000, Message: Authentication error' });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('an S3 connection tests against the store, and a missing bucket shows the store\'s refusal', async () => {
    const { page, context, errors } = await newForm(host, 'S3');
    await fill(page, 'Access key', s3.accessKey);
    await fill(page, 'Secret key', s3.secretKey);
    await fill(page, 'Endpoint', s3.endpoint);
    // The form's defaults name no bucket and list none: the test says what to set, not what the
    // endpoint's root answered.
    assert.deepEqual(await testAnswer(page),
      { title: 'Error', text: 'No bucket to open: set the default bucket, or turn on "List all buckets"' });
    await fill(page, 'Default bucket', 'files');
    assert.deepEqual(await testAnswer(page), { title: 'Success', text: 'Connection successful' });
    await fill(page, 'Default bucket', 'no-such-bucket');
    const refused = await testAnswer(page);
    assert.equal(refused.title, 'Error');
    assert.match(refused.text, /^Status: 404, Source: ServiceError \{ code: "NoSuchBucket"/);
    assert.doesNotMatch(refused.text, /S3RVER/, 'no key in the text');
    assert.deepEqual(errors, []);
    await context.close();
  });
});
