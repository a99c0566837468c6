// Long S3 downloads as a user meets them, through the page host: the detail's download shows
// how far it got and how fast, ends with where the file was saved, and Cancel or closing the
// window ends the transfer at the server and leaves no part file. s3rver answers at once, so a
// scripted store on loopback sends these objects slowly: one with a length, and one whose body
// never ends, and a small one whose detail read takes over a minute. Screenshots of a running transfer in both themes go to TESSALUNE_SCREENSHOTS.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openWindow, startHost, until } from './host.mjs';
import { checkedScreenshot } from './picture.mjs';
import { checkSignature } from './sigv4.mjs';

const shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));
const sizedBytes = 20 * 1024 * 1024;
const piece = Buffer.alloc(256 * 1024, 0x61);
const smallBytes = 400 * 1024;

let host;
let store;
// The folder the save dialog answers in (the host's pages may write below it).
const saves = mkdtempSync(join(tmpdir(), 'e2e-s3-saves-'));

// The store: a listing of two objects, "sized.bin" sent in pieces over about two seconds and
// "endless.bin" whose chunked body goes on until the client lets go. Every request must carry a
// Signature Version 4 authorization that the connection's secret makes (sigv4.mjs); `open`
// counts the object bodies still being sent, `refused` lists the refusals' codes.
function startStore() {
  const state = { open: 0, requests: [], refused: [] };
  const server = createServer((req, res) => {
    state.requests.push(`${req.method} ${req.url}`);
    const refused = checkSignature(req, key);
    if (refused) {
      state.refused.push(refused.code);
      res.writeHead(refused.status, { 'content-type': 'application/xml' });
      res.end(`<Error><Code>${refused.code}</Code><Message>${refused.message}</Message></Error>`);
      return;
    }
    const url = new URL(req.url, 'http://store');
    if (url.pathname === '/b' || url.pathname === '/b/') {
      res.writeHead(200, { 'content-type': 'application/xml' });
      res.end('<ListBucketResult><Contents><Key>endless.bin</Key></Contents><Contents><Key>sized.bin</Key></Contents>' +
        '<Contents><Key>slow-small.bin</Key></Contents></ListBucketResult>');
      return;
    }
    if (url.pathname === '/b/slow-small.bin') {
      // Below the detail's inline limit, so the detail reads its body: 1 KiB every 200 ms.
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(smallBytes) });
      state.open++;
      let sent = 0;
      const timer = setInterval(() => {
        res.write(Buffer.alloc(1024, 0x62));
        sent += 1024;
        if (sent >= smallBytes) { clearInterval(timer); res.end(); }
      }, 200);
      res.on('close', () => { clearInterval(timer); state.open--; });
      return;
    }
    const sized = url.pathname === '/b/sized.bin';
    if (!sized && url.pathname !== '/b/endless.bin') {
      res.writeHead(404, { 'content-type': 'application/xml' });
      res.end('<Error><Code>NoSuchKey</Code><Message>none</Message></Error>');
      return;
    }
    res.writeHead(200, sized ? { 'content-type': 'application/octet-stream', 'content-length': String(sizedBytes) } : { 'content-type': 'application/octet-stream' });
    state.open++;
    let sent = 0;
    const timer = setInterval(() => {
      if (sized && sent >= sizedBytes) { clearInterval(timer); res.end(); return; }
      res.write(piece);
      sent += piece.length;
    }, 25);
    res.on('close', () => { clearInterval(timer); state.open--; });
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok({
    state, endpoint: `http://127.0.0.1:${server.address().port}`,
    stop: () => new Promise((done) => { server.closeAllConnections(); server.close(done); }),
  })));
}

before(async () => {
  mkdirSync(shots, { recursive: true });
  [host, store] = await Promise.all([startHost({ files: [saves], requests: true }), startStore()]);
});
after(async () => { await host?.stop(); await store?.stop(); rmSync(saves, { recursive: true, force: true }); console.log(`screenshots in ${shots}`); });

const key = { accessKey: 'E2EKEY', secretKey: 'e2e-secret' };
const config = (secret = key.secretKey) => ({ type: 'S3', options: { access_key: key.accessKey, secret_key: secret, endpoint: store.endpoint, region: 'us-east-1', default_bucket: 'b', list_all_buckets: false, readonly: false } });

