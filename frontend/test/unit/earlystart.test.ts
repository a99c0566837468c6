// A database window's first calls go out from the top of its page, before the page's bundle is
// read: the connect and, in the same turn, the tree's read of the tables (the program runs it once
// that connect has connected). The live page makes its calls as before and takes those answers
// in flight, each once; an early read that failed is asked anew, a failed connect is the page's
// answer as it stands (its text shown, not tried twice, the read behind it never taken), and a
// key-value window reads no tables.
import { createElement } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { DatabasePage } from '../../src/database/DatabasePage';
import { earlyConnectAnswered, startEarly } from '../../src/database/earlyStart';
import { startWhenTaken, takenAt } from '../../src/database/standby';
import { startWindow } from '../../src/database/startWindow';
import { tablesListSql } from '../../src/catalogue/tableList';
import { takePiece } from '../../src/runtime/arrival';
import { readyCallHandler } from '../../src/runtime/earlyCalls';
import { i18n, initI18n } from '../../src/runtime/i18n';
import { setTransport, type Transport } from '../../src/runtime/ipc';
import { WindowStore } from '../../src/window/store';
import type { SqlKind } from '../../src/dialect/kinds';
import { rowsAnswer } from './rowsAnswer';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
globalThis.ResizeObserver ??= class { observe() {} unobserve() {} disconnect() {} } as unknown as typeof ResizeObserver;
beforeAll(() => initI18n('en'));

const bytesResponse = (rows: string[][]) => new Response(rowsAnswer(rows), { status: 200, headers: { 'Content-Type': 'application/octet-stream' } });
const jsonResponse = (status: number, value: unknown) => new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } });

// What the program answers a call of the page's runtime, and the calls it saw.
let pageCalls: { command: string; args: unknown }[] = [];
let pageRows: string[][] = [['from the page', 'table']];
const transport: Transport = {
  async call(command, args) {
    pageCalls.push({ command, args });
    if (command === 'sql_select') return bytesResponse(pageRows);
    return jsonResponse(200, command === 'query_list' ? [] : null);
  },
};

// The window's call handler as the page's head meets it, and the requests it sent.
let posted: string[] = [];
let fetched: { url: string; body: string }[] = [];
const messages = (connectReply: () => Promise<unknown>) => ({
  postMessage: (m: string) => { posted.push(m); return m.startsWith('connect\n') ? connectReply() : Promise.resolve('200 application/json\nnull'); },
});
let earlyFetch: () => Promise<Response> = async () => bytesResponse([['early', 'table']]);

const connectionOf = (type: string) => JSON.stringify({ cid: 'c1', name: 'Orders', config: { type, options: { host: 'db' } } });
const poll = { timeout: 10000, interval: 5 };
// The early connect's reply, once the head's own handling of it (the tables' read, or none) has run.
const earlyConnect = () => globalThis.__TESSALUNE_EARLY_CALLS__?.find((c) => c.command === 'connect')?.answer.catch(() => {});
const commands = () => pageCalls.map((c) => c.command);

beforeEach(() => {
  setTransport(transport);
  vi.stubGlobal('fetch', (url: string, init: RequestInit) => { fetched.push({ url, body: String(init.body) }); return earlyFetch(); });
});
afterEach(() => {
  vi.unstubAllGlobals();
  pageCalls = []; posted = []; fetched = []; pageRows = [['from the page', 'table']];
  earlyFetch = async () => bytesResponse([['early', 'table']]);
  delete window.__CONNECTION;
  delete window.__TESSALUNE_BENCH__;
  globalThis.__TESSALUNE_EARLY_START__ = undefined;
  globalThis.__TESSALUNE_EARLY_CALLS__ = undefined;
  globalThis.__TESSALUNE_EARLY_CONNECT__ = undefined;
  globalThis.__TESSALUNE_STANDBY__ = undefined;
  globalThis.__TESSALUNE_WAKE__ = undefined;
  globalThis.__TESSALUNE_TAKEN_AT__ = undefined;
  Object.defineProperty(window, '__TESSALUNE_ANSWER__', { configurable: true, writable: true, value: takePiece });
});

