// The settings window's update check as a user meets it, against a release server on loopback
// (HTTPS with a test authority the host is told to trust, as a private update server is): a
// newer release is offered with its version, Install Now downloads the package, checks its
// signature with the update key and writes it over the program's file, and Restart asks the
// shell to restart. A package signed with another key is refused and nothing is written; a
// server with nothing newer is "up to date".
import assert from 'node:assert/strict';
import { generateKeyPairSync, randomBytes, sign } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startHost, until } from './host.mjs';
import { makeTlsFiles } from './servers.mjs';

// The signing side of the update key: a minisign key pair and the texts it makes (the format's
// legacy form, Ed25519 over the whole package).
function signer() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const id = randomBytes(8);
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  const publicText = `untrusted comment: minisign public key\n${Buffer.concat([Buffer.from('Ed'), id, raw]).toString('base64')}\n`;
  const signatureText = (data, trusted = 'timestamp:1 file:tessalune') => {
    const sig = sign(null, data, privateKey);
    const global = sign(null, Buffer.concat([sig, Buffer.from(trusted)]), privateKey);
    return `untrusted comment: signature\n${Buffer.concat([Buffer.from('Ed'), id, sig]).toString('base64')}\ntrusted comment: ${trusted}\n${global.toString('base64')}\n`;
  };
  return { publicText, signatureText };
}

const dir = mkdtempSync(join(tmpdir(), 'tessalune-updates-'));
const program = join(dir, 'tessalune'); // the file an update installs over
const key = signer();
const stranger = signer();
const pkg = Buffer.concat([Buffer.from('\x7fELF', 'latin1'), randomBytes(200000)]); // the new program
let release = null; // what the server offers: null answers 204
let server;
let host;
const manifestRequests = [];

before(async () => {
  const tls = makeTlsFiles();
  writeFileSync(join(dir, 'ca.pem'), tls.ca);
  writeFileSync(program, 'the running program');
  server = createServer({ cert: tls.serverCert, key: tls.serverKey }, (req, res) => {
    if (req.url.startsWith('/release/')) {
      manifestRequests.push(req.url);
      if (!release) { res.writeHead(204); return res.end(); }
      res.writeHead(200, { 'Content-Type': 'application/json' });
      return res.end(JSON.stringify({ version: release.version, notes: 'Faster start', pub_date: '2026-12-18T00:00:00Z',
        url: `https://127.0.0.1:${server.address().port}/files/tessalune-${release.version}`,
        signature: Buffer.from(release.signature).toString('base64') }));
    }
    if (req.url.startsWith('/files/')) { res.writeHead(200, { 'Content-Type': 'application/octet-stream' }); return res.end(pkg); }
    res.writeHead(404);
    res.end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  host = await startHost({
    requests: true, args: ['--update-install', program],
    env: { TESSALUNE_UPDATE_ORIGIN: `https://127.0.0.1:${server.address().port}`,
      TESSALUNE_UPDATE_PUBKEY: Buffer.from(key.publicText).toString('base64'), TESSALUNE_UPDATE_CA_FILE: join(dir, 'ca.pem') },
  });
});
after(async () => {
  await host?.stop();
  await new Promise((r) => { if (!server) return r(); server.closeAllConnections?.(); server.close(r); });
  rmSync(dir, { recursive: true, force: true });
});

// The settings window on its General tab; `restarts` records each restart the page asks the
// shell for (the page host has no process of its own to restart).
async function openGeneral() {
  const context = await host.browser.newContext({ viewport: { width: 900, height: 640 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  const restarts = [];
  await page.route((url) => decodeURIComponent(url.pathname).endsWith('/ipc/plugin:process|restart'), async (route) => {
    restarts.push(route.request().url());
    await route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
  });
  await page.goto(`${host.url}settings.html?label=settings`);
  await page.locator('main[data-tab="general"]').waitFor();
  return { context, page, errors, restarts };
}

// First: once an update is installed the window offers the restart instead of a check.
test('with nothing newer on the server the check says the program is up to date', async () => {
  release = null;
  const w = await openGeneral();
  await w.page.getByText('Tessalune is up to date!').waitFor();
  assert.equal(manifestRequests.length, 1);
  assert.deepEqual(w.errors, []);
  await w.context.close();
});

test('a newer release is offered, its signed package installed over the program, and Restart asks for the restart', async () => {
  // A package signed with another key: offered, but refused at install, and nothing written.
  release = { version: '99.0.0', signature: stranger.signatureText(pkg) };
  let w = await openGeneral();
  await w.page.getByRole('button', { name: 'Install Now' }).click();
  await w.page.locator('.set-error').waitFor();
  assert.equal(await w.page.locator('.set-error').textContent(), 'the update was signed with another key');
  assert.equal(readFileSync(program, 'utf8'), 'the running program', 'a package that fails its check is not installed');
  assert.deepEqual(w.restarts, []);
  await w.context.close();

  release = { version: '99.0.0', signature: key.signatureText(pkg) };
  w = await openGeneral();
  const { page } = w;
  const install = page.getByRole('button', { name: 'Install Now' });
  await install.waitFor();
  assert.match(manifestRequests.at(-1), /^\/release\/linux\/[a-z0-9_]+\/\d+\.\d+\.\d+/);
  await install.click();
  // Installed: the shell asks to restart now.
  const dialog = page.getByRole('alertdialog');
  await dialog.getByRole('heading', { name: 'New version(99.0.0) installed!' }).waitFor({ timeout: 30000 });
  assert.ok(readFileSync(program).equals(pkg), 'the program file is the signed package');
  await dialog.getByRole('button', { name: 'Restart', exact: true }).click();
  await until(() => w.restarts.length, (n) => n === 1);
  assert.equal(await host.call('get_wait_app_restart', {}), true, 'a settings window opened later offers the restart too');
  assert.deepEqual(w.errors, []);
  await w.context.close();
});
