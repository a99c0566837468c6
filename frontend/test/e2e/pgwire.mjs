// The server side of the PostgreSQL wire protocol (version 3) for the scripted services that
// speak it (QuestDB, CockroachDB): the framing of messages, result sets, error responses and
// the password exchanges, and one loop per connection that a fake fills with its own answers.
//
// | from the client         | framing                          | what the loop does                    |
// |-------------------------|----------------------------------|---------------------------------------|
// | SSLRequest, GSSENCRequest | int32 8, int32 80877103 / 80877104 | declines: 'N'                     |
// | CancelRequest           | int32 16, int32 80877102, pid, key | recorded in `cancels`, then closed  |
// | StartupMessage          | int32 length, int32 196608, k\0v\0..\0 | records the parameters, starts the login |
// | 'p' password / SASL     | type, int32 length, body         | handed to the login (see below)       |
// | 'Q' simple query        | type, int32 length, text\0       | the fake's answer, then ReadyForQuery |
// | 'P' 'B' 'D' 'E' 'H' 'C' | extended query                   | refused once, then skipped until 'S'  |
// | 'S' Sync                |                                  | ReadyForQuery                         |
// | 'X' Terminate           |                                  | closes                                |
//
// A login is { begin(session): Buffer, step(session, body): { reply?, done?, refused? } }: begin
// answers the start-up (an authentication request); step reads each 'p' message and answers the
// next request (`reply`), the end of a good login (`done`), or a refusal (`refused`, the
// ErrorResponse written before the connection is closed).
import { createHash, createHmac, pbkdf2Sync, randomBytes, timingSafeEqual } from 'node:crypto';
import { createServer } from 'node:net';

export const int32 = (n) => { const b = Buffer.alloc(4); b.writeInt32BE(n); return b; };
export const int16 = (n) => { const b = Buffer.alloc(2); b.writeInt16BE(n); return b; };
export const cstr = (s) => Buffer.concat([Buffer.from(s, 'utf8'), Buffer.from([0])]);
export const message = (type, ...parts) => {
  const body = Buffer.concat(parts);
  return Buffer.concat([Buffer.from(type, 'latin1'), int32(body.length + 4), body]);
};
export const ready = () => message('Z', Buffer.from('I'));
export const parameterStatus = (name, value) => message('S', cstr(name), cstr(value));

// An ErrorResponse of the fields given as [[code letter, text]...], in that order.
export const errorFields = (fields) => message('E', ...fields.map(([code, text]) => Buffer.concat([Buffer.from(code, 'latin1'), cstr(text)])), Buffer.from([0]));
export const error = (code, text) => errorFields([['S', 'ERROR'], ['C', code], ['M', text]]);

// A result set in the text format: columns as [name, type oid] and rows of texts (null for
// NULL), closed by the command tag ("SELECT n" unless told).
export function table(columns, rows, tag = `SELECT ${rows.length}`) {
  const description = message('T', int16(columns.length),
    ...columns.map(([name, oid]) => Buffer.concat([cstr(name), int32(0), int16(0), int32(oid), int16(-1), int32(-1), int16(0)])));
  const data = rows.map((cells) => message('D', int16(cells.length), ...cells.map((cell) => {
    if (cell === null) return int32(-1);
    const v = Buffer.from(cell, 'utf8');
    return Buffer.concat([int32(v.length), v]);
  })));
  return Buffer.concat([description, ...data, message('C', cstr(tag))]);
}

// AuthenticationCleartextPassword: the password comes back as it was typed; `check(session,
// password)` says whether it is right, `refuse(session)` what a wrong one gets.
export const cleartextLogin = ({ check, refuse }) => ({
  begin: () => message('R', int32(3)),
  step(session, body) {
    session.password = body.subarray(0, Math.max(0, body.length - 1)).toString('utf8');
    return check(session, session.password) ? { done: true } : { refused: refuse(session) };
  },
});

