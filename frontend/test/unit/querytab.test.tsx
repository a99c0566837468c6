// The query tab against a scripted transport: edits that can't be stored, and runs that can't be
// recorded, are shown in the tab instead of being lost without a word.
import { completionStatus } from '@codemirror/autocomplete';
import { undo } from '@codemirror/commands';
import { EditorView } from '@codemirror/view';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { ConnectionItem } from '../../src/connections/kinds';
import { QueryPanel } from '../../src/editor/QueryPanel';
import { QueryTab } from '../../src/editor/QueryTab';
import type { CompletionItem } from '../../src/editor/SqlEditor';
import { i18n, initI18n } from '../../src/runtime/i18n';
import { setTransport } from '../../src/runtime/ipc';
import { DialogHost } from '../../src/ui/dialogs';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// The document has no layout: text ranges measure as empty, as the editor expects of a browser.
Object.assign(Range.prototype, { getClientRects: () => [], getBoundingClientRect: () => new DOMRect() });

type Answer = { status: number; body: unknown };
type Handler = (args: Record<string, unknown>) => Answer | Promise<Answer>;
let handlers: Record<string, Handler> = {};
let calls: { command: string; args: Record<string, unknown> }[] = [];
const ok = (body: unknown) => () => ({ status: 200, body });
const fail = (text: string) => () => ({ status: 400, body: text });

setTransport({
  call: async (command, args) => {
    calls.push({ command, args: args as Record<string, unknown> });
    const h = handlers[command] ?? (() => ({ status: 404, body: `Command ${command} not found` }));
    const { status, body } = await h(args as Record<string, unknown>);
    return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
  },
});

const connection: ConnectionItem = {
  cid: 'c1', name: 'Local', config: { type: 'PostgreSQL', options: { readonly: false } },
};

let root: Root | null = null;
beforeAll(() => initI18n('en'));
afterEach(async () => {
  act(() => root?.unmount());
  root = null;
  await new Promise((r) => setTimeout(r, 20)); // stores a closing tab makes land before the next test
  document.body.innerHTML = '';
  calls = [];
});

const settle = (ms = 0) => act(async () => { await new Promise((r) => setTimeout(r, ms)); });

async function mount(completion: CompletionItem[] = []) {
  const host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  act(() => root!.render(<I18nextProvider i18n={i18n}><QueryTab qid="q1" name="SQL Query" connection={connection} completion={completion} /><DialogHost /></I18nextProvider>));
  await settle();
  const view = EditorView.findFromDOM(document.querySelector('.cm-editor') as HTMLElement)!;
  return {
    view,
    type: (text: string) => act(() => { view.dispatch({ changes: { from: view.state.doc.length, insert: text } }); }),
  };
}

const alerts = () => [...document.querySelectorAll('.notice[role="alert"] span')].map((e) => e.textContent);
const button = (name: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === name)!;