describe('the database window\'s early calls', () => {
  it('connects and reads the tables from the head; the page takes each answer once, and asks anew after that', async () => {
    window.__CONNECTION = connectionOf('SQLite');
    let connectAnswer: (reply: string) => void = () => {};
    startEarly(messages(() => new Promise((resolve) => { connectAnswer = resolve; })));
    // Both in the start's own turn, the connect first: the read does not wait for the connect's answer.
    expect(posted).toEqual([`connect\n${JSON.stringify({ config: { type: 'SQLite', options: { host: 'db' } } })}`]);
    expect(fetched).toEqual([{ url: 'tessalune://localhost/ipc/sql_select', body: JSON.stringify({ sql: tablesListSql('SQLite') }) }]);
    connectAnswer('200 application/json\nnull');

    // The page starts as it always does: its connect and its tree's read are the early ones.
    const store = new WindowStore();
    startWindow(store);
    await vi.waitFor(() => expect(store.status).toBe('connected'), poll);
    expect(await store.catalogue.tables()).toEqual({ main: [{ name: 'early', type: 'table' }] });
    expect(commands().filter((c) => c === 'connect' || c === 'sql_select')).toEqual([]);

    // Taken once: a read after a change of schema, and a reconnect, go to the program.
    store.catalogue.invalidate();
    expect(await store.catalogue.tables()).toEqual({ main: [{ name: 'from the page', type: 'table' }] });
    await store.reconnect();
    expect(commands().filter((c) => c === 'connect' || c === 'sql_select')).toEqual(['sql_select', 'connect']);
    // The head sent each call once.
    expect(posted.filter((m) => m.startsWith('connect\n'))).toHaveLength(1);
    expect(fetched).toHaveLength(1);
  });

  it.each([
    ['the request failed', () => Promise.reject(new TypeError('Load failed'))],
    ['the read answered a failure', async () => jsonResponse(500, 'no such table: sqlite_master')],
  ])('asks the tables anew when %s', async (_, failure) => {
    window.__CONNECTION = connectionOf('SQLite');
    earlyFetch = failure;
    startEarly(messages(async () => '200 application/json\nnull'));
    await vi.waitFor(() => expect(fetched).toHaveLength(1), poll);
    const store = new WindowStore();
    startWindow(store);
    await vi.waitFor(() => expect(store.status).toBe('connected'), poll);
    expect(await store.catalogue.tables()).toEqual({ main: [{ name: 'from the page', type: 'table' }] });
    expect(commands().filter((c) => c === 'sql_select')).toEqual(['sql_select']);
  });

  // The read went out behind the connect and failed with it: the window shows the connect's own
  // failure, and neither call is made again until the user asks.
  it('shows a failed connect with its own text, not its read\'s, and tries neither again', async () => {
    window.__CONNECTION = connectionOf('PostgreSQL');
    const text = 'password authentication failed for user "postgres"';
    let readAnswer: (r: Response) => void = () => {};
    earlyFetch = () => new Promise((resolve) => { readAnswer = resolve; });
    startEarly(messages(async () => `500 application/json\n${JSON.stringify(text)}`));
    expect(fetched).toHaveLength(1);
    const store = new WindowStore();
    startWindow(store);
    await vi.waitFor(() => expect(store.status).toBe('failed'), poll);
    readAnswer(jsonResponse(500, 'Database not connected'));
    await earlyConnect();
    await vi.waitFor(() => expect(globalThis.__TESSALUNE_EARLY_CALLS__).toEqual([]), poll);
    expect(store.getState().connection.error).toBe(text);
    expect(commands()).not.toContain('connect');
    expect(commands()).not.toContain('sql_select');
    // The user's Reconnect is a connect of its own, and the tree reads anew behind it.
    await store.reconnect();
    expect(store.status).toBe('connected');
    await store.catalogue.tables();
    expect(commands().filter((c) => c === 'connect' || c === 'sql_select')).toEqual(['connect', 'sql_select']);
    expect(store.getState().connection.error).toBeNull();
  });

  // The read that went with it is not the page's either, whatever it answered: the page's own
  // connect is another, and its tree reads behind that one.
  it('connects and reads anew when the early connect could not be sent', async () => {
    window.__CONNECTION = connectionOf('SQLite');
    startEarly(messages(() => Promise.reject(new Error('the handler went'))));
    const store = new WindowStore();
    startWindow(store);
    await vi.waitFor(() => expect(store.status).toBe('connected'), poll);
    expect(await store.catalogue.tables()).toEqual({ main: [{ name: 'from the page', type: 'table' }] });
    expect(commands().filter((c) => c === 'connect' || c === 'sql_select')).toEqual(['connect', 'sql_select']);
  });

  it.each<[string, string, boolean]>([
    ['a key-value window reads no tables', 'Redis', false],
    ['a kind that lists its tables per dataset reads them as the page does', 'BigQuery', false],
    ['MariaDB reads its one listing', 'MariaDB', true],
  ])('%s', async (_, type, reads) => {
    window.__CONNECTION = connectionOf(type);
    startEarly(messages(async () => '200 application/json\nnull'));
    await earlyConnect();
    expect(posted.map((m) => m.slice(0, m.indexOf('\n')))).toEqual(['connect']);
    expect(fetched.map((f) => JSON.parse(f.body).sql)).toEqual(reads ? [tablesListSql(type as SqlKind)] : []);
  });

  it('sends nothing outside an application window, or a second time, or without a connection', async () => {
    window.__CONNECTION = connectionOf('SQLite');
    startEarly(null);
    expect(globalThis.__TESSALUNE_EARLY_CALLS__).toBeUndefined();
    startEarly(messages(async () => '200 application/json\nnull'));
    startEarly(messages(async () => '200 application/json\nnull'));
    await earlyConnect();
    expect(posted).toHaveLength(1);
    expect(fetched).toHaveLength(1);
    globalThis.__TESSALUNE_EARLY_START__ = undefined;
    globalThis.__TESSALUNE_EARLY_CALLS__ = undefined;
    delete window.__CONNECTION;
    startEarly(messages(async () => '200 application/json\nnull'));
    expect(posted).toHaveLength(1);
  });

  it('connects to the benchmark\'s server as the benchmark\'s start does, and marks the tree\'s read once', async () => {
    const config = { type: 'PostgreSQL', options: { host: '127.0.0.1', port: 5432 } };
    window.__CONNECTION = connectionOf('SQLite');
    window.__TESSALUNE_BENCH__ = { tree: true, config };
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    try {
      startEarly(messages(async () => '200 application/json\nnull'));
      await vi.waitFor(() => expect(fetched).toHaveLength(1), poll);
      const store = new WindowStore();
      startWindow(store);
      await vi.waitFor(() => expect(store.status).toBe('connected'), poll);
      expect(posted[0]).toBe(`connect\n${JSON.stringify({ config })}`);
      await store.catalogue.tables();
      expect(commands().filter((c) => c === 'connect' || c === 'sql_select')).toEqual([]);
      const reads = log.mock.calls.map((c) => String(c[0])).filter((l) => l.startsWith('tessalune-stage read '));
      expect(reads).toHaveLength(1);
      expect(reads[0]).toContain(JSON.stringify(tablesListSql('PostgreSQL')));
    } finally {
      log.mockRestore();
    }
  });

  it('keeps the pieces of a large answer that come before the page\'s runtime, and hands them over in order', () => {
    delete (window as { __TESSALUNE_ANSWER__?: unknown }).__TESSALUNE_ANSWER__;
    window.__CONNECTION = connectionOf('SQLite');
    startEarly(messages(async () => '200 application/json\nnull'));
    const buffer = new ArrayBuffer(8);
    expect(window.__TESSALUNE_ANSWER__!(7, buffer, 0, 4, 8)).toBe(true);
    expect(window.__TESSALUNE_ANSWER__!(7, buffer, 4, 4, 8)).toBe(true);
    const runtime = vi.fn(() => true);
    window.__TESSALUNE_ANSWER__ = runtime;
    expect(runtime.mock.calls).toEqual([[7, buffer, 0, 4, 8], [7, buffer, 4, 4, 8]]);
    // A lost answer told later goes straight to the runtime.
    window.__TESSALUNE_ANSWER__!(8, null, 0, -1, 8);
    expect(runtime).toHaveBeenLastCalledWith(8, null, 0, -1, 8);
  });
});

