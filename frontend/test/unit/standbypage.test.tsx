// The database page loaded ahead in standby draws the window's frame before any window holds it,
// with no connection: whatever its parts call then waits, and goes out once, after the wake, as
// the window's. Woken, the page draws what its window has: the handed connection, connected
// once, its name on the window, its saved queries, and the panes as wide as they are stored now.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { inStandby } from '../../src/database/standby';

globalThis.ResizeObserver ??= class { observe() {} unobserve() {} disconnect() {} } as unknown as typeof ResizeObserver;

const poll = { timeout: 10000, interval: 5 };
const connection = { cid: 'c1', name: 'Orders', config: { type: 'PostgreSQL', options: { host: 'db' } } };

// Each call the page made, with whether its window had taken it by then.
let calls: { command: string; args: Record<string, unknown>; woken: boolean }[] = [];
const named = (command: string) => calls.filter((c) => c.command === command);

const frames = (n: number) => new Promise<void>((done) => {
  const turn = () => (--n <= 0 ? done() : requestAnimationFrame(turn));
  requestAnimationFrame(turn);
});

// The page's entry, run as the program loads it (in standby, or for its window): a fresh module
// graph, so the entry's own store and runtime are the ones the test talks to.
async function load(standby: boolean): Promise<void> {
  // The program's scripts of the page: the theme, and the standby mark or the window's connection.
  document.documentElement.dataset.theme = 'light';
  document.documentElement.dataset.appTheme = 'light';
  if (standby) globalThis.__TESSALUNE_STANDBY__ = true;
  else window.__CONNECTION = JSON.stringify(connection);
  vi.resetModules();
  const ipc = await import('../../src/runtime/ipc');
  ipc.setTransport({
    async call(command, args) {
      calls.push({ command, args: args as Record<string, unknown>, woken: !inStandby() });
      if (command === 'sql_select') return new Promise<Response>(() => {});
      const body = command === 'query_list' ? [{ qid: 'q1', name: 'Monthly totals', sql: 'SELECT 1' }] : null;
      return new Response(JSON.stringify(body), { status: 200, headers: { 'Content-Type': 'application/json' } });
    },
  });
  const { initI18n } = await import('../../src/runtime/i18n');
  await initI18n('en');
  await import('../../src/pages/database');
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
});