describe('query tab', () => {
  it('shows a failed autosave, keeps the text and stores it on Retry', async () => {
    handlers = {
      query_content: ok('select 1'),
      statements_position: ok([]),
      update_query: fail('Local data database: disk I/O error'),
    };
    const { view, type } = await mount();
    expect(view.state.doc.toString()).toBe('select 1');
    // The 2-second autosave on a fake clock: nothing is stored a moment before it is due.
    vi.useFakeTimers();
    try {
      type(';');
      await act(async () => { await vi.advanceTimersByTimeAsync(1_999); });
      expect(calls.filter((c) => c.command === 'update_query')).toEqual([]);
      await act(async () => { await vi.advanceTimersByTimeAsync(1); });
    } finally {
      vi.useRealTimers();
    }
    await settle();
    expect(alerts()).toEqual(['The query could not be saved: Local data database: disk I/O error']);
    handlers.update_query = ok(null);
    act(() => button('Retry').click());
    await settle();
    expect(alerts()).toEqual([]);
    const stores = calls.filter((c) => c.command === 'update_query').map((c) => c.args);
    expect(stores).toEqual([{ qid: 'q1', content: 'select 1;' }, { qid: 'q1', content: 'select 1;' }]);
  }, 20000); // a limit, not a wait: the editor can take seconds to mount on a busy machine

  it('stores a pending text at once when the tab closes', async () => {
    handlers = { query_content: ok(''), statements_position: ok([]), update_query: ok(null) };
    const { type } = await mount();
    type('select 2');
    act(() => root!.unmount());
    root = null;
    await settle();
    expect(calls.filter((c) => c.command === 'update_query').map((c) => c.args.content)).toEqual(['select 2']);
  });

  it('stores nothing for a text that was only loaded, and marks its statements', async () => {
    handlers = {
      query_content: ok('select 1;\nselect 2'),
      statements_position: ok([{ startLine: 1, startColumn: 1, endLine: 1, endColumn: 10 }, { startLine: 2, startColumn: 1, endLine: 2, endColumn: 9007199254740991 }]),
      update_query: ok(null),
    };
    await mount();
    await settle(20);
    expect([...document.querySelectorAll('.cm-statement')].map((e) => e.textContent)).toEqual(['select 1;', 'select 2']);
    act(() => root!.unmount());
    root = null;
    await settle();
    expect(calls.filter((c) => c.command === 'update_query')).toEqual([]);
  });

  it('formats the statement at the caret as one undoable edit, and shows a minify failure', async () => {
    handlers = {
      query_content: ok('select  1;\nselect 2'),
      statements_position: ok([{ startLine: 1, startColumn: 1, endLine: 1, endColumn: 11 }, { startLine: 2, startColumn: 1, endLine: 2, endColumn: 9007199254740991 }]),
      format: (a) => ({ status: 200, body: String(a.sql).replace('select  1', 'SELECT\n  1') }),
      minify: fail('unterminated quoted string'),
      update_query: ok(null),
    };
    const { view } = await mount();
    await settle(20);
    act(() => { view.dispatch({ selection: { anchor: 3 } }); });
    // Shift+Ctrl+L and Shift+Ctrl+J as a browser sends them: the upper-case key and its key code.
    const key = (k: string) => act(() => {
      const e = new KeyboardEvent('keydown', { key: k, ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true });
      Object.defineProperty(e, 'keyCode', { value: k.charCodeAt(0) });
      view.contentDOM.dispatchEvent(e);
    });
    key('L');
    await settle(20);
    expect(calls.find((c) => c.command === 'format')?.args).toEqual({ sql: 'select  1;' });
    expect(view.state.doc.toString()).toBe('SELECT\n  1;\nselect 2');
    act(() => { undo(view); });
    expect(view.state.doc.toString()).toBe('select  1;\nselect 2');
    await settle(20);
    key('J');
    await settle(20);
    expect(calls.find((c) => c.command === 'minify')?.args).toEqual({ db: 'PostgreSQL', sql: 'select  1;' });
    expect(document.querySelector('[role="alertdialog"] p')?.textContent).toBe('unterminated quoted string');
  });

  it('keeps a completion list that waits for the typing pause closed once Ctrl+Enter is pressed', async () => {
    // The run's statement split is held until the pause has long passed.
    let split: (() => void) | null = null;
    const splitCalls = () => calls.filter((c) => c.command === 'statements_position').length;
    handlers = {
      query_content: ok(''),
      statements_position: () => (splitCalls() < 2 ? { status: 200, body: [] }
        : new Promise((resolve) => { split = () => resolve({ status: 200, body: [] }); })),
      update_query: ok(null),
    };
    const { view } = await mount([{ label: 'customers', detail: 'Table' }]);
    vi.useFakeTimers();
    try {
      // The list opens at the timer after the key; Ctrl+Enter comes before it.
      act(() => { view.dispatch({ changes: { from: 0, insert: 'select * from cu' }, selection: { anchor: 16 }, userEvent: 'input.type' }); });
      expect(completionStatus(view.state)).toBe('pending');
      act(() => {
        const e = new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true, cancelable: true });
        Object.defineProperty(e, 'keyCode', { value: 13 });
        view.contentDOM.dispatchEvent(e);
      });
      await act(async () => { await vi.advanceTimersByTimeAsync(500); });
      expect(split).not.toBeNull(); // the run waits for its split
      expect(completionStatus(view.state)).toBeNull();
    } finally {
      act(() => split?.());
      vi.useRealTimers();
    }
  });

  it('runs the statement just typed with the places the editor was given for it, and asks again for a text changed since', async () => {
    const splits = () => calls.filter((c) => c.command === 'statements_position').map((c) => c.args.sql);
    const runs = () => calls.filter((c) => c.command === 'sql_query').map((c) => c.args.sql);
    handlers = {
      query_content: ok(''),
      statements_position: ({ sql }) => ({ status: 200, body: sql === '' ? [] : [{ startLine: 1, startColumn: 1, endLine: 1, endColumn: 9007199254740991 }] }),
      update_query: ok(null),
      sql_query: ok({ columns: [], rows: [] }),
      create_query_history: ok(null),
    };
    const { view, type } = await mount();
    type('select 1');
    await settle();
    act(() => button('Run Current Statement').click());
    await settle(50);
    expect(runs()).toEqual(['select 1']);
    expect(splits()).toEqual(['', 'select 1']); // the load's and the typing's, none of the run's
    // A change whose places have not come back yet: the run asks for them itself.
    act(() => { view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: 'select 2' } }); });
    act(() => button('Run Current Statement').click());
    await settle(50);
    expect(runs()).toEqual(['select 1', 'select 2']);
  });

  it('runs the statement at the caret on Ctrl+Enter pressed before the editor has the places of the text just typed', async () => {
    const runs = () => calls.filter((c) => c.command === 'sql_query').map((c) => c.args.sql);
    const asked = new Map<string, number>();
    handlers = {
      query_content: ok(''),
      // The typing's own ask never answers; the run's ask of the same text does.
      statements_position: ({ sql }) => {
        const n = (asked.get(sql as string) ?? 0) + 1;
        asked.set(sql as string, n);
        if (sql === '' || n > 1) return { status: 200, body: sql === '' ? [] : [{ startLine: 1, startColumn: 1, endLine: 1, endColumn: 9007199254740991 }] };
        return new Promise<Answer>(() => {});
      },
      update_query: ok(null),
      sql_query: ok({ columns: [], rows: [] }),
      create_query_history: ok(null),
    };
    const { view, type } = await mount();
    type('select 1');
    act(() => {
      const e = new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true, cancelable: true });
      Object.defineProperty(e, 'keyCode', { value: 13 });
      view.contentDOM.dispatchEvent(e);
    });
    for (const end = Date.now() + 10_000; runs().length === 0 && Date.now() < end; ) await settle(20);
    expect(runs()).toEqual(['select 1']);
  });

  it('shows a run that could not be recorded in the history', async () => {
    handlers = {
      query_content: ok('select * from gone'),
      statements_position: ok([{ startLine: 1, startColumn: 1, endLine: 1, endColumn: 9007199254740991 }]),
      sql_query: fail('relation "gone" does not exist'),
      create_query_history: fail('Local data database: database is locked'),
    };
    await mount();
    await settle();
    act(() => button('Run Current Statement').click());
    await settle(50);
    expect(document.querySelector('.result-error')?.textContent).toBe('relation "gone" does not exist');
    expect(calls.find((c) => c.command === 'create_query_history')?.args).toEqual({
      cid: 'c1', qid: 'q1', content: 'select * from gone', errorContent: 'relation "gone" does not exist',
    });
    expect(alerts()).toEqual(['The run could not be recorded in the history: Local data database: database is locked']);
  });
});

