import { afterAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { CommandError, CommandNotFound, emit, errorText, invoke, listen, onStatementsRan, setTransport, WholeAnswer } from '../../src/runtime/ipc';
import { readBytesFormat, readEditorOptions, readFormatTableNumber, readLanguage, readZoom, stepZoom } from '../../src/runtime/settings';
import { getStorage, setStorage, storageKeys } from '../../src/runtime/storage';
import { initTheme, resolveTheme } from '../../src/runtime/theme';

type Call = { command: string; args: unknown };

// How the fake answers: as a request does (a Response), or as the call socket and a window's
// script messages do (an answer that came whole, its body text or bytes).
let answerForm: 'request' | 'socket' | 'message' = 'request';

// A transport answering from a table of command -> [status, content type, body].
function fake(answers: Record<string, [number, string, string | ArrayBuffer]>) {
  const calls: Call[] = [];
  setTransport({
    async call(command, args) {
      calls.push({ command, args });
      const a = answers[command] ?? [404, 'text/plain; charset=utf-8', `Command ${command} not found`];
      if (answerForm === 'request') return new Response(a[2], { status: a[0], headers: { 'Content-Type': a[1] } });
      // The socket's frame holds the answer after its line; a message's text answer is a string.
      const body = typeof a[2] === 'string' ? new TextEncoder().encode(a[2]) : new Uint8Array(a[2]);
      const framed = new Uint8Array(body.length + 3);
      framed.set(body, 3);
      return new WholeAnswer(a[0], a[1], answerForm === 'message' && typeof a[2] === 'string' ? a[2] : framed.subarray(3));
    },
  });
  return calls;
}

const json = (v: unknown): [number, string, string] => [200, 'application/json', JSON.stringify(v)];
const fail = (v: unknown): [number, string, string] => [400, 'application/json', JSON.stringify(v)];

describe.each(['request', 'socket', 'message'] as const)('invoke, answered as a %s is', (form) => {
  beforeEach(() => { answerForm = form; });
  afterAll(() => { answerForm = 'request'; });

  it('answers JSON, bytes and null, and rejects with the failure value', async () => {
    const bytes = new Uint8Array([1, 2, 255]).buffer;
    fake({ hostname: json('box'), sql_select: [200, 'application/octet-stream', bytes], set_theme: [200, 'application/json', 'null'], test: fail('password authentication failed') });
    expect(await invoke('hostname')).toBe('box');
    expect(new Uint8Array(await invoke<ArrayBuffer>('sql_select'))).toEqual(new Uint8Array([1, 2, 255]));
    expect(await invoke('set_theme', { theme: 'dark' })).toBeNull();
    const e = await invoke('test').catch((x) => x);
    expect(e).toBeInstanceOf(CommandError);
    expect(errorText(e)).toBe('password authentication failed');
  });

  it.each(['pieces first', 'response first'])('puts together an answer handed over in pieces, %s', async (order) => {
    // The web process extension's pieces: each written into its place in the answer's buffer.
    const whole = Uint8Array.from({ length: 10 }, (_, i) => i * 11);
    const give = (n: number) => {
      const answer = new ArrayBuffer(whole.length);
      for (let at = 0; at < whole.length; at += 4) {
        const length = Math.min(4, whole.length - at);
        new Uint8Array(answer, at, length).set(whole.subarray(at, at + length));
        window.__TESSALUNE_ANSWER__!(n, answer, at, length, whole.length);
      }
    };
    fake({ sql_query: [200, 'application/x-tessalune-shared', '7'] });
    if (order === 'pieces first') give(7);
    const answer = invoke<ArrayBuffer>('sql_query');
    if (order === 'response first') {
      await new Promise((r) => setTimeout(r, 10));
      give(7);
    }
    expect(new Uint8Array(await answer)).toEqual(whole);
  });

  it('tells an unknown command from a failure, and a dropped connection is a failure', async () => {
    fake({});
    const e = await invoke('plugin:dialog|open').catch((x) => x);
    expect(e).toBeInstanceOf(CommandNotFound);
    expect(errorText(e)).toBe('Command plugin:dialog|open not found');
    setTransport({ call: () => Promise.reject(new TypeError('Failed to fetch')) });
    const d = await invoke('hostname').catch((x) => x);
    expect(d).toBeInstanceOf(CommandError);
    expect(errorText(d)).toBe('Failed to fetch');
    // A call that cannot even be sent is a failed call too, never an exception at the call site.
    setTransport({ call: () => { throw new TypeError('no handler'); } });
    const sent = invoke('hostname');
    expect(errorText(await sent.catch((x) => x))).toBe('no handler');
  });

  it('tells who shows the transaction once a statement has settled, answered or failed', async () => {
    fake({ sql_execute: json(null), sql_transaction: fail('syntax error') });
    const heard: string[] = [];
    const stop = onStatementsRan(() => heard.push('settled'));
    const ran = invoke('sql_execute', { sql: 'BEGIN' }).then(() => heard.push('answered'));
    expect(heard).toEqual([]);
    await ran;
    const failed = await invoke('sql_transaction', { sqls: ['x'] }).catch((e) => e);
    expect(errorText(failed)).toBe('syntax error');
    await invoke('hostname').catch(() => {});
    stop();
    expect(heard).toEqual(['settled', 'answered', 'settled']);
  });
});

describe('events', () => {
  it('delivers native events to listeners until they unsubscribe', () => {
    const seen: unknown[] = [];
    const off = listen('refresh-connections', (p) => seen.push(p));
    window.__TESSALUNE_EVENT__!('refresh-connections', null);
    window.__TESSALUNE_EVENT__!('switch-settings-tab', 'general');
    off();
    window.__TESSALUNE_EVENT__!('refresh-connections', 1);
    expect(seen).toEqual([null]);
  });

  it('a window that cannot broadcast still hears its own event', async () => {
    fake({});
    const seen = vi.fn();
    const off = listen('refresh-connections', seen);
    await emit('refresh-connections');
    off();
    expect(seen).toHaveBeenCalledOnce();
  });
});

describe('local-storage settings', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ['75', 100], ['abc', 100], ['80', 80], ['200', 200], ['201', 100], ['120', 120], [null, 100],
  ])('zoom %s reads as %d', (stored, zoom) => {
    if (stored !== null) localStorage.setItem('zoom', stored);
    expect(readZoom()).toBe(zoom);
  });

  it('zooms in steps of 10 within 80 and 200', () => {
    expect(stepZoom(80, -1)).toBe(80);
    expect(stepZoom(100, -1)).toBe(90);
    expect(stepZoom(195, 1)).toBe(200);
  });

  it.each([['40', 26], ['5', 10], ['x', 13], ['18', 18]])('EditorFontSize %s reads as %d', (stored, size) => {
    localStorage.setItem('EditorFontSize', stored);
    expect(readEditorOptions().fontSize).toBe(size);
  });

  it('editor options default, line height clamps, word wrap only off for "off"', () => {
    expect(readEditorOptions()).toEqual({ fontFamily: 'JetBrainsMono', fontSize: 13, lineHeight: 22, wordWrap: true, fontLigatures: true });
    localStorage.setItem('EditorLineHeight', '99');
    localStorage.setItem('EditorWordWrap', 'off');
    localStorage.setItem('EditorFontFamily', 'Fira Code');
    expect(readEditorOptions()).toMatchObject({ fontFamily: 'Fira Code', lineHeight: 50, wordWrap: false });
  });

  it('number format and bytes format fall back to their defaults', () => {
    expect(readFormatTableNumber()).toBe(true);
    localStorage.setItem('formatTableNumber', '0');
    expect(readFormatTableNumber()).toBe(false);
    localStorage.setItem('BytesFormat', 'hex');
    expect(readBytesFormat()).toBe('Bytes size');
    localStorage.setItem('BytesFormat', 'Hex');
    expect(readBytesFormat()).toBe('Hex');
  });

  it.each([
    [null, ['fr-FR'], 'fr-FR'], [null, ['fr-CA'], 'en'], [null, ['FR'], 'fr-FR'], [null, ['ja', 'de-DE'], 'de'],
    [null, ['zh-cn'], 'zh-CN'], [null, ['zh-TW'], 'en'], ['zh-CN', ['de'], 'zh-CN'], ['fr', ['de'], 'de'],
  ])('stored language %s with browser %j reads as %s', (stored, preferred, language) => {
    if (stored) localStorage.setItem('language', stored);
    expect(readLanguage(preferred)).toBe(language);
  });
});

