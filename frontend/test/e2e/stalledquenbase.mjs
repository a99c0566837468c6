// A Quenbase server that goes silent: it opens sessions (any password), answers every statement
// with an empty result, except a statement that names `stalled_table`, which it takes and never
// answers, the connection left open. It records each connection, the statements it read and when
// a stalled connection was let go by the client.
import { createServer } from 'node:net';

// Reads whole pieces of a connection's bytes as they arrive.
function reader(socket) {
  let buffered = Buffer.alloc(0);
  let waiting = null;
  let ended = false;
  socket.on('data', (d) => {
    buffered = Buffer.concat([buffered, d]);
    if (waiting) waiting();
  });
  socket.on('close', () => { ended = true; if (waiting) waiting(); });
  const need = async (n) => {
    while (buffered.length < n) {
      if (ended) throw new Error('ended');
      await new Promise((r) => { waiting = r; });
      waiting = null;
    }
    const out = buffered.subarray(0, n);
    buffered = buffered.subarray(n);
    return out;
  };
  const varint = async () => {
    let value = 0;
    for (let shift = 0; ; shift += 7) {
      const [b] = await need(1);
      value += (b & 0x7f) * 2 ** shift;
      if (!(b & 0x80)) return value;
    }
  };
  const text = async () => (await need(await varint())).toString('utf8');
  return { need, varint, text };
}

export async function startStalledQuenbase() {
  const connections = [];
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    const record = { statements: [], stalled: false, ended: false };
    connections.push(record);
    socket.on('close', () => { record.ended = true; });
    socket.on('error', () => {});
    const read = reader(socket);
    (async () => {
      socket.write(Buffer.from([1, 0]));
      await read.need(16);
      socket.write(Buffer.concat([Buffer.alloc(16, 0x5a), Buffer.from([8, 1, 1])]));
      await read.need(32);
      socket.write(Buffer.from([0]));
      await read.text();
      await read.need(4);
      socket.write(Buffer.from([0]));
      for (;;) {
        const [kind] = await read.need(1);
        if (kind === 1) return;  // close
        const count = kind === 4 ? await read.varint() : 1;
        const texts = [];
        for (let i = 0; i < count; i++) texts.push(await read.text());
        record.statements.push(...texts);
        if (texts.some((t) => t.includes('stalled_table'))) {
          record.stalled = true;
          return;  // silent from here on
        }
        // A status, and for a query an empty result: no columns, no values, 0 rows, 0 ms.
        socket.write(Buffer.from(kind === 3 ? [0, 0, 0, 0, 0] : [0]));
      }
    })().catch(() => {});
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    port: server.address().port,
    connections,
    stop: () => new Promise((r) => {
      server.close(() => r());
      for (const socket of sockets) socket.destroy();
    }),
  };
}
