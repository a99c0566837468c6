// The S3 window as a user meets it on s3rver behind the front that checks every signature, through
// the page host: a console upload shows how far it got and Stop ends it with nothing stored; a
// delete of a prefix says that nothing was deleted and why; a long listing fills as it is
// scrolled, a page of the service's size at a time; and a store that answers 503 SlowDown and
// cuts bodies off still lists and opens every object whole. Screenshots of a running upload in
// both themes go to TESSALUNE_SCREENSHOTS (or a temporary folder named in the output).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openWindow, startHost, until } from './host.mjs';
import { checkedScreenshot } from './picture.mjs';
import { startS3rver } from './servers.mjs';

const shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));
const files = mkdtempSync(join(tmpdir(), 'tessalune-s3-console-'));
const listed = 1200; // objects under "many/": more than a page of 1000

let host;
let slow; // takes request bodies at 2 MB a second
let flaky; // answers each request 503 once and cuts each object's first body in half

before(async () => {
  mkdirSync(shots, { recursive: true });
  [host, slow, flaky] = await Promise.all([startHost({ files: [files], requests: true }), startS3rver(['--upload-rate', '2000000']), startS3rver(['--flaky'])]);
  const body = join(files, 'body');
  writeFileSync(body, 'the old report');
  aws(slow, 's3api', 'put-object', '--bucket', 'files', '--key', 'report.bin', '--body', body);
  for (const key of ['reports/a.csv', 'reports/b.csv']) aws(slow, 's3api', 'put-object', '--bucket', 'files', '--key', key, '--body', body);
  const many = join(files, 'many');
  mkdirSync(many);
  for (let i = 0; i < listed; i++) writeFileSync(join(many, `k${String(i).padStart(5, '0')}`), '');
  aws(slow, 's3', 'cp', '--recursive', '--quiet', many, 's3://files/many/');
  writeFileSync(body, text(20000));
  aws(flaky, 's3api', 'put-object', '--bucket', 'files', '--key', 'notes.txt', '--body', body, '--content-type', 'text/plain');
  rmSync(body);
});
after(async () => {
  await host?.stop(); await slow?.stop(); await flaky?.stop();
  rmSync(files, { recursive: true, force: true });
  console.log(`screenshots in ${shots}`);
});

// A text whose every place differs from its neighbours, so that a body spliced wrongly shows.
function text(length) {
  let out = '';
  for (let i = 0; out.length < length; i++) out += `${i} `;
  return out.slice(0, length);
}

function aws(store, ...args) {
  return execFileSync('/usr/bin/aws', ['--endpoint-url', store.endpoint, ...args], {
    encoding: 'utf8', maxBuffer: 64 << 20,
    env: { ...process.env, AWS_ACCESS_KEY_ID: store.accessKey, AWS_SECRET_ACCESS_KEY: store.secretKey, AWS_DEFAULT_REGION: 'us-east-1',
      AWS_CONFIG_FILE: '/dev/null', AWS_SHARED_CREDENTIALS_FILE: '/dev/null' },
  });
}

function objectText(store, key) {
  const out = join(files, `read-${Date.now()}`);
  aws(store, 's3api', 'get-object', '--bucket', 'files', '--key', key, out);
  const body = readFileSync(out, 'utf8');
  rmSync(out);
  return body;
}

const config = (store) => ({ type: 'S3', options: { access_key: store.accessKey, secret_key: store.secretKey, endpoint: store.endpoint,
  region: 'us-east-1', default_bucket: 'files', list_all_buckets: false, readonly: false } });

const consoleOf = (page) => page.locator('.db-tab-body:not([hidden]) [data-testid="kv-console"]');

async function openConsole(page) {
  await page.getByRole('button', { name: 'More' }).click();
  await page.getByRole('menuitem', { name: 'Console' }).click();
  await consoleOf(page).waitFor();
}

// Sends a line; answers its line element.
async function send(page, line) {
  const c = consoleOf(page);
  const before = await c.getByTestId('console-line').count();
  await c.getByTestId('console-input').fill(line);
  await c.getByTestId('console-input').press('Enter');
  return c.getByTestId('console-line').nth(before);
}

const settled = async (line) => {
  await line.and(line.page().locator(':not([data-state="running"])')).waitFor();
  return { state: await line.getAttribute('data-state'), text: (await line.getByTestId('console-result').innerText()).trim() };
};