describe('the tree\'s first rows', () => {
  it('are drawn in the page\'s first render from the tables read as the window connected, read no second time', async () => {
    window.__CONNECTION = connectionOf('SQLite');
    pageRows = [['orders', 'table'], ['totals', 'view']];
    const store = new WindowStore();
    startWindow(store);
    await vi.waitFor(() => expect(store.catalogue.tablesNow()).toBeDefined(), poll);
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    // The first render only, committed: the tree's own reading has not run yet.
    flushSync(() => root.render(createElement(I18nextProvider, { i18n }, createElement(DatabasePage, { store, started: true }))));
    expect([...host.querySelectorAll('[data-testid="tree-row"]')].map((r) => r.textContent)).toEqual(['orders', 'totals']);
    expect(host.querySelector('[data-testid="schema-tree"] .spin')).toBeNull();
    // The page's mount effects have run once its side pane has asked for the saved queries.
    await vi.waitFor(() => expect(commands()).toContain('query_list'), poll);
    expect([...host.querySelectorAll('[data-testid="tree-row"]')].map((r) => r.textContent)).toEqual(['orders', 'totals']);
    expect(pageCalls.filter((c) => c.command === 'sql_select' && JSON.stringify(c.args).includes('sqlite_master'))).toHaveLength(1);
    root.unmount();
    host.remove();
  });
});

