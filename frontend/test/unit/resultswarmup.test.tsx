// A query tab draws its results pane once out of sight while it waits for the page's first
// statement, so that the run's own pane meets fonts and code already made ready: a running
// statement's note, then a grid of a few rows with its footer, each in a frame of its own, then
// nothing. It never shows, takes no focus and no click, calls nothing on the connection, and
// gives way at once to a run.
import { EditorView } from '@codemirror/view';
import type { Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ConnectionItem } from '../../src/connections/kinds';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
Object.assign(Range.prototype, { getClientRects: () => [], getBoundingClientRect: () => new DOMRect() });
globalThis.ResizeObserver ??= class { observe() {} unobserve() {} disconnect() {} } as unknown as typeof ResizeObserver;

const connection: ConnectionItem = { cid: 'c1', name: 'Local', config: { type: 'SQLite', options: { readonly: false } } };

let calls: string[] = [];
let answerQuery: ((error: string) => void) | null = null;
const whole = [{ startLine: 1, startColumn: 1, endLine: 1, endColumn: 9007199254740991 }]; // the text is one statement
const bodies: Record<string, unknown> = { query_content: '', update_query: null, get_storage: null, statement_readonly: true, create_query_history: null, ddl_type: { table: false, suggest: false } };

let root: Root | null = null;
afterEach(() => { act(() => root?.unmount()); root = null; document.body.innerHTML = ''; });

// Each test is a page of its own: the warm-up happens once per page.
// (React too, so that the tab and the test share one.)
let page: { QueryTab: typeof import('../../src/editor/QueryTab').QueryTab; i18n: typeof import('../../src/runtime/i18n').i18n; I18nextProvider: typeof import('react-i18next').I18nextProvider };
let act: typeof import('react').act;
let createRoot: typeof import('react-dom/client').createRoot;
beforeEach(async () => {
  vi.resetModules();
  act = (await import('react')).act;
  createRoot = (await import('react-dom/client')).createRoot;
  calls = [];
  answerQuery = null;
  const ipc = await import('../../src/runtime/ipc');
  ipc.setTransport({
    call: async (command, args) => {
      calls.push(command);
      // A statement fails when the test says so.
      if (command === 'sql_query') return new Response(JSON.stringify(await new Promise((r) => { answerQuery = r; })), { status: 400, headers: { 'Content-Type': 'application/json' } });
      const body = command === 'statements_position' ? ((args as { sql: string }).sql === '' ? [] : whole) : bodies[command] ?? null;
      return new Response(JSON.stringify(body), { status: 200, headers: { 'Content-Type': 'application/json' } });
    },
  });
  const i18n = await import('../../src/runtime/i18n');
  await i18n.initI18n('en');
  page = { QueryTab: (await import('../../src/editor/QueryTab')).QueryTab, i18n: i18n.i18n, I18nextProvider: (await import('react-i18next')).I18nextProvider };
});

// The page's own frames: a warm-up that would begin has drawn its first step by the end of these
// (each of its steps waits for a frame, then a task, which runs before the next frame).
async function frames(count = 8): Promise<void> {
  for (let i = 0; i < count; i++) await act(async () => { await new Promise((r) => requestAnimationFrame(r)); });
}

// Polls for the state through the tests' shared poll, letting React finish its work at each look.
async function until(check: () => boolean, what: string): Promise<void> {
  await vi.waitFor(async () => {
    await act(async () => {});
    if (!check()) throw new Error(`never: ${what}`);
  }, { timeout: 10_000, interval: 20 });
}

// `hidden`: the tab kept in the background, as the window keeps the tabs not shown.
async function mount(qid = 'q1', { hidden = false } = {}) {
  const host = document.createElement('div');
  document.body.append(host);
  root ??= createRoot(host);
  const { QueryTab, i18n, I18nextProvider } = page;
  act(() => root!.render(<I18nextProvider i18n={i18n}><div hidden={hidden}><QueryTab key={qid} qid={qid} name="SQL Query" connection={connection} /></div></I18nextProvider>));
  await until(() => document.querySelector(`[data-qid="${qid}"] .loading-mark`) === null && document.querySelector(`[data-qid="${qid}"] .cm-editor`) !== null, 'the text loaded');
  const view = EditorView.findFromDOM(document.querySelector(`[data-qid="${qid}"] .cm-editor`) as HTMLElement)!;
  return { view, type: (text: string) => act(() => { view.dispatch({ changes: { from: view.state.doc.length, insert: text } }); }) };
}