test('a console upload shows its progress, and Stop ends it with nothing stored', async () => {
  const file = join(files, 'new-report.bin');
  writeFileSync(file, Buffer.alloc(32 << 20, 0x6e));
  for (const theme of ['light', 'dark']) {
    const { page, context, errors } = await openWindow(host, `Upload ${theme}`, config(slow), { theme });
    await openConsole(page);
    const line = await send(page, `set report.bin from ${file}`);
    const shown = await until(() => line.getByTestId('console-upload').textContent({ timeout: 100 }).catch(() => ''),
      (t) => /^\d+% · [\d.]+ (KB|MB) of 33 MB · [\d.]+ (KB|MB)\/s$/.test(t));
    assert.ok(!shown.startsWith('100%'), shown);
    // The texts fit the store: nothing speaks of a blocking command.
    assert.doesNotMatch(await consoleOf(page).innerText(), /blocking command/);
    await checkedScreenshot(page, { path: join(shots, `s3-upload-${theme}.png`), theme });
    await line.getByTestId('console-stop').click();
    const outcome = await settled(line);
    assert.equal(outcome.state, 'stopped');
    await checkedScreenshot(page, { path: join(shots, `s3-upload-stopped-${theme}.png`), theme });
    assert.match(outcome.text, /^Stopped: the upload of "report\.bin" was ended after [\d.]+ (KB|MB) of 33 MB, so nothing was stored and "report\.bin" is as it was\.$/);
    // The front saw the body end unfinished, so nothing can land later: the object is as it was.
    await until(() => slow.output(), (o) => (o.match(/dropped PUT \/files\/report\.bin/g) ?? []).length === (theme === 'light' ? 1 : 2));
    assert.equal(objectText(slow, 'report.bin'), 'the old report');
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('a delete of a prefix says that nothing was deleted and why, and an object is deleted', async () => {
  const { page, context, errors } = await openWindow(host, 'Delete', config(slow));
  await openConsole(page);
  const prefix = await settled(await send(page, 'delete reports/'));
  assert.equal(prefix.state, 'error');
  assert.equal(prefix.text, 'Error: Nothing was deleted: "reports/" is not an object but the beginning of the names of 2 objects (a prefix is not an object). Delete each object by its full name.');
  const absent = await settled(await send(page, 'delete reports/c.csv'));
  assert.equal(absent.text, 'Error: Nothing was deleted: there is no object "reports/c.csv" in the bucket "files".');
  assert.match(aws(slow, 's3api', 'list-objects-v2', '--bucket', 'files', '--prefix', 'reports/'), /reports\/a\.csv[\s\S]*reports\/b\.csv/);
  const one = await settled(await send(page, 'delete reports/a.csv'));
  assert.deepEqual(one, { state: 'ok', text: 'Done' });
  assert.doesNotMatch(aws(slow, 's3api', 'list-objects-v2', '--bucket', 'files', '--prefix', 'reports/'), /reports\/a\.csv/);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a long listing fills as it is scrolled, a thousand keys a page, with the count so far', async () => {
  const { page, context, errors } = await openWindow(host, 'Listing', config(slow));
  const pages = [];
  page.on('request', (r) => { if (decodeURIComponent(new URL(r.url()).pathname).endsWith('/ipc/kv_keys')) pages.push(r.url()); });
  const list = page.getByTestId('key-list');
  const count = () => page.getByTestId('kv-count').textContent();
  const stored = JSON.parse(aws(slow, 's3api', 'list-objects-v2', '--bucket', 'files')).Contents.length;
  await until(count, (t) => t === '1,000 keys read');
  // Scrolling alone reads on: no button is pressed.
  await until(async () => { await list.evaluate((el) => { el.scrollTop = el.scrollHeight; }); return count(); },
    (t) => t === `${stored.toLocaleString('en-US')} keys read`);
  assert.equal(await list.getAttribute('data-more'), 'false');
  assert.ok(pages.length <= 4, `pages of 1000: ${pages.length} reads`);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a store that answers 503 SlowDown and cuts bodies off still lists and opens objects whole', async () => {
  const { page, context, errors } = await openWindow(host, 'Flaky', config(flaky));
  await page.locator('.kv-row-name', { hasText: 'notes.txt' }).click();
  const detail = page.locator('.db-tab-body:not([hidden]) [data-testid="key-detail"]');
  await until(() => detail.innerText().catch(() => ''), (t) => t.includes(text(20000).slice(-40)));
  const faults = flaky.output();
  assert.match(faults, /faulted GET \/files\?list-type=2[^\n]*: SlowDown/);
  assert.match(faults, /faulted GET \/files\/notes\.txt: SlowDown/);
  assert.match(faults, /faulted GET \/files\/notes\.txt: cut after 10000 of 20000 bytes/);
  assert.deepEqual(errors, []);
  await context.close();
});
