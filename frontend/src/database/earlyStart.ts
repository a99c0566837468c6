// The database window's first calls, sent from a small script at the top of its page, before the
// page's bundle is read: the connect (to the benchmark's server where the window was started for
// one) and, in the same turn, the schema tree's read of the tables, which the program runs once
// that connect has made the connection (it fails, as an unconnected window's read, where the
// connect does not). The program answers them while the bundle is read, parsed and run; the
// live page then makes the same calls as it always does (startWindow.ts) and takes these answers
// in flight (runtime/earlyCalls.ts). A key-value window reads no tables. Outside an application
// window nothing is sent.
import { tablesListSql } from '../catalogue/tableList';
import { isSqlKind } from '../dialect/kinds';
import { answered, callMessages, sendEarly, withdrawEarly, type CallMessages } from '../runtime/earlyCalls';
import { benchSetup, stageMark } from '../runtime/stages';
import { keyValueKinds, readWindowConnection } from '../window/connection';
import { inStandby } from './standby';

declare global {
  // eslint-disable-next-line no-var
  var __TESSALUNE_EARLY_START__: boolean | undefined;
  // eslint-disable-next-line no-var
  var __TESSALUNE_EARLY_CONNECT__: Promise<void> | undefined;
  interface Window {
    __TESSALUNE_ANSWER__?: (n: number, piece: ArrayBuffer | null, offset: number, length: number, size: number) => boolean;
  }
}

type Piece = [n: number, piece: ArrayBuffer | null, offset: number, length: number, size: number];

// A large answer (the tables of a big schema) reaches the page in pieces through the program's
// extension of the web process, handed to the page runtime's __TESSALUNE_ANSWER__; one that comes
// before the runtime is there would be dropped. Until the runtime puts its own in place, the
// pieces are kept here, and handed to it in their order the moment it does.
function keepPiecesForTheRuntime(): void {
  let live = window.__TESSALUNE_ANSWER__;
  const kept: Piece[] = [];
  const take = (...piece: Piece): boolean => {
    if (live) return live(...piece);
    kept.push(piece);
    return true;
  };
  Object.defineProperty(window, '__TESSALUNE_ANSWER__', {
    configurable: true,
    get: () => take,
    set: (runtime: Window['__TESSALUNE_ANSWER__']) => {
      live = runtime;
      for (const piece of kept.splice(0)) runtime?.(...piece);
    },
  });
}

// Sends the window's first calls to its call handler, once a page. A page waiting in standby has
// no window yet: its window's start sends them (standby.ts).
export function startEarly(messages: CallMessages | null = callMessages()): void {
  if (globalThis.__TESSALUNE_EARLY_START__ || !messages || inStandby()) return;
  globalThis.__TESSALUNE_EARLY_START__ = true;
  const connection = readWindowConnection();
  if (!connection) return;
  const config = benchSetup()?.config ?? connection.config;
  const type = (config as { type?: unknown } | null)?.type;
  keepPiecesForTheRuntime();
  // A failed connect is the page's answer as it stands: its text is shown, and tried again only
  // when the user asks.
  const connected = sendEarly(messages, 'connect', { config }, true);
  if (!isSqlKind(type) || keyValueKinds.includes(type)) return;
  const sql = tablesListSql(type);
  if (sql === null) return;
  // The tree benchmark gives the engine's own client the window's reads: this one is marked as it
  // goes out (the page's catalogue does not mark it again).
  stageMark('read', JSON.stringify(sql));
  const read = sendEarly(messages, 'sql_select', { sql });
  // The read is the page's only where the connect it went behind succeeded: after a failed
  // connect the window shows that failure, and its read's "not connected" is never taken (a later
  // connect the user asks for reads anew); after a connect that never answered, the page connects
  // anew and reads anew.
  globalThis.__TESSALUNE_EARLY_CONNECT__ = connected.then((answer) => {
    if (!answered(answer)) withdrawEarly(read);
  }, () => { withdrawEarly(read); });
}

// Settles once the early connect of a window that reads its tables has its answer, or at once
// where there is none (no early start, a key-value window), or after `limit` ms, whichever comes
// first: true when that connect has its answer then.
export function earlyConnectAnswered(limit: number): Promise<boolean> {
  const connect = globalThis.__TESSALUNE_EARLY_CONNECT__;
  if (!connect) return Promise.resolve(false);
  return Promise.race([connect.then(() => true), new Promise<boolean>((done) => { setTimeout(() => done(false), limit); })]);
}