describe('theme', () => {
  it('auto follows the system; light and dark are fixed', () => {
    expect(resolveTheme('auto', true)).toBe('dark');
    expect(resolveTheme('auto', false)).toBe('light');
    expect(resolveTheme('light', true)).toBe('light');
    expect(resolveTheme('dark', false)).toBe('dark');
  });

  // A window's shell hands the page the application's theme before its scripts run; the page
  // host hands none, and the page asks. A value that is no theme is not taken.
  it.each([
    ['dark', 'light', [], 'dark'],
    ['auto', 'dark', [], 'light'],
    [undefined, 'dark', ['get_theme'], 'dark'],
    ['purple', 'dark', ['get_theme'], 'dark'],
  ] as const)('handed %s, with get_theme answering %s, asks %j and draws %s', async (given, answer, asked, drawn) => {
    const calls = fake({ get_theme: json(answer) });
    const root = document.documentElement;
    delete root.dataset.theme;
    if (given === undefined) delete root.dataset.appTheme;
    else root.dataset.appTheme = given;
    await initTheme();
    expect(calls.map((c) => c.command)).toEqual(asked);
    expect(root.dataset.theme).toBe(drawn);
  });
});

describe('getStorage and setStorage', () => {
  it.each([
    ['chatPanel', 'true', true], ['chatPanel', '"yes"', undefined], ['chatPanel', 'null', undefined],
    ['chatPanel', 'not json', undefined],
  ])('%s stored as %s reads as %j', async (key, stored, value) => {
    fake({ get_storage: json(stored) });
    expect(await getStorage('c1', key, storageKeys.chatPanel.form)).toBe(value);
  });

  it('checks the form of page sizes, approvals and transform rules', async () => {
    const read = async (stored: string, form: (v: unknown) => unknown) => {
      fake({ get_storage: json(stored) });
      return getStorage('c1', 'k', form as never);
    };
    const limit = storageKeys.limit('public', 'users').form;
    expect(await read('50', limit)).toBe(50);
    expect(await read('0', limit)).toBeUndefined();
    expect(await read('"50"', limit)).toBeUndefined();
    expect(await read('{"run_query":true}', storageKeys.toolAutoApprove.form)).toEqual({ run_query: true });
    expect(await read('{"run_query":1}', storageKeys.toolAutoApprove.form)).toBeUndefined();
    const rules = storageKeys.columnTransform.form;
    expect(await read('[{"table":"","column":"ts","type":"MS_TO_UTC"}]', rules)).toEqual([{ table: '', column: 'ts', type: 'MS_TO_UTC' }]);
    expect(await read('[{"table":"","column":"ts","type":"MS"}]', rules)).toBeUndefined();
  });

  it('a failed read is a missing setting', async () => {
    fake({ get_storage: fail('Local data database: locked') });
    expect(await getStorage('c1', 'chatPanel', storageKeys.chatPanel.form)).toBeUndefined();
  });

  it('a value equal to its default is removed, others are stored as JSON text', async () => {
    const calls = fake({ set_storage: json(null), delete_storage: json(null) });
    await setStorage('c1', 'limit:public.users', 100, 100);
    await setStorage('c1', 'limit:public.users', 250, 100);
    await setStorage('', 'column-transform', [{ table: 't', column: 'c', type: 'S_TO_LOCAL' }]);
    expect(calls).toEqual([
      { command: 'delete_storage', args: { cid: 'c1', key: 'limit:public.users' } },
      { command: 'set_storage', args: { cid: 'c1', key: 'limit:public.users', value: '250' } },
      { command: 'set_storage', args: { cid: '', key: 'column-transform', value: '[{"table":"t","column":"c","type":"S_TO_LOCAL"}]' } },
    ]);
  });

  it('a failed store rejects with the command error', async () => {
    fake({ set_storage: fail('Local data database: disk I/O error') });
    await expect(setStorage('c1', 'chatPanel', true)).rejects.toThrow('Local data database: disk I/O error');
  });
});