// A window on the store with the key's detail open and the save dialog answering `path`.
async function openDetail(name, key, path, theme = 'light') {
  const w = await openWindow(host, name, config(), { theme });
  await w.page.route((url) => decodeURIComponent(url.pathname).endsWith('/ipc/plugin:dialog|save'), (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(path) }));
  await w.page.locator('.kv-row-name', { hasText: key }).click();
  await w.page.getByTestId('too-large').waitFor();
  return w;
}

const filesIn = (dir) => readdirSync(dir);

test('a download shows its progress and speed, and ends saying where it was saved', async () => {
  const dir = mkdtempSync(join(saves, 'saved-'));
  const target = join(dir, 'sized.bin');
  const { page, context, errors } = await openDetail('Sized', 'sized.bin', target);
  await page.getByTestId('kv-download').click();
  const seen = await until(() => page.getByTestId('kv-transfer').textContent({ timeout: 100 }).catch(() => ''),
    (t) => /^\d+% · [\d.]+ (KB|MB) of 20 MB · [\d.]+ (KB|MB)\/sCancel$/.test(t));
  assert.ok(!seen.startsWith('100%'), seen);
  await until(() => page.getByTestId('kv-download-outcome').textContent({ timeout: 100 }).catch(() => ''), (t) => t === `Saved to ${target}`);
  assert.equal(statSync(target).size, sizedBytes);
  assert.deepEqual(filesIn(dir), ['sized.bin']);
  assert.deepEqual(errors, []);
  await context.close();
  rmSync(dir, { recursive: true, force: true });
});

test('Cancel ends an endless download at the store and removes its part file', async () => {
  const dir = mkdtempSync(join(saves, 'cancel-'));
  const { page, context, errors } = await openDetail('Endless', 'endless.bin', join(dir, 'endless.bin'));
  // The raw reply lists the fields the store sent, not the forty it did not.
  assert.equal(await page.getByTestId('raw-response').textContent(), 'content_type:application/octet-stream');
  await page.getByTestId('kv-download').click();
  // No length: the bytes so far and the speed, without a percentage.
  await until(() => page.getByTestId('kv-transfer').textContent({ timeout: 100 }).catch(() => ''), (t) => /^[\d.]+ MB · [\d.]+ (KB|MB)\/sCancel$/.test(t));
  assert.equal(filesIn(dir).length, 1, 'the part file is being written');
  await checkedScreenshot(page, { path: join(shots, 's3-transfer-light.png'), theme: 'light' });
  await page.getByTestId('kv-cancel-download').click();
  await until(() => page.getByTestId('kv-download-outcome').textContent({ timeout: 100 }).catch(() => ''), (t) => t === 'Download cancelled');
  await until(() => store.state.open, (n) => n === 0);
  assert.deepEqual(filesIn(dir), [], 'no part file is left');
  assert.deepEqual(errors, []);
  await context.close();
  rmSync(dir, { recursive: true, force: true });
});

test('closing the window ends its download and removes the part file', async () => {
  const dir = mkdtempSync(join(saves, 'close-'));
  const w = await openDetail('Closing', 'endless.bin', join(dir, 'endless.bin'), 'dark');
  await w.page.getByTestId('kv-download').click();
  await until(() => w.page.getByTestId('kv-transfer').textContent({ timeout: 100 }).catch(() => ''), (t) => /MB/.test(t));
  await checkedScreenshot(w.page, { path: join(shots, 's3-transfer-dark.png'), theme: 'dark' });
  assert.equal(store.state.open, 1);
  await host.call('plugin:window|close', {}, w.cid);
  await until(() => store.state.open, (n) => n === 0);
  await until(() => filesIn(dir), (files) => files.length === 0);
  await w.context.close();
  rmSync(dir, { recursive: true, force: true });
});

// The detail's read of an object went on after its window had closed: the close lets go of it.
test('closing the window lets go of its detail read at once', async () => {
  const w = await openWindow(host, 'Detail closing', config());
  await w.page.locator('.kv-row-name', { hasText: 'slow-small.bin' }).click();
  await until(() => store.state.open, (n) => n === 1);
  await host.call('plugin:window|close', {}, w.cid);
  await until(() => store.state.open, (n) => n === 0, { timeout: 10000 });
  await w.context.close();
});

test('the store refuses a request signed with another secret under the right key id, and Test shows it', async () => {
  const before = store.state.refused.length;
  await assert.rejects(host.call('test', { config: config('not the secret') }), /SignatureDoesNotMatch/);
  assert.deepEqual(store.state.refused.slice(before), ['SignatureDoesNotMatch']);
  assert.equal(await host.call('test', { config: config() }), null);
});