describe('the tree\'s rows', () => {
  // Drawn in a later turn, the page's next frame (a woken window's first, with its whole layout)
  // could come between the answer and its rows.
  it('are drawn in the turn the tables\' answer comes', async () => {
    let answer: (r: Response) => void = () => {};
    setTransport({
      async call(command, args) {
        pageCalls.push({ command, args });
        if (command === 'sql_select') return new Promise<Response>((resolve) => { answer = resolve; });
        return jsonResponse(200, command === 'query_list' ? [] : null);
      },
    });
    window.__CONNECTION = connectionOf('SQLite');
    const store = new WindowStore();
    startWindow(store);
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    flushSync(() => root.render(createElement(I18nextProvider, { i18n }, createElement(DatabasePage, { store, started: true }))));
    await vi.waitFor(() => {
      expect(store.status).toBe('connected');
      expect(commands()).toContain('sql_select');
      expect(host.querySelector('[data-testid="schema-tree"] .spin')).not.toBeNull();
    }, poll);
    answer(bytesResponse([['orders', 'table'], ['totals', 'view']]));
    // The tree took the answer before this test's own wait on it: no turn has passed since.
    await store.catalogue.tables();
    expect([...host.querySelectorAll('[data-testid="tree-row"]')].map((r) => r.textContent)).toEqual(['orders', 'totals']);
    expect(host.querySelector('[data-testid="schema-tree"] .spin')).toBeNull();
    root.unmount();
    host.remove();
  });
});

describe('the decoding worker', () => {
  it('starts as an SQL window\'s page starts, before its tree\'s answer comes; a key-value window starts none', async () => {
    const started: string[] = [];
    vi.stubGlobal('Worker', class {
      onmessage: ((e: MessageEvent) => void) | null = null;
      constructor(url: URL) { started.push(String(url)); }
      postMessage() {}
    });
    let answer: (r: Response) => void = () => {};
    earlyFetch = () => new Promise((resolve) => { answer = resolve; });
    window.__CONNECTION = connectionOf('Redis');
    startWindow(new WindowStore());
    expect(started).toEqual([]);

    delete window.__CONNECTION;
    window.__CONNECTION = connectionOf('SQLite');
    startEarly(messages(async () => '200 application/json\nnull'));
    await vi.waitFor(() => expect(fetched).toHaveLength(1), poll);
    startWindow(new WindowStore());
    // Still no answer to the tree's read: the worker is on its way all the same.
    expect(started).toHaveLength(1);
    expect(started[0]).toContain('decoder.worker');
    answer(bytesResponse([['early', 'table']]));
  });
});

