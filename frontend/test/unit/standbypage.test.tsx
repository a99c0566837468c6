// The database page loaded ahead in standby draws the window's frame before any window holds it,
// with no connection: whatever its parts call then waits, and goes out once, after the wake, as
// the window's. Woken, the page draws what its window has: the handed connection, connected
// once, its name on the window, its saved queries, and the panes as wide as they are stored now.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { inStandby } from '../../src/database/standby';
import { rowHeight } from '../../src/schema/TableList';
import { rowsAnswer } from './rowsAnswer';

globalThis.ResizeObserver ??= class { observe() {} unobserve() {} disconnect() {} } as unknown as typeof ResizeObserver;

const poll = { timeout: 10000, interval: 5 };
const connection = { cid: 'c1', name: 'Orders', config: { type: 'PostgreSQL', options: { host: 'db' } } };


// The tables the window's file answers its tree's read with ([name, type] rows); none: the read
// is never answered.
let tables: string[][] | null = null;
// The connect's failure, where it fails.
let connectFails: string | null = null;

// Each call the page made, with whether its window had taken it by then.
let calls: { command: string; args: Record<string, unknown>; woken: boolean }[] = [];
const named = (command: string) => calls.filter((c) => c.command === command);

const frames = (n: number) => new Promise<void>((done) => {
  const turn = () => (--n <= 0 ? done() : requestAnimationFrame(turn));
  requestAnimationFrame(turn);
});

// The page's entry, run as the program loads it (in standby, or for its window): a fresh module
// graph, so the entry's own store and runtime are the ones the test talks to.
// `imported` runs once the entry has run, before its first frame is drawn.
async function load(standby: boolean, windowConnection: unknown = connection, imported?: () => void): Promise<void> {
  // The program's scripts of the page: the theme, and the standby mark or the window's connection.
  document.documentElement.dataset.theme = 'light';
  document.documentElement.dataset.appTheme = 'light';
  if (standby) globalThis.__TESSALUNE_STANDBY__ = true;
  else window.__CONNECTION = JSON.stringify(windowConnection);
  vi.resetModules();
  const ipc = await import('../../src/runtime/ipc');
  ipc.setTransport({
    async call(command, args) {
      calls.push({ command, args: args as Record<string, unknown>, woken: !inStandby() });
      if (command === 'connect' && connectFails) return new Response(JSON.stringify(connectFails), { status: 500, headers: { 'Content-Type': 'application/json' } });
      if (command === 'sql_select' && tables) return new Response(rowsAnswer(tables), { status: 200, headers: { 'Content-Type': 'application/octet-stream' } });
      if (command === 'sql_select') return new Promise<Response>(() => {});
      const body = command === 'query_list' ? [{ qid: 'q1', name: 'Monthly totals', sql: 'SELECT 1' }] : null;
      return new Response(JSON.stringify(body), { status: 200, headers: { 'Content-Type': 'application/json' } });
    },
  });
  const { initI18n } = await import('../../src/runtime/i18n');
  await initI18n('en');
  await import('../../src/pages/database');
  imported?.();
  await vi.waitFor(() => expect(document.querySelector('.db-page')).not.toBeNull(), poll);
  // The frame's mount effects have run (and made their calls) by the frames after it was drawn.
  await frames(3);
}

// The window's start as it settles: connected, its saved queries listed, its close guarded.
async function settled(): Promise<void> {
  await vi.waitFor(() => {
    expect(document.querySelector('.db-badge')!.getAttribute('data-state')).toBe('connected');
    expect(document.body.textContent).toContain('Monthly totals');
    expect(named('plugin:window|guard_close').length).toBeGreaterThan(0);
  }, poll);
  await frames(3);
}

// Text typed into an input, as React hears it.
function type(input: HTMLInputElement, text: string): void {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, text);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

const closeWindow = () => window.dispatchEvent(new Event('beforeunload'));
// The calls made, each once: the development build's strict mode runs the effects of a part
// first drawn in an update (the saved queries, once the window's connection is known) twice.
const distinct = () => [...new Set(calls.map((c) => `${c.command} ${JSON.stringify(c.args)}`))].sort();

