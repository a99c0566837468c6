// A wrong credential in the connection form of the kinds whose servers run here, through the page
// host, from one table: Test first connects with the right one, then shows the server's own
// refusal of the wrong one, word for word, and never the secret itself. PostgreSQL, Redis (with
// a password required) and S3 (s3rver behind the front that verifies each signature) are the
// real servers; the CockroachDB form is tried here on the real PostgreSQL, which speaks the same
// protocol (a CockroachDB node's own refusal, in its words, is in perkind, on the scripted node).
// (The other kinds' wrong credentials are in perkind, kinds, kindwindows, tls and tunnel.)
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { fill, newForm, startHost, testAnswer } from './host.mjs';
import { startPostgres, startRedis, startS3rver } from './servers.mjs';

let host;
let pg;
let redis;
let s3;
const redisPassword = 'redis-e2e-secret';
before(async () => {
  [host, pg, redis, s3] = await Promise.all([startHost(), startPostgres(), startRedis(), startS3rver()]);
  redis.cli('CONFIG', 'SET', 'requirepass', redisPassword);
});
after(async () => { await host?.stop(); await pg?.stop(); await redis?.stop(); await s3?.stop(); });

const postgresForm = (kind) => ({
  kind,
  fields: () => [['Host', pg.host], ['Port', String(pg.port)], ['User', pg.user], ['Password', pg.password], ['Database', pg.database]],
  answer: /^PostgreSQL 15\./,
  wrong: ['Password', 'not the password'],
  // The server's source line differs between its releases.
  refusal: new RegExp(`^Severity: FATAL, Code: 28P01, Message: password authentication failed for user "${pg.user}", File: auth\\.c, Line: \\d+, Routine: auth_failed$`),
});

// Each kind: the form's `kind`, the `fields` with the right credential, the `answer` its Test
// shows, the `wrong` credential, the answer's `title` (unless "Error") and the exact `refusal`.
const kinds = () => [
  postgresForm('PostgreSQL'),
  postgresForm('CockroachDB'),
  {
    kind: 'Redis',
    fields: () => [['Host', redis.host], ['Port', String(redis.port)], ['Password', redisPassword]],
    answer: /^Connection successful$/,
    wrong: ['Password', 'not the password'],
    // Under the title "Error" the text does not say "Error: " again.
    refusal: 'Handshake refused: WRONGPASS invalid username-password pair or user is disabled.',
  },
  {
    kind: 'S3',
    fields: () => [['Access key', s3.accessKey], ['Secret key', s3.secretKey], ['Endpoint', s3.endpoint], ['Default bucket', 'files']],
    answer: /^Connection successful$/,
    wrong: ['Secret key', 'not the secret'],
    title: 'Authentication failed', // the service's 403
    refusal: /SignatureDoesNotMatch/,
  },
];

describe('a wrong credential in the form', () => {
  for (const name of ['PostgreSQL', 'CockroachDB', 'Redis', 'S3']) {
    test(`Test on a ${name} form shows the server's refusal of a wrong credential`, async () => {
      const k = kinds().find((x) => x.kind === name);
      const { page, context, errors } = await newForm(host, k.kind);
      for (const [label, value] of k.fields()) await fill(page, label, value);
      const answer = await testAnswer(page);
      assert.match(answer.text, k.answer, JSON.stringify(answer));
      await fill(page, ...k.wrong);
      const refused = await testAnswer(page);
      assert.equal(refused.title, k.title ?? 'Error');
      if (k.refusal instanceof RegExp) assert.match(refused.text, k.refusal);
      else assert.equal(refused.text, k.refusal);
      assert.ok(!refused.text.includes(k.wrong[1]), 'the wrong secret stays out of the text');
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});