const warmup = () => document.querySelector<HTMLElement>('[data-testid="results-warmup"]');
const pane = () => document.querySelector('.query-results')!;

describe('the results pane made ready while a statement is written', () => {
  it('draws a running note, then a grid with its footer, out of sight and out of reach, then nothing, once a page', async () => {
    // What the page shows of it at each change, from before the tab opens.
    const seen: string[] = [];
    const look = () => {
      const w = warmup();
      if (!w) return;
      // Hidden from sight, from assistive technology, and from focus and the pointer.
      expect(w.getAttribute('aria-hidden')).toBe('true');
      expect(w.hasAttribute('inert')).toBe(true);
      const shown = w.querySelector('.grid-footer') ? `grid ${w.querySelector('.grid-footer span')?.textContent}` : w.querySelector('[role="status"]')?.textContent?.replace(/[\d.]+ s$/, '') ?? '';
      if (seen[seen.length - 1] !== shown) seen.push(shown);
    };
    const watch = new MutationObserver(look);
    watch.observe(document.body, { subtree: true, childList: true, characterData: true });
    const { view } = await mount();
    // The tab drawn again before the warm-up is over (a selection made): it still goes on.
    act(() => { view.dispatch({ changes: { from: 0, insert: 'SELECT' }, selection: { anchor: 0, head: 3 } }); });
    await until(() => seen.length > 0 && !warmup(), 'the warm-up over');
    watch.disconnect();
    expect(seen).toEqual(['Running', 'grid 3 rows']);
    // The user's own pane showed nothing meanwhile, nothing went to the connection, and the
    // text is the user's.
    expect(pane().textContent).toBe('');
    expect(calls.filter((c) => c.startsWith('sql_'))).toEqual([]);
    expect(view.state.doc.toString()).toBe('SELECT');
    // Another tab of the same page: the page's fonts and code are ready already.
    act(() => root!.unmount());
    root = null;
    await mount('q2');
    await frames();
    expect(warmup()).toBeNull();
  });

  it('gives way to a run at once: the run shows in its own pane, and the warm-up draws nothing more', async () => {
    const { view, type } = await mount();
    type('SELECT 1');
    await until(() => warmup() !== null, 'the warm-up begun');
    act(() => {
      const e = new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true, cancelable: true });
      Object.defineProperty(e, 'keyCode', { value: 13 });
      view.contentDOM.dispatchEvent(e);
    });
    await until(() => pane().querySelector('[role="status"]') !== null, 'the run shown');
    expect(warmup()).toBeNull();
    expect(pane().querySelector('[role="status"]')!.textContent).toMatch(/^Running/);
    answerQuery!('no such table: t');
    await until(() => pane().querySelector('[role="alert"]') !== null, 'the run over');
    expect(pane().querySelector('[role="alert"] pre')!.textContent).toBe('no such table: t');
    await frames();
    expect(warmup()).toBeNull();
    expect(document.querySelectorAll('.result-grid')).toHaveLength(0);
  });

  it('is left to a tab in view: one kept in the background draws nothing, and the next one shown makes the pane ready', async () => {
    await mount('q1', { hidden: true });
    await frames();
    expect(warmup()).toBeNull();
    act(() => root!.unmount());
    root = null;
    // Each step is drawn for a frame only: a change the poll could miss is kept as it happens.
    let ready = false;
    const watch = new MutationObserver(() => { ready ||= warmup()?.querySelector('.grid-footer') != null; });
    watch.observe(document.body, { subtree: true, childList: true });
    await mount('q2');
    await until(() => ready && warmup() === null, 'the pane made ready in the tab in view, then the warm-up over');
    watch.disconnect();
  });
});