// SCRAM-SHA-256 (RFC 5802 / 7677, no channel binding) against the stored key of `password`
// (`passwordOf(session)`: the user's password, or undefined for a user the server does not
// know, who is led through the exchange all the same and refused at its end). The client's
// proof is checked as the server checks it: ClientKey recovered from the proof must hash to
// StoredKey.
export const scramLogin = ({ passwordOf, refuse, iterations = 4096 }) => ({
  begin: () => message('R', int32(10), cstr('SCRAM-SHA-256'), Buffer.from([0])),
  step(session, body) {
    const scram = (session.scram ??= { stage: 'first' });
    if (scram.stage === 'first') {
      // SASLInitialResponse: the mechanism, then int32 length and client-first-message.
      const end = body.indexOf(0);
      const mechanism = body.subarray(0, end).toString('latin1');
      const length = body.readInt32BE(end + 1);
      const first = body.subarray(end + 5, end + 5 + length).toString('utf8');
      const m = /^n,,n=[^,]*,r=([^,]+)$/.exec(first);
      if (mechanism !== 'SCRAM-SHA-256' || !m) return { refused: error('08P01', 'malformed SCRAM message') };
      scram.clientFirstBare = first.slice(3);
      scram.nonce = m[1] + randomBytes(18).toString('base64');
      scram.salt = randomBytes(16);
      scram.serverFirst = `r=${scram.nonce},s=${scram.salt.toString('base64')},i=${iterations}`;
      scram.stage = 'final';
      return { reply: message('R', int32(11), Buffer.from(scram.serverFirst)) };
    }
    // SASLResponse: client-final-message, channel binding "biws" (no binding) and the proof.
    const final = body.toString('utf8');
    const m = /^c=biws,r=([^,]+),p=([A-Za-z0-9+/=]+)$/.exec(final);
    if (!m || m[1] !== scram.nonce) return { refused: error('08P01', 'malformed SCRAM message') };
    const password = passwordOf(session);
    const salted = pbkdf2Sync(password ?? randomBytes(16), scram.salt, iterations, 32, 'sha256');
    const clientKey = createHmac('sha256', salted).update('Client Key').digest();
    const storedKey = createHash('sha256').update(clientKey).digest();
    const authMessage = `${scram.clientFirstBare},${scram.serverFirst},${final.slice(0, final.lastIndexOf(',p='))}`;
    const signature = createHmac('sha256', storedKey).update(authMessage).digest();
    const proof = Buffer.from(m[2], 'base64');
    const recovered = proof.length === 32 ? Buffer.from(proof.map((b, i) => b ^ signature[i])) : null;
    const good = password !== undefined && recovered
      && timingSafeEqual(createHash('sha256').update(recovered).digest(), storedKey);
    session.scramVerified = Boolean(good);
    if (!good) return { refused: refuse(session) };
    const serverKey = createHmac('sha256', salted).update('Server Key').digest();
    const serverSignature = createHmac('sha256', serverKey).update(authMessage).digest('base64');
    return { done: true, reply: message('R', int32(12), Buffer.from(`v=${serverSignature}`)) };
  },
});

// Listens on a free loopback port. `login` checks the password; `welcome(session)` is what
// follows AuthenticationOk (the ParameterStatus messages; the BackendKeyData comes after them);
// `answer(session, text)` answers a simple query with the result messages, without the closing
// ReadyForQuery. Every start-up is recorded in `sessions` as { parameters, password, queries,
// key }, every CancelRequest in `cancels` as { pid, key, known }.
export async function startPgWire({ login, welcome, answer }) {
  const sessions = [];
  const cancels = [];
  const sockets = new Set();
  let nextPid = 1000;
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    const session = { parameters: null, password: null, queries: [] };
    let buffer = Buffer.alloc(0);
    let state = 'startup'; // then 'login', 'ready', or 'skipping' after a refused extended query
    socket.on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      for (;;) {
        if (state === 'startup') {
          if (buffer.length < 4) return;
          const length = buffer.readInt32BE(0);
          if (buffer.length < length) return;
          const code = buffer.readInt32BE(4);
          const body = buffer.subarray(8, length);
          buffer = buffer.subarray(length);
          if (code === 80877103 || code === 80877104) { socket.write('N'); continue; } // SSL or GSS encryption: none here
          if (code === 80877102) {
            // A cancel names the session by the BackendKeyData it was given; nothing is answered.
            const [pid, key] = [body.readInt32BE(0), body.readInt32BE(4)];
            cancels.push({ pid, key, known: sessions.some((x) => x.key?.pid === pid && x.key?.key === key) });
            socket.end();
            return;
          }
          const fields = body.toString('utf8').split('\0');
          session.parameters = {};
          for (let i = 0; i + 1 < fields.length && fields[i] !== ''; i += 2) session.parameters[fields[i]] = fields[i + 1];
          sessions.push(session);
          state = 'login';
          socket.write(login.begin(session));
          continue;
        }
        if (buffer.length < 5) return;
        const type = String.fromCharCode(buffer[0]);
        const length = buffer.readInt32BE(1);
        if (buffer.length < length + 1) return;
        const body = buffer.subarray(5, length + 1);
        buffer = buffer.subarray(length + 1);
        if (state === 'login') {
          if (type !== 'p') { socket.end(error('08P01', `expected a password message, got '${type}'`)); return; }
          const step = login.step(session, body);
          if (step.refused) { socket.end(step.refused); return; }
          if (step.done) {
            session.key = { pid: nextPid++, key: randomBytes(4).readInt32BE(0) };
            socket.write(Buffer.concat([step.reply ?? Buffer.alloc(0), message('R', int32(0)), welcome(session),
              message('K', int32(session.key.pid), int32(session.key.key)), ready()]));
            state = 'ready';
          } else {
            socket.write(step.reply);
          }
          continue;
        }
        if (type === 'X') { socket.end(); return; }
        if (type === 'S') { state = 'ready'; socket.write(ready()); continue; }
        if (state === 'skipping') continue;
        if (type === 'Q') {
          const text = body.subarray(0, Math.max(0, body.length - 1)).toString('utf8');
          session.queries.push(text);
          socket.write(Buffer.concat([answer(session, text), ready()]));
        } else {
          // The extended protocol is not scripted: refused, and the rest of the batch skipped
          // until its Sync as a server does after an error.
          socket.write(error('0A000', `message '${type}' is not supported by this scripted server`));
          state = 'skipping';
        }
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    host: '127.0.0.1', port: server.address().port, sessions, cancels,
    async stop() {
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