// The next window's page is loaded ahead in standby, with no connection: it sends nothing and
// starts nothing until the program hands it its window's connection and wakes it, and then starts
// once, with its early calls, as a page loaded for its window does.
describe('a database page loaded ahead in standby', () => {
  it('sends nothing while it waits, and starts once, for the connection it was handed, when taken', async () => {
    globalThis.__TESSALUNE_STANDBY__ = true;
    const handler = messages(async () => '200 application/json\nnull');
    // The head's script runs in standby: nothing goes out, and the start that follows may send.
    startEarly(handler);
    const starts: (string | undefined)[] = [];
    startWhenTaken(() => { starts.push(window.__CONNECTION); startEarly(handler); });
    expect(posted).toEqual([]);
    expect(starts).toEqual([]);
    expect(globalThis.__TESSALUNE_EARLY_START__).toBeUndefined();

    // The program's handover: the window's scripts, then the wake.
    const before = Date.now();
    window.__CONNECTION = connectionOf('PostgreSQL');
    expect(globalThis.__TESSALUNE_WAKE__?.()).toBe(true);
    expect(starts).toEqual([connectionOf('PostgreSQL')]);
    expect(posted).toEqual([`connect\n${JSON.stringify({ config: { type: 'PostgreSQL', options: { host: 'db' } } })}`]);
    await vi.waitFor(() => expect(fetched.map((f) => f.body)).toEqual([JSON.stringify({ sql: tablesListSql('PostgreSQL') })]), poll);
    expect(takenAt()).toBeGreaterThanOrEqual(before - 1);

    // A second wake (a handover run twice) starts nothing more.
    expect(globalThis.__TESSALUNE_WAKE__?.() ?? false).toBe(false);
    expect(starts).toHaveLength(1);
    expect(posted).toHaveLength(1);
  });

  // The woken page's first frame waits for the connect's answer, never for more: a connect that
  // succeeded, one that failed, and one that does not answer all let it draw. The tree's read went
  // out with the connect in each.
  it('draws its first frame once the connect has answered, or at the limit', async () => {
    // `answered`: the window then starts on the connect's answer as it stands, drawn once for it.
    const cases: { name: string; connect: () => Promise<unknown>; reads: number; answered: boolean }[] = [
      { name: 'connected', connect: async () => '200 application/json\nnull', reads: 1, answered: true },
      { name: 'refused', connect: async () => '400 application/json\n"refused"', reads: 1, answered: true },
      { name: 'no answer', connect: () => new Promise(() => {}), reads: 1, answered: false },
    ];
    for (const c of cases) {
      fetched = []; posted = [];
      globalThis.__TESSALUNE_EARLY_START__ = undefined;
      globalThis.__TESSALUNE_EARLY_CALLS__ = undefined;
      window.__CONNECTION = connectionOf('SQLite');
      startEarly(messages(c.connect));
      const waited = performance.now();
      expect(await earlyConnectAnswered(c.name === 'no answer' ? 50 : 10_000), c.name).toBe(c.answered);
      expect(fetched.length, c.name).toBe(c.reads);
      expect(performance.now() - waited, c.name).toBeLessThan(5_000);
    }
    // Where nothing was sent early (a key-value window), nothing is waited for.
    globalThis.__TESSALUNE_EARLY_CONNECT__ = undefined;
    expect(await earlyConnectAnswered(10_000)).toBe(false);
  });

  // Its first message to the call handler, which WebKit is slow to send, goes as it waits: one
  // the program refuses (it is no call, and the page has no window yet), its refusal no failure.
  it('readies its way to the call handler as it waits, with a message that is no call', async () => {
    const sent: string[] = [];
    let refused = false;
    readyCallHandler({ postMessage: (m) => { sent.push(m); return Promise.reject(new Error('calls come only from the program\'s windows')).finally(() => { refused = true; }); } });
    expect(sent).toEqual(['']);
    await vi.waitFor(() => expect(refused).toBe(true), poll);
  });

  it('starts at once where it was loaded for its window', () => {
    const starts: number[] = [];
    startWhenTaken(() => starts.push(1));
    expect(starts).toEqual([1]);
    expect(globalThis.__TESSALUNE_WAKE__).toBeUndefined();
    expect(takenAt()).toBeUndefined();
  });
});