beforeEach(() => {
  document.body.innerHTML = '<div id="app"></div>';
  document.title = '';
  localStorage.clear();
});
afterEach(() => {
  // The page lets go of its frame and its listeners as its window closes.
  closeWindow();
  calls = [];
  tables = null;
  connectFails = null;
  delete window.__CONNECTION;
  globalThis.__TESSALUNE_STANDBY__ = undefined;
  globalThis.__TESSALUNE_WAKE__ = undefined;
  globalThis.__TESSALUNE_TAKEN_AT__ = undefined;
  globalThis.__TESSALUNE_EARLY_START__ = undefined;
});

describe('a database page drawn ahead in standby', () => {
  it('calls nothing before its window takes it, then makes the calls of a page loaded for that window, each as often', async () => {
    await load(false);
    await settled();
    const loadedForItsWindow = distinct();
    expect(loadedForItsWindow.filter((c) => c.startsWith('connect '))).toEqual([`connect ${JSON.stringify({ config: connection.config })}`]);
    closeWindow();
    calls = [];
    document.body.innerHTML = '<div id="app"></div>';
    document.title = '';
    delete window.__CONNECTION;

    localStorage.setItem('layout:main', '300');
    await load(true);
    expect(calls).toEqual([]);
    expect(document.querySelector('.db-side')).not.toBeNull();
    expect(document.querySelector('.db-badge')!.getAttribute('data-state')).toBe('connecting');
    expect(document.title).toBe('');

    // Another window's side pane was dragged meanwhile; then the program hands this page its
    // window's connection and wakes it.
    localStorage.setItem('layout:main', '340');
    window.__CONNECTION = JSON.stringify(connection);
    expect(globalThis.__TESSALUNE_WAKE__?.()).toBe(true);
    await settled();
    expect(calls.filter((c) => !c.woken)).toEqual([]);
    expect(distinct()).toEqual(loadedForItsWindow);
    expect(named('connect')).toHaveLength(1);
    expect(named('plugin:window|guard_close')).toHaveLength(1);
    expect(document.title).toBe('Orders');
    expect((document.querySelector('.db-side') as HTMLElement).style.width).toBe('340px');

    // A handover run twice starts nothing more.
    expect(globalThis.__TESSALUNE_WAKE__?.() ?? false).toBe(false);
    await frames(3);
    expect(distinct()).toEqual(loadedForItsWindow);
    expect(named('connect')).toHaveLength(1);
  });

  it('sends a shortcut typed before its window took it once the window has, once', async () => {
    await load(true);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'n', ctrlKey: true, bubbles: true }));
    await frames(2);
    expect(calls).toEqual([]);
    window.__CONNECTION = JSON.stringify(connection);
    globalThis.__TESSALUNE_WAKE__!();
    await vi.waitFor(() => expect(named('show_connections_window')).toHaveLength(1), poll);
    expect(named('show_connections_window')[0].woken).toBe(true);
    await vi.waitFor(() => expect(named('connect')).toHaveLength(1), poll);
  });

  // The tree's list is drawn (empty, unseen and out of the Tab order) as the page waits, so that
  // the draw that shows the window's tables only adds their rows to it.
  it('draws its window\'s tables, in their order, into the tree\'s list it drew as it waited', async () => {
    const file = { cid: 'c2', name: 'Shop', config: { type: 'SQLite', options: { path: '/data/shop.db' } } };
    tables = [...Array.from({ length: 300 }, (_, i) => [`t${String(i).padStart(3, '0')}`, 'table']), ['v_a', 'view']];
    await load(true);
    const waiting = document.querySelector<HTMLElement>('[data-testid="schema-tree"] .tree-list')!;
    expect(waiting).not.toBeNull();
    expect(waiting.classList.contains('empty')).toBe(true);
    expect(waiting.hasAttribute('tabindex')).toBe(false);
    expect(document.querySelectorAll('[data-testid="tree-row"]')).toHaveLength(0);
    expect(document.querySelector('[data-testid="schema-tree"] .spin')).not.toBeNull();

    window.__CONNECTION = JSON.stringify(file);
    globalThis.__TESSALUNE_WAKE__!();
    await vi.waitFor(() => expect(document.querySelectorAll('[data-testid="tree-row"]').length).toBeGreaterThan(0), poll);
    const list = document.querySelector<HTMLElement>('[data-testid="schema-tree"] .tree-list')!;
    expect(list).toBe(waiting);
    expect(list.classList.contains('empty')).toBe(false);
    expect(list.getAttribute('tabindex')).toBe('0');
    expect(document.querySelector('[data-testid="schema-tree"] .spin')).toBeNull();
    expect(document.querySelector('.tree-schema-text')!.textContent).toBe('main');
    expect(document.querySelector('.tree-count')!.textContent).toBe('301');
    const drawn = [...document.querySelectorAll<HTMLElement>('[data-testid="tree-row"]')];
    expect(drawn.map((r) => Number(r.dataset.index))).toEqual(drawn.map((_, i) => i));
    expect(drawn.slice(0, 3).map((r) => r.textContent)).toEqual(['t000', 't001', 't002']);
    // The list's height stands for every table and view, the view last.
    expect((list.firstElementChild as HTMLElement).style.height).toBe(`${301 * rowHeight}px`);
    expect(named('sql_select').filter((c) => String(c.args.sql).includes('sqlite_master'))).toHaveLength(1);
  });

  // A filter that leaves no table, then none: the list is the one drawn from the start, and it
  // starts again from its top with no keyboard row, as a list drawn anew.
  it('starts its tree\'s list again from the top once a filter that left no table is cleared', async () => {
    const file = { cid: 'c2', name: 'Shop', config: { type: 'SQLite', options: { path: '/data/shop.db' } } };
    tables = [['alpha', 'table'], ['beta', 'table'], ['gamma', 'view']];
    await load(false, file);
    await vi.waitFor(() => expect(document.querySelectorAll('[data-testid="tree-row"]')).toHaveLength(3), poll);
    const list = document.querySelector<HTMLElement>('.tree-list')!;
    const rowsWith = (cls: string) => [...document.querySelectorAll('.tree-row')].filter((r) => r.classList.contains(cls)).map((r) => r.textContent);
    list.focus();
    await vi.waitFor(() => expect(rowsWith('cursor')).toEqual(['alpha']), poll);
    list.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
    await vi.waitFor(() => expect(rowsWith('cursor')).toEqual(['beta']), poll);

    const filter = document.querySelector<HTMLInputElement>('[data-testid="tree-filter"]')!;
    type(filter, 'zzz');
    await vi.waitFor(() => expect(document.querySelector('.tree-note')?.textContent).toBe('No Table'), poll);
    expect(document.querySelector('.tree-list')).toBe(list);
    expect(list.classList.contains('empty')).toBe(true);
    expect(list.hasAttribute('tabindex')).toBe(false);

    type(filter, '');
    await vi.waitFor(() => expect(document.querySelectorAll('[data-testid="tree-row"]')).toHaveLength(3), poll);
    expect(rowsWith('cursor')).toEqual([]);
    expect([...document.querySelectorAll('.tree-row')].map((r) => r.textContent)).toEqual(['alpha', 'beta', 'gamma']);
  });

  // A list's first rows are the rows in view alone: the frame that first shows the tables waits
  // for no row beyond the view. Those come a frame later, and the list is then as it always was.
  // (jsdom lays nothing out: the list takes its height as 600 px.)
  it.each([
    ['a woken window\'s tables', false],
    ['a filter that left no table, cleared', true],
  ])('draws the rows in view first, and those beyond the view a frame later: %s', async (_, filtered) => {
    const file = { cid: 'c2', name: 'Shop', config: { type: 'SQLite', options: { path: '/data/shop.db' } } };
    tables = [...Array.from({ length: 300 }, (_, i) => [`t${String(i).padStart(3, '0')}`, 'table']), ['v_a', 'view']];
    const inView = Math.ceil(600 / rowHeight);
    const drawnRows = () => [...document.querySelectorAll<HTMLElement>('[data-testid="tree-row"]')].map((r) => Number(r.dataset.index));
    const counts: number[] = [];
    const watch = new MutationObserver(() => { const n = drawnRows().length; if (n > 0 && n !== counts.at(-1)) counts.push(n); });
    if (filtered) {
      await load(false, file);
      await vi.waitFor(() => expect(drawnRows().length).toBeGreaterThan(inView), poll);
      const filter = document.querySelector<HTMLInputElement>('[data-testid="tree-filter"]')!;
      type(filter, 'zzz');
      await vi.waitFor(() => expect(drawnRows()).toEqual([]), poll);
      watch.observe(document.body, { childList: true, subtree: true });
      type(filter, '');
    } else {
      await load(true);
      watch.observe(document.body, { childList: true, subtree: true });
      window.__CONNECTION = JSON.stringify(file);
      globalThis.__TESSALUNE_WAKE__!();
    }
    await vi.waitFor(() => expect(drawnRows().length).toBeGreaterThan(inView), poll);
    watch.disconnect();
    expect(counts[0]).toBe(inView);
    expect(counts.at(-1)).toBe(inView + 8);
    expect(drawnRows()).toEqual(Array.from({ length: inView + 8 }, (_, i) => i));
    expect(document.querySelector('.tree-count')!.textContent).toBe('301');
    expect((document.querySelector<HTMLElement>('.tree-list')!.firstElementChild as HTMLElement).style.height).toBe(`${301 * rowHeight}px`);
  });

  // The page waiting runs the tree's reader on a made-up answer of the tables' shape: one the
  // reader takes whole and reads into as many items (a wrong byte would fail it, and the warm-up).
  it('reads, as it waits, a made-up tables answer with the reader of the tree\'s own', async () => {
    const { madeUpTables, readTablesAhead } = await import('../../src/database/TextsAhead');
    const { decodeBinary } = await import('../../src/runtime/binary');
    expect(decodeBinary(madeUpTables(3))).toEqual([['table_0', 'view'], ['table_1', 'table'], ['table_2', 'table']]);
    expect((decodeBinary(madeUpTables(1000)) as unknown[]).length).toBe(1000);
    expect(readTablesAhead(1000)).toBe(1000);
  });

  // The tree's rows are drawn as the page waits, out of its document: nothing of the page finds a
  // row, a role or a test id there, and the tree benchmark's once-only mark of the first rows is
  // left for the window's own tree (a stray mark there ended its timing before the window opened).
  it('draws its tree\'s rows as it waits, out of its document, and marks nothing', async () => {
    window.__TESSALUNE_BENCH__ = { tree: true };
    const lines: string[] = [];
    const log = vi.spyOn(console, 'log').mockImplementation((line: unknown) => { lines.push(String(line)); });
    try {
      vi.resetModules();
      const { drawRowsAhead } = await import('../../src/database/TextsAhead');
      const { TableList } = await import('../../src/schema/TableList');
      const before = document.body.innerHTML;
      drawRowsAhead(3);
      await frames(3);
      expect(document.body.innerHTML).toBe(before);
      expect(lines.filter((l) => l.startsWith('tessalune-stage tree'))).toEqual([]);
      // The window's own list, drawn after, still marks its first rows.
      const { createRoot } = await import('react-dom/client');
      const { flushSync } = await import('react-dom');
      const host = document.getElementById('app')!;
      const root = createRoot(host);
      const items = [{ name: 'orders', type: 'table' as const }, { name: 'totals', type: 'view' as const }];
      flushSync(() => root.render(<TableList items={items} isActive={() => false} highlighted={null} onOpen={() => {}} onMenu={() => {}} />));
      await vi.waitFor(() => expect(lines.filter((l) => l.startsWith('tessalune-stage tree'))).toHaveLength(1), poll);
      expect(lines.find((l) => l.startsWith('tessalune-stage tree'))).toMatch(/ 2 2$/);
      root.unmount();
    } finally {
      log.mockRestore();
      delete window.__TESSALUNE_BENCH__;
    }
  });

  // The worker that reads the window's answers is up before the window takes the page, so that
  // the wake does not start it; the window's start finds it there.
  it('starts its answers\' reader as it waits, and no second one once woken', async () => {
    const started: string[] = [];
    vi.stubGlobal('Worker', class {
      onmessage: ((e: MessageEvent) => void) | null = null;
      constructor(url: URL) { started.push(String(url)); }
      postMessage() {}
    });
    try {
      await load(true);
      expect(started).toHaveLength(1);
      expect(started[0]).toContain('decoder.worker');
      expect(calls).toEqual([]);
      tables = [['orders', 'table']];
      window.__CONNECTION = JSON.stringify(connection);
      globalThis.__TESSALUNE_WAKE__!();
      await settled();
      await vi.waitFor(() => expect(document.querySelectorAll('[data-testid="tree-row"]')).toHaveLength(1), poll);
      expect(started).toHaveLength(1);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  // The texts the frame shows only once it has a connection are laid out as the page waits, in
  // the frame's own classes (so that their fonts are the ones the window then needs), unseen, and
  // gone once a window takes the page; a page loaded for its window lays out none.
  it('lays out ahead, unseen, the texts its window will show, and drops them once taken', async () => {
    await load(true);
    const ahead = document.querySelector<HTMLElement>('.texts-ahead')!;
    expect(ahead).not.toBeNull();
    expect(ahead.getAttribute('aria-hidden')).toBe('true');
    expect(ahead.closest('#app')).toBeNull();
    expect(ahead.querySelector('.query-panel-head')!.textContent).toBe('Query');
    const shown = ['db-name', 'db-title', 'kind-icon', 'tree-schema-text', 'tree-count', 'tree-row-name', 'query-panel-head', 'query-name'];
    for (const c of shown) expect(ahead.querySelector(`.${c}`), c).not.toBeNull();

    tables = [['orders', 'table']];
    window.__CONNECTION = JSON.stringify(connection);
    globalThis.__TESSALUNE_WAKE__!();
    expect(document.querySelector('.texts-ahead')).toBeNull();
    expect(ahead.isConnected).toBe(false);
    await settled();
    await vi.waitFor(() => expect(document.querySelectorAll('[data-testid="tree-row"]')).toHaveLength(1), poll);
    // The woken window draws each of those texts in the same classes.
    for (const c of shown) expect(document.querySelector(`#app .${c}`), c).not.toBeNull();
    // The texts' own parts are let go a while after the wake.
    await vi.waitFor(() => expect(ahead.childElementCount).toBe(0), poll);

    closeWindow();
    document.body.innerHTML = '<div id="app"></div>';
    await load(false);
    await settled();
    expect(document.querySelector('.texts-ahead')).toBeNull();
  });
});

// A window opened as the page loaded in standby takes it before its first frame is drawn: that
// frame is then its window's, and nothing is laid out ahead in it.
describe('a database page taken before its frame was drawn', () => {
  it('lays out no texts ahead, and starts as a page taken later does', async () => {
    tables = [['orders', 'table']];
    const seen = new MutationObserver(() => { if (document.querySelector('.texts-ahead')) ahead = true; });
    let ahead = false;
    seen.observe(document.body, { childList: true, subtree: true });
    try {
      await load(true, connection, () => {
        window.__CONNECTION = JSON.stringify(connection);
        expect(globalThis.__TESSALUNE_WAKE__!()).toBe(true);
      });
      await settled();
      await vi.waitFor(() => expect(document.querySelectorAll('[data-testid="tree-row"]')).toHaveLength(1), poll);
    } finally {
      seen.disconnect();
    }
    expect(ahead).toBe(false);
    expect(named('connect')).toHaveLength(1);
  });
});

// The saved queries come after the tree: a woken window's first draws (its connection, the
// tree's rows) wait for no saved-query panel; where the tree has nothing to draw yet, they come
// anyway.
describe('a woken database window\'s saved queries', () => {
  const file = { cid: 'c3', name: 'Ledger', config: { type: 'SQLite', options: { path: '/data/ledger.db' } } };
  it.each([
    { tree: 'its first rows', answer: [['entries', 'table']], fails: null, first: 'tree-row' },
    { tree: 'the failure of its connect', answer: [['entries', 'table']], fails: 'unable to open database file', first: 'tree-connect-failed' },
    { tree: 'nothing yet (its read is still out)', answer: null, fails: null, first: null },
  ])('are drawn after the tree draws $tree', async ({ answer, fails, first }) => {
    tables = answer;
    connectFails = fails;
    await load(true);
    // Each part with the turn of the page's changes it first came in.
    const seen = new Map<string, number>();
    let turn = 0;
    const watch = new MutationObserver(() => {
      turn++;
      for (const [name, selector] of [['tree-row', '[data-testid="tree-row"]'], ['tree-connect-failed', '[data-testid="tree-connect-failed"]'], ['queries', '.query-panel']]) {
        if (!seen.has(name) && document.querySelector(selector)) seen.set(name, turn);
      }
    });
    watch.observe(document.body, { childList: true, subtree: true });
    try {
      window.__CONNECTION = JSON.stringify(file);
      globalThis.__TESSALUNE_WAKE__!();
      await vi.waitFor(() => expect(document.body.textContent).toContain('Monthly totals'), poll);
    } finally {
      watch.disconnect();
    }
    if (first) expect(seen.get(first)).toBeLessThan(seen.get('queries')!);
    else expect([...seen.keys()]).toEqual(['queries']);
  });
});
