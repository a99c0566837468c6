// The test servers themselves: a free port that another test takes before the server binds it
// does not end the start, nor hand the test a listener that is not its server.
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { test } from 'node:test';
import { freePort, startMariaDb, startPostgres, startRedis, startSshd } from './servers.mjs';

const listen = () => new Promise((resolve) => {
  // Another test's listener: it takes connections and drops them.
  const server = createServer((socket) => socket.destroy());
  server.listen(0, '127.0.0.1', () => resolve(server));
});

test('a port taken before the server binds it is replaced by a new one', async () => {
  const taken = await listen();
  const takenPort = taken.address().port;
  const kinds = [
    ['Redis', startRedis, (s) => assert.equal(s.cli('PING'), 'PONG\n')],
    ['PostgreSQL', startPostgres, (s) => assert.equal(s.sql('SELECT 1'), '1\n')],
    ['MariaDB', startMariaDb, (s) => assert.equal(s.sql('SELECT @@port'), `${s.port}\n`)],
    ['sshd', startSshd, () => {}],
  ];
  try {
    for (const [kind, start, answers] of kinds) {
      let handed = 0;
      const choose = async () => (handed++ === 0 ? takenPort : freePort());
      const server = await start({ startOptions: { choose } });
      try {
        assert.ok(handed >= 2, `${kind} was started on the taken port only`);
        assert.notEqual(server.port, takenPort, kind);
        answers(server);
      } finally {
        await server.stop();
      }
    }
  } finally {
    taken.close();
  }
});
