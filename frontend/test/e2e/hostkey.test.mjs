// A PostgreSQL connection through an SSH tunnel whose server's host key changes, as a new user
// meets it in the connection form, on a real sshd and a real PostgreSQL on loopback: the first
// Test shows the server's fingerprint and asks before any login, and only a key the user trusted
// is recorded; the database window asks the same at its first connect; after the server gets a new host key
// the Test is refused with the tunnel's own text and the form shows the recorded and the
// presented fingerprints, with the choice to trust the new key or forget the record; a known
// hosts file emptied outside the program counts at once. Screenshots in both themes go to
// TESSALUNE_SCREENSHOTS (or a temporary folder named in the output).
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openPage, openWindow, setTheme, startHost, until } from './host.mjs';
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

// Clicks Test at a first contact: the question names the server and the key it presented;
// answered with `button`, it answers the question's text.
async function firstContact(page, button) {
  await page.getByRole('button', { name: 'Test', exact: true }).click();
  const dialog = page.getByRole('alertdialog');
  await dialog.filter({ hasText: "Trust this SSH server's host key?" }).waitFor();
  const text = await dialog.locator('p').textContent();
  await dialog.getByRole('button', { name: button, exact: true }).click();
  await dialog.filter({ hasText: "Trust this SSH server's host key?" }).waitFor({ state: 'detached' });
  return text;
}

test('a changed SSH host key shows both fingerprints and can be trusted or forgotten in the form', async () => {
  const cid = await host.call('create_connection', { name: 'Tunnelled', config: tunnelled({ type: 'key', options: { key: sshd.clientKey, password: null } }) });
  const { page, context, errors } = await openPage(host, { theme: 'light' });
  await page.locator('.list-item', { hasText: 'Tunnelled' }).click();
  await page.getByRole('tab', { name: 'Proxy' }).click();
  const panel = page.getByTestId('host-key');
  // Before the first contact nothing is recorded, and the form says what the first Test does.
  await panel.getByText('No key trusted yet').waitFor();
  // The key's passphrase field says that it is the key's passphrase.
  assert.equal(await page.getByLabel('Password', { exact: true }).getAttribute('placeholder'), "The private key's passphrase, if it has one");

  // Once recorded unseen at the first Test. Now the fingerprint is shown, as ssh-keygen prints
  // it, before any login; Cancel records nothing and leaves the key in the Proxy tab.
  const first = sshd.fingerprint();
  const asked = await firstContact(page, 'Cancel');
  assert.ok(asked.includes(`${sshd.host}:${sshd.port} presents the ssh-ed25519 key ${first}`), asked);
  await page.getByRole('tab', { name: 'Proxy', selected: true }).waitFor();
  await until(() => panel.getByTestId('host-key-refused').locator('code').textContent().catch(() => ''), (t) => t === first);
  assert.equal(await panel.getByTestId('host-key-recorded').count(), 0);
  assert.match(await panel.locator('.note').textContent(), /met for the first time/);
  assert.deepEqual(await host.call('ssh_host_key', { host: sshd.host, port: sshd.port }),
    { recorded: null, refused: { algorithm: 'ssh-ed25519', fingerprint: first } });
  for (const theme of ['light', 'dark']) {
    await setTheme(page, theme);
    await checkedScreenshot(page, { path: join(shots, `hostkey-first-${theme}.png`), theme });
  }
  await setTheme(page, 'light');
  // Trusted, the Test goes on at once and logs in.
  await page.getByRole('tab', { name: 'General' }).click();
  await firstContact(page, 'Trust and Connect');
  const dialog = page.getByRole('alertdialog');
  await dialog.filter({ hasText: success }).waitFor();
  await dialog.getByRole('button', { name: 'OK' }).click();
  await page.getByRole('tab', { name: 'Proxy' }).click();
  await until(() => panel.getByTestId('host-key-recorded').locator('code').textContent().catch(() => ''), (t) => t === first);
  assert.equal(await panel.getByTestId('host-key-refused').count(), 0);
  assert.equal((await testAnswer(page)).title, success, 'asked once: the trusted key is accepted');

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

  // Another new key, then Forget Key: the next Test asks about the server's key as at first contact.
  await sshd.newHostKey();
  const third = sshd.fingerprint();
  assert.deepEqual(await testAnswer(page), refused);
  await panel.getByTestId('host-key-refused').waitFor();
  await panel.getByRole('button', { name: 'Forget Key' }).click();
  assert.equal(await confirmWith(page, 'Forget Key'), 'Forget the host key?');
  await panel.getByText('No key trusted yet').waitFor();
  assert.ok((await firstContact(page, 'Trust and Connect')).includes(third));
  await page.getByRole('alertdialog').filter({ hasText: success }).getByRole('button', { name: 'OK' }).click();
  await until(() => panel.getByTestId('host-key-recorded').locator('code').textContent().catch(() => ''), (t) => t === third);

  // The known-hosts file emptied outside the program: the next Test asks about the new key, with
  // no restart of the program.
  await sshd.newHostKey();
  assert.deepEqual(await testAnswer(page), refused);
  writeFileSync(join(host.dir, 'config', 'app.tessalune.desktop', 'ssh_known_hosts'), '');
  assert.ok((await firstContact(page, 'Trust and Connect')).includes(sshd.fingerprint()));
  await page.getByRole('alertdialog').filter({ hasText: success }).getByRole('button', { name: 'OK' }).click();
  await until(() => panel.getByTestId('host-key-recorded').locator('code').textContent().catch(() => ''), (t) => t === sshd.fingerprint());

  assert.ok(cid);
  assert.deepEqual(errors, []);
  await context.close();
});

// The database window opened before any Test: its first connect is refused before the login,
// the key is shown and asked about once, and trusted it connects.
test('a database window asks about a server met for the first time, once, and connects once trusted', async () => {
  writeFileSync(join(host.dir, 'config', 'app.tessalune.desktop', 'ssh_known_hosts'), '');
  const config = tunnelled({ type: 'key', options: { key: sshd.clientKey, password: null } });
  const { page, context, errors } = await openWindow(host, 'First contact', config, { theme: 'dark', connected: false });
  const dialog = page.getByRole('alertdialog');
  await dialog.filter({ hasText: "Trust this SSH server's host key?" }).waitFor();
  assert.ok((await dialog.locator('p').textContent()).includes(sshd.fingerprint()));
  await page.screenshot({ path: join(shots, 'hostkey-window-first-dark.png') }); // the dialog's overlay dims the theme's colours
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await page.locator('.db-badge[data-state="failed"]').click();
  assert.equal(await page.locator('.db-error-text').textContent(), "SSH proxy error: The SSH server's host key is not trusted yet");
  // Reconnect is a new attempt: asked again, and trusted it connects.
  await page.locator('.db-error').getByRole('button', { name: 'Reconnect' }).click();
  await dialog.filter({ hasText: "Trust this SSH server's host key?" }).getByRole('button', { name: 'Trust and Connect' }).click();
  await page.locator('.db-badge[data-state="connected"]').waitFor({ timeout: 30000 });
  assert.equal((await host.call('ssh_host_key', { host: sshd.host, port: sshd.port })).recorded.fingerprint, sshd.fingerprint());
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
