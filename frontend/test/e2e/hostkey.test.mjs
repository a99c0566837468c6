// A PostgreSQL connection through an SSH tunnel whose server's host key changes, as a new user
// meets it in the connection form, on a real sshd and a real PostgreSQL on loopback: the first
// Test records the key and the form shows its fingerprint; after the server gets a new host key
// the Test is refused with the tunnel's own text and the form shows the recorded and the
// presented fingerprints, with the choice to trust the new key or forget the record; a known
// hosts file emptied outside the program counts at once. Screenshots in both themes go to
// TESSALUNE_SCREENSHOTS (or a temporary folder named in the output).
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openPage, setTheme, startHost, until } from './host.mjs';
import { checkedScreenshot } from './picture.mjs';
import { configOf, startPostgres, startSshd } from './servers.mjs';

let host;
let pg;
let sshd;
const shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));

before(async () => {
  mkdirSync(shots, { recursive: true });
  [host, pg, sshd] = await Promise.all([startHost(), startPostgres(), startSshd()]);
});
after(async () => { await host?.stop(); await pg?.stop(); await sshd?.stop(); console.log(`screenshots in ${shots}`); });

function tunnelled(auth) {
  const config = configOf(pg);
  config.options.proxy = { type: 'ssh', options: { host: sshd.host, port: sshd.port, user: sshd.user, auth } };
  return config;
}

// Clicks Test and answers the dialog's title and text once it is dismissed.
async function testAnswer(page) {
  await page.getByRole('button', { name: 'Test', exact: true }).click();
  const dialog = page.getByRole('alertdialog');
  await dialog.waitFor();
  const answer = { title: await dialog.locator('h2').textContent(), text: await dialog.locator('p').textContent() };
  await dialog.getByRole('button', { name: 'OK' }).click();
  await dialog.waitFor({ state: 'detached' });
  return answer;
}

// Answers the confirmation dialog with its primary button, and answers its title.
async function confirmWith(page, button) {
  const dialog = page.getByRole('alertdialog');
  await dialog.waitFor();
  const title = await dialog.locator('h2').textContent();
  await dialog.getByRole('button', { name: button, exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
  return title;
}

const refused = { title: 'Error', text: 'SSH proxy error: Unknown server key' };
const success = 'Connection successful';

test('a changed SSH host key shows both fingerprints and can be trusted or forgotten in the form', async () => {
  const cid = await host.call('create_connection', { name: 'Tunnelled', config: tunnelled({ type: 'key', options: { key: sshd.clientKey, password: null } }) });
  const { page, context, errors } = await openPage(host, { theme: 'light' });
  await page.locator('.list-item', { hasText: 'Tunnelled' }).click();
  await page.getByRole('tab', { name: 'Proxy' }).click();
  const panel = page.getByTestId('host-key');
  // Before the first contact nothing is recorded, and the form says what the first Test does.
  await panel.getByText('No key recorded yet').waitFor();
  // The key's passphrase field says that it is the key's passphrase.
  assert.equal(await page.getByLabel('Password', { exact: true }).getAttribute('placeholder'), "The private key's passphrase, if it has one");

  // First contact: the key is recorded and its fingerprint shown.
  const first = sshd.fingerprint();
  assert.equal((await testAnswer(page)).title, success);
  await until(() => panel.getByTestId('host-key-recorded').locator('code').textContent().catch(() => ''), (t) => t === first);
  assert.equal(await panel.getByTestId('host-key-refused').count(), 0);

  // The server gets a new host key: the Test is refused with the tunnel's text, the form is on
  // the Proxy tab and shows the recorded and the presented key.
  await sshd.newHostKey();
  const second = sshd.fingerprint();
  assert.notEqual(second, first);
  await page.getByRole('tab', { name: 'General' }).click();
  assert.deepEqual(await testAnswer(page), refused);
  await page.getByRole('tab', { name: 'Proxy', selected: true }).waitFor();
  await panel.getByTestId('host-key-refused').waitFor();
  assert.equal(await panel.getByTestId('host-key-recorded').locator('code').textContent(), first);
  assert.equal(await panel.getByTestId('host-key-refused').locator('code').textContent(), second);
  assert.match(await panel.locator('.note').textContent(), /another key/);
  // Brought into view, both fingerprints readable.
  await until(() => panel.getByRole('button', { name: 'Forget Key' }).boundingBox(), (b) => b && b.y + b.height <= 600 - 56);
  for (const theme of ['light', 'dark']) {
    await setTheme(page, theme);
    await checkedScreenshot(page, { path: join(shots, `hostkey-changed-${theme}.png`), theme });
  }
  // Refused again while the record stands, whatever the user typed meanwhile.
  assert.deepEqual(await testAnswer(page), refused);

  // Cancel leaves the record; trusting the new key lets the Test through.
  await panel.getByRole('button', { name: 'Trust New Key' }).click();
  assert.equal(await confirmWith(page, 'Cancel'), 'Trust the new host key?');
  assert.equal(await panel.getByTestId('host-key-recorded').locator('code').textContent(), first);
  await panel.getByRole('button', { name: 'Trust New Key' }).click();
  await confirmWith(page, 'Trust New Key');
  await until(() => panel.getByTestId('host-key-recorded').locator('code').textContent(), (t) => t === second);
  assert.equal(await panel.getByTestId('host-key-refused').count(), 0);
  assert.equal((await testAnswer(page)).title, success);

  // Another new key, then Forget Key: the next Test records the server's key as at first contact.
  await sshd.newHostKey();
  const third = sshd.fingerprint();
  assert.deepEqual(await testAnswer(page), refused);
  await panel.getByTestId('host-key-refused').waitFor();
  await panel.getByRole('button', { name: 'Forget Key' }).click();
  assert.equal(await confirmWith(page, 'Forget Key'), 'Forget the host key?');
  await panel.getByText('No key recorded yet').waitFor();
  assert.equal((await testAnswer(page)).title, success);
  await until(() => panel.getByTestId('host-key-recorded').locator('code').textContent().catch(() => ''), (t) => t === third);

  // The known-hosts file emptied outside the program: the next Test records the new key, with
  // no restart of the program.
  await sshd.newHostKey();
  assert.deepEqual(await testAnswer(page), refused);
  writeFileSync(join(host.dir, 'config', 'app.tessalune.desktop', 'ssh_known_hosts'), '');
  assert.equal((await testAnswer(page)).title, success);
  await until(() => panel.getByTestId('host-key-recorded').locator('code').textContent().catch(() => ''), (t) => t === sshd.fingerprint());

  assert.ok(cid);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a trust of a key other than the one shown is refused by the native side', async () => {
  // The page trusts what it showed; a fingerprint that was never presented changes nothing.
  await assert.rejects(host.call('trust_ssh_host_key', { host: sshd.host, port: sshd.port, fingerprint: 'SHA256:not-the-key' }),
    /the SSH server's key is not the one shown/);
  const state = await host.call('ssh_host_key', { host: sshd.host, port: sshd.port });
  assert.equal(state.recorded.fingerprint, sshd.fingerprint());
  await assert.rejects(host.call('ssh_host_key', { host: sshd.host, port: 70000 }), /invalid SSH port/);
});
