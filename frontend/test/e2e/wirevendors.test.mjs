// The wire-protocol fakes held to a real client's reading of the protocol: the `pg` client
// against the scripted CockroachDB (SCRAM and cleartext logins, typed rows, the node's refusals)
// and `mysql2` against the scripted Manticore Search (a login searchd ignores, typed rows, its
// errors). Each reads what our client reads from the same fake: the Test's answer and refusal
// through the page host here, the grid's cells in perkind.test.mjs. Nothing leaves loopback.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import mysql from 'mysql2/promise';
import pg from 'pg';
import { cockroachVersion, startCockroach } from './cockroach.mjs';
import { startHost } from './host.mjs';
import { manticoreVersion, startManticore } from './manticore.mjs';

let host;
let scram;
let cleartext;
let manticore;
before(async () => {
  [host, scram, cleartext, manticore] = await Promise.all([startHost(), startCockroach(), startCockroach({ auth: 'cleartext' }), startManticore()]);
});
after(async () => { await host?.stop(); await Promise.all([scram, cleartext, manticore].map((x) => x?.stop())); });

// What our client answers for a connection's Test: its text, or the refusal it shows.
async function ourTest(config) {
  try {
    return { ok: await host.call('test', { config }) };
  } catch (e) {
    const body = /^test: \d+ ([\s\S]*)$/.exec(e.message)?.[1] ?? e.message;
    return { refused: JSON.parse(body) };
  }
}

describe('CockroachDB: pg', () => {
  const config = (fake, password, user = fake.user) => ({ type: 'CockroachDB', options: { host: fake.host, port: fake.port, user, password,
    database: 'defaultdb', readonly: false, initial: null, tls: { mode: 'Preferred', config: { cert: null, key: null, ca: null } }, proxy: null } });
  // Cells as the server wrote them, not as pg would make them into numbers and dates.
  const raw = { getTypeParser: () => (text) => text };
  const connect = (fake, password, user = fake.user) => {
    const client = new pg.Client({ host: fake.host, port: fake.port, user, password, database: 'defaultdb', types: raw });
    client.on('error', () => {});
    return client;
  };

  for (const [method, fake] of [['SCRAM-SHA-256', () => scram], ['cleartext', () => cleartext]]) {
    test(`a ${method} login: the version and a table's typed rows, as our client reads them`, async () => {
      const client = connect(fake(), fake().password);
      await client.connect();
      try {
        assert.equal(client.connectionParameters.database, 'defaultdb');
        const version = await client.query('SELECT version()');
        assert.deepEqual(version.rows, [{ version: cockroachVersion }]);
        assert.deepEqual(await ourTest(config(fake(), fake().password)), { ok: cockroachVersion });
        const accounts = await client.query('SELECT * FROM accounts');
        // int8, text, numeric and timestamptz, the types our grid names in its header.
        assert.deepEqual(accounts.fields.map((f) => [f.name, f.dataTypeID]), [['id', 20], ['owner', 25], ['balance', 1700], ['opened', 1184]]);
        assert.deepEqual(accounts.rows.map(Object.values), [
          ['1', 'ada', '250.00', '2024-05-01 10:00:00+00'], ['2', 'grace', null, '2024-05-02 11:30:00+00'], ['3', 'linus', '1200.50', '2024-05-03 09:15:00+00'],
        ]);
        // A statement outside the catalogue is refused, and the session stays usable.
        await assert.rejects(client.query('SELECT * FROM nosuch'), { code: '42P01', message: 'relation "nosuch" does not exist', severity: 'ERROR' });
        // Every account would go, but rides reference two of them: the node refuses the delete.
        await assert.rejects(client.query('DELETE FROM accounts'), { code: '23503', constraint: 'rides_account_id_fkey',
          message: 'delete on table "accounts" violates foreign key constraint "rides_account_id_fkey" on table "rides"' });
        await assert.rejects(client.query('TRUNCATE accounts'), { code: '42601' });
        assert.equal((await client.query('SELECT * FROM rides')).rowCount, 2);
      } finally {
        await client.end();
      }
      if (method === 'cleartext') assert.equal(fake().sessions.at(-1).password, fake().password);
      else assert.equal(fake().sessions.at(-1).scramVerified, true);
    });

    test(`a ${method} login: a table view's commit as pg reads it, one query one implicit transaction, refused whole`, async () => {
      const node = await startCockroach({ auth: method === 'cleartext' ? 'cleartext' : 'scram' });
      const client = connect(node, node.password);
      await client.connect();
      try {
        const done = await client.query(`DELETE FROM "public"."accounts" WHERE "id" = 2;\nUPDATE "public"."accounts" SET "balance" = '300' WHERE "id" = 1;`);
        assert.deepEqual(done.map((r) => [r.command, r.rowCount]), [['DELETE', 1], ['UPDATE', 1]]);
        const added = await client.query(`INSERT INTO "public"."accounts" ("id","owner") VALUES ('4','hopper');`);
        assert.deepEqual([added.command, added.rowCount], ['INSERT', 1]);
        // Refused: the second statement, and the first with it.
        for (const [statement, refusal] of [
          [`UPDATE "public"."accounts" SET "owner" = NULL WHERE "id" = 1;`, { code: '23502', message: 'null value in column "owner" violates not-null constraint' }],
          [`UPDATE "public"."accounts" SET "id" = '3' WHERE "id" = 1;`, { code: '23505', constraint: 'accounts_pkey', detail: 'Key (id)=(3) already exists.' }],
          [`UPDATE "public"."accounts" SET "id" = 'x' WHERE "id" = 1;`, { code: '22P02', message: 'could not parse "x" as type int: strconv.ParseInt: parsing "x": invalid syntax' }],
          [`INSERT INTO "public"."rides" ("id","account_id") VALUES ('6f1c8e2a-5b7f-4c1e-9a0d-2f6b8c4e1a90','9');`,
            { code: '23503', detail: 'Key (account_id)=(9) is not present in table "accounts".' }],
          [`UPDATE "public"."accounts" SET "balance" = '1e10' WHERE "id" = 1;`, { code: '22003' }],
          [`UPDATE "public"."accounts" SET "balance" = now() WHERE "id" = 1;`, { code: '42601' }],
        ]) {
          await assert.rejects(client.query(`DELETE FROM "public"."accounts" WHERE "id" = 4;\n${statement}`), { severity: 'ERROR', ...refusal }, statement);
        }
        const accounts = await client.query('SELECT * FROM accounts ORDER BY "id" ASC');
        assert.deepEqual(accounts.rows.map((r) => [r.id, r.owner, r.balance]), [['1', 'ada', '300.00'], ['3', 'linus', '1200.50'], ['4', 'hopper', null]]);
        assert.equal((await client.query('SELECT * FROM rides')).rowCount, 2);
      } finally {
        await client.end();
        await node.stop();
      }
    });

    test(`a ${method} login with a wrong password, or as a user the node does not know, is refused with 28P01 for both clients`, async () => {
      for (const [user, password] of [[fake().user, 'not the password'], ['mallory', fake().password]]) {
        const client = connect(fake(), password, user);
        await assert.rejects(client.connect(), { code: '28P01', severity: 'ERROR', message: `password authentication failed for user ${user}` });
        const ours = await ourTest(config(fake(), password, user));
        assert.equal(ours.refused, `Severity: ERROR, Code: 28P01, File: password.go, Line: 209, Routine: NewErrPasswordUserAuthFailed, Message: password authentication failed for user ${user}`);
      }
    });
  }
});