// In an application window a call goes as a script message to the window's handler and comes back
// as its text "{status} {type}\n{body}" (or ["{status} {type}", base64] for bytes), read by the
// runtime itself; the module is loaded afresh as a window's page loads it.
describe('invoke in an application window', () => {
  const loaded = async (postMessage: (m: string) => Promise<unknown>) => {
    vi.stubGlobal('location', { protocol: 'tessalune:', search: '?label=main', host: 'localhost' });
    vi.stubGlobal('webkit', { messageHandlers: { tessalune: { postMessage } } });
    vi.resetModules();
    return import('../../src/runtime/ipc');
  };
  afterAll(() => { vi.unstubAllGlobals(); vi.resetModules(); });

  it.each([
    ['a JSON answer', '200 application/json\n"box"', 'box'],
    ['an object', '200 application/json\n{"a":[1,"\\n"]}', { a: [1, '\n'] }],
    ['an empty answer', '200 application/json\n', null],
    ['a JSON answer of another type', '200 application/json; charset=utf-8\n7', 7],
  ])('answers %s as it stands', async (_, reply, value) => {
    const sent: string[] = [];
    const ipc = await loaded(async (m) => { sent.push(m); return reply; });
    expect(await ipc.invoke('get_connections_search', { n: 'x\ny' })).toEqual(value);
    expect(sent).toEqual(['get_connections_search\n{"n":"x\\ny"}']);
  });

  it('answers bytes, and fails as the program says, as a call that went wrong, or on a bad answer', async () => {
    const replies: Record<string, unknown> = {
      bytes: ['200 application/octet-stream', btoa(String.fromCharCode(1, 2, 255))],
      fail: '400 application/json\n"it failed"',
      missing: '404 text/plain; charset=utf-8\nCommand missing not found',
      dropped: '500 application/json\n"the call was dropped unanswered"',
      malformed: null,
      garbled: '200 application/json\n{"a":',
    };
    const ipc = await loaded(async (m) => {
      const name = m.slice(0, m.indexOf('\n'));
      if (name === 'gone') throw new Error('the page is going');
      return replies[name];
    });
    expect(new Uint8Array(await ipc.invoke<ArrayBuffer>('bytes'))).toEqual(new Uint8Array([1, 2, 255]));
    const failure = async (command: string) => ipc.invoke(command).then(() => 'answered', (e: unknown) => e);
    const failed = await failure('fail');
    expect(failed).toBeInstanceOf(ipc.CommandError);
    expect(ipc.errorText(failed)).toBe('it failed');
    expect(await failure('missing')).toBeInstanceOf(ipc.CommandNotFound);
    expect(ipc.errorText(await failure('dropped'))).toBe('the call was dropped unanswered');
    const gone = await failure('gone');
    expect([gone instanceof ipc.CommandError, ipc.errorText(gone)]).toEqual([true, 'the page is going']);
    expect(await failure('malformed')).toBeInstanceOf(ipc.CommandError);
    // An answer that is no JSON is an error of the page's, not a command's failure.
    expect(await failure('garbled')).toBeInstanceOf(SyntaxError);
  });

  it('fails a call whose message cannot be sent as a call', async () => {
    const ipc = await loaded(() => { throw new TypeError('no handler'); });
    const sent = ipc.invoke('hostname');
    const e = await sent.catch((x: unknown) => x);
    expect([e instanceof ipc.CommandError, ipc.errorText(e)]).toEqual([true, 'no handler']);
  });
});
