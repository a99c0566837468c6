// A Redis server's refusals at login as a new user meets them in the connection form, against
// real Redis 7 servers through the page host: over TLS with a certificate of its own authority
// made out to another host, a CA that did not sign it, no CA at all and the right CA for a host
// the certificate does not name each say which check failed (they all once read "certificate
// verify failed (SSL routines)"); a server whose default user is off says, after its own NOAUTH
// words, that it asks for a login.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { fill, newForm, startHost, testAnswer, until } from './host.mjs';
import { makeTlsFiles, startRedis } from './servers.mjs';

let host;
let tlsRedis; // its certificate names db.example.internal alone
let locked; // its default user is off
let files;

before(async () => {
  files = makeTlsFiles({ serverNames: 'DNS:db.example.internal' });
  [host, tlsRedis, locked] = await Promise.all([startHost(), startRedis({ tls: { cert: files.serverCert, key: files.serverKey, ca: files.ca } }), startRedis()]);
  locked.cli('ACL', 'SETUSER', 'default', 'off');
});
after(async () => { await host?.stop(); await tlsRedis?.stop(); await locked?.stop(); });

// Chooses the CA file of the Security tab, or another in place of the one chosen before.
async function chooseCa(page, text) {
  const chooser = page.waitForEvent('filechooser');
  const button = page.getByRole('button', { name: 'CA', exact: true });
  const wasSet = await button.evaluate((b) => b.classList.contains('set'));
  await button.click();
  if (wasSet) await page.getByRole('menuitem', { name: 'Reselect' }).click();
  await (await chooser).setFiles({ name: 'ca.pem', mimeType: 'application/x-pem-file', buffer: Buffer.from(text) });
  await until(() => button.evaluate((b) => b.classList.contains('set')));
}

test('a refused server certificate says which check failed', async () => {
  const { page, context, errors } = await newForm(host, 'Redis');
  await fill(page, 'Host', tlsRedis.host);
  await fill(page, 'Port', String(tlsRedis.tlsPort));
  await page.getByRole('tab', { name: 'Security' }).click();
  await page.getByRole('group', { name: 'TLS' }).getByRole('button', { name: 'On', exact: true }).click();
  const refused = 'TLS error: certificate verify failed (SSL routines): the server\'s certificate was refused: ';
  assert.deepEqual(await testAnswer(page), { title: 'Error', text: `${refused}self-signed certificate in certificate chain (no CA certificate is chosen, and none of the system's signed it: choose the CA that signed the server's certificate)` });
  await chooseCa(page, files.otherCa);
  assert.deepEqual(await testAnswer(page), { title: 'Error', text: `${refused}self-signed certificate in certificate chain (it is not signed by the CA certificate this connection names)` });
  await chooseCa(page, files.ca);
  assert.deepEqual(await testAnswer(page), { title: 'Error', text: `${refused}IP address mismatch (it is not made out to '127.0.0.1', the host this connection names)` });
  // With hostname verification off (the form's insecure choice, which checks no certificate) it connects.
  await page.getByRole('button', { name: 'Disable hostname verification' }).click();
  assert.deepEqual(await testAnswer(page), { title: 'Success', text: 'Connection successful' });
  assert.deepEqual(errors, []);
  await context.close();
});

test('a server that asks for a login says so after its own words', async () => {
  const { page, context, errors } = await newForm(host, 'Redis');
  await fill(page, 'Host', locked.host);
  await fill(page, 'Port', String(locked.port));
  const answer = await testAnswer(page);
  assert.equal(answer.title, 'Error');
  assert.match(answer.text, /^Handshake refused: NOAUTH HELLO must be called with the client already authenticated.* \(the server asks for a login: give this connection a user name and password\)$/);
  assert.deepEqual(errors, []);
  await context.close();
});