describe('Manticore Search: mysql2', () => {
  const config = { get value() { return { type: 'Manticore Search', options: { host: manticore.host, port: manticore.port, readonly: false, initial: null,
    tls: { mode: 'Disabled', config: { cert: null, key: null, ca: null } }, proxy: null } }; } };

  test('any login is let in, as searchd with authentication off; the version, tables, columns and typed rows read as ours do', async () => {
    const client = await mysql.createConnection({ host: manticore.host, port: manticore.port, user: 'anyone', password: 'anything' });
    try {
      const [[version]] = await client.query("SELECT CONCAT('Version: ', VERSION())");
      assert.deepEqual(Object.values(version), [`Version: ${manticoreVersion}`]);
      assert.deepEqual(await ourTest(config.value), { ok: `Version: ${manticoreVersion}` });
      const [tables] = await client.query('SHOW TABLES');
      assert.deepEqual(tables, [{ Table: 'products', Type: 'rt' }, { Table: 'reviews', Type: 'rt' }]);
      const [described] = await client.query('DESCRIBE `products`');
      assert.deepEqual(described.map((r) => [r.Field, r.Type]), [['id', 'bigint'], ['title', 'text'], ['price', 'float'], ['stock', 'uint']]);
      const [rows, fields] = await client.query('SELECT * FROM products');
      // LONGLONG, STRING, FLOAT and LONG: the float reads 19.9, as the grid shows it.
      assert.deepEqual(fields.map((f) => [f.name, f.columnType]), [['id', 8], ['title', 254], ['price', 4], ['stock', 3]]);
      assert.deepEqual(rows.map(Object.values), [[1, 'Lamp', 19.9, 12], [2, 'Desk', 120, 0], [3, 'Chair', 45.5, 7]]);
      await assert.rejects(client.query('SELECT * FROM nosuch'), { errno: 1064, sqlState: '42000', message: "unknown local table(s) 'nosuch' in search request" });
      await assert.rejects(client.query('DROP TABLE products'), { errno: 1064, sqlState: '42000' });
      await client.ping();
    } finally {
      await client.end();
    }
    assert.equal(manticore.sessions[0].user, 'anyone');
  });
});
