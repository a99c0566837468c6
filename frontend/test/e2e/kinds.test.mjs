// Kinds a user can pick in the connection list beyond PostgreSQL, MariaDB and SQLite, tried
// with the form's Test through the page host: a QuestDB (a scripted server speaking QuestDB's
// side of the PostgreSQL protocol) answers with its version, a wrong password with the server's
// refusal; an S3 connection tests against s3rver; a kind whose engine this build does not have
// answers that it is not available.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openPage, startHost } from './host.mjs';
import { questdbVersion, startQuestDb } from './questdb.mjs';
import { startS3rver } from './servers.mjs';

let host;
let quest;
let s3;
before(async () => { [host, quest, s3] = await Promise.all([startHost(), startQuestDb(), startS3rver()]); });
after(async () => { await host?.stop(); await quest?.stop(); await s3?.stop(); });

async function newForm(kind) {
  const opened = await openPage(host);
  const { page } = opened;
  await page.getByRole('button', { name: 'New Connection' }).click();
  await page.getByRole('menuitem', { name: kind, exact: true }).click();
  return opened;
}
const fill = (page, label, value) => page.getByLabel(label, { exact: true }).fill(value);

// Clicks Test and hands back the answer dialog's title and text, then closes it.
async function testAnswer(page) {
  await page.getByRole('button', { name: 'Test', exact: true }).click();
  const dialog = page.getByRole('alertdialog');
  await dialog.waitFor();
  const answer = { title: await dialog.locator('h2').textContent(), text: await dialog.locator('p').textContent() };
  await dialog.getByRole('button', { name: 'OK' }).click();
  await dialog.waitFor({ state: 'detached' });
  return answer;
}

describe('connection kinds', () => {
  test('a QuestDB connection tests with the server version, and a wrong password shows the refusal', async () => {
    const { page, context, errors } = await newForm('QuestDB');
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

  test('an S3 connection tests against the store, and a missing bucket shows the store\'s refusal', async () => {
    const { page, context, errors } = await newForm('S3');
    await fill(page, 'Access key', s3.accessKey);
    await fill(page, 'Secret key', s3.secretKey);
    await fill(page, 'Endpoint', s3.endpoint);
    await fill(page, 'Default bucket', 'files');
    assert.deepEqual(await testAnswer(page), { title: 'Success', text: 'Connection successful' });
    await fill(page, 'Default bucket', 'no-such-bucket');
    const refused = await testAnswer(page);
    assert.equal(refused.title, 'Error');
    assert.match(refused.text, /^Error: Status: 404, Source: ServiceError \{ code: "NoSuchBucket"/);
    assert.doesNotMatch(refused.text, /S3RVER/, 'no key in the text');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a kind without an engine in this build answers that it is not available', async () => {
    // Holds until Workers KV connections land; then pick a kind still without one.
    const { page, context, errors } = await newForm('Cloudflare Workers KV');
    assert.deepEqual(await testAnswer(page), { title: 'Error', text: 'IO error: Cloudflare Workers KV connections are not available' });
    assert.deepEqual(errors, []);
    await context.close();
  });
});