describe('query panel', () => {
  function mountPanel(opened: string[], deleted: string[]) {
    const host = document.createElement('div');
    document.body.append(host);
    root = createRoot(host);
    act(() => root!.render(<I18nextProvider i18n={i18n}>
      <QueryPanel cid="c2" activeQid={null} onOpen={(q) => opened.push(q.name)} onDeleted={(qid) => deleted.push(qid)} />
      <DialogHost />
    </I18nextProvider>));
  }
  const names = () => [...document.querySelectorAll('.query-item')].map((e) => e.textContent);

  it('makes a saved query of each dropped file, named after it, without opening tabs', async () => {
    let stored: { qid: string; name: string }[] = [];
    handlers = {
      query_list: () => ({ status: 200, body: [...stored].reverse() }),
      create_query: (a) => { stored.push({ qid: `q${stored.length}`, name: String(a.name) }); return { status: 200, body: `q${stored.length - 1}` }; },
    };
    const opened: string[] = [];
    mountPanel(opened, []);
    await settle();
    expect(document.querySelector('.query-empty')?.textContent).toBe('No Query');
    const files = [new File(['select 1;'], 'a.sql'), new File(['select 2;'], 'b.sql')];
    const list = document.querySelector('.query-list')!;
    const drop = new Event('drop', { bubbles: true, cancelable: true });
    Object.defineProperty(drop, 'dataTransfer', { value: { types: ['Files'], files } });
    act(() => { list.dispatchEvent(drop); });
    await settle(20);
    expect(calls.filter((c) => c.command === 'create_query').map((c) => c.args)).toEqual([
      { cid: 'c2', name: 'a.sql', content: 'select 1;' }, { cid: 'c2', name: 'b.sql', content: 'select 2;' }]);
    expect(names()).toEqual(['b.sql', 'a.sql']);
    expect(opened).toEqual([]);
    stored = [];
  });

  it('puts a new query first in the list and opens it', async () => {
    handlers = {
      query_list: ok([{ qid: 'old', name: 'Old' }]),
      create_query: ok('new'),
      delete_query: ok(null),
    };
    const opened: string[] = [];
    const deleted: string[] = [];
    mountPanel(opened, deleted);
    await settle();
    act(() => (document.querySelector('button[aria-label="New Query"]') as HTMLButtonElement).click());
    await settle();
    expect(names()).toEqual(['SQL Query', 'Old']);
    expect(opened).toEqual(['SQL Query']);
    expect(calls.find((c) => c.command === 'create_query')?.args).toEqual({ cid: 'c2', name: 'SQL Query', content: '' });
  });
});
