// A database window's start: its entry connects before the page is first drawn, so that the
// connect and the tree's first read overlap the page's own start, and the page it then draws on
// that store connects no second time (a second connect would open a second session and throw
// away the first one's state).
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { DatabasePage } from '../../src/database/DatabasePage';
import { startWindow } from '../../src/database/startWindow';
import { i18n, initI18n } from '../../src/runtime/i18n';
import { setTransport } from '../../src/runtime/ipc';
import { WindowStore } from '../../src/window/store';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
globalThis.ResizeObserver ??= class { observe() {} unobserve() {} disconnect() {} } as unknown as typeof ResizeObserver;

let calls: string[] = [];
let selects: string[] = []; // the statements of the catalogue's reads
// The catalogue's reads are left unanswered: the tree takes the read that is on its way.
setTransport({
  async call(command, args) {
    calls.push(command);
    if (command === 'sql_select') selects.push(JSON.stringify(args));
    if (command === 'sql_select') return new Promise<Response>(() => {});
    const body = command === 'query_list' ? [] : null;
    return new Response(JSON.stringify(body), { status: 200, headers: { 'Content-Type': 'application/json' } });
  },
});

beforeAll(() => initI18n('en'));
afterEach(() => { document.body.innerHTML = ''; calls = []; selects = []; delete window.__CONNECTION; });

describe('database window start', () => {
  it('connects from the entry before the page is drawn, and the page drawn on that store does not connect again', async () => {
    window.__CONNECTION = JSON.stringify({ cid: 'c1', name: 'Orders', config: { type: 'PostgreSQL', options: {} } });
    const store = new WindowStore();
    startWindow(store);
    // The call is on its way before anything of the page exists.
    expect(calls[0]).toBe('connect');
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    await act(async () => { root.render(<I18nextProvider i18n={i18n}><DatabasePage store={store} started /></I18nextProvider>); });
    await act(async () => { await new Promise((r) => setTimeout(r, 0)); });
    expect(store.status).toBe('connected');
    expect(calls.filter((c) => c === 'connect')).toEqual(['connect']);
    expect(host.querySelector('.db-badge')!.getAttribute('data-state')).toBe('connected');
    root.unmount();
  });

  it('reads the tables as the connect succeeds, before the page is drawn, and the tree takes that read', async () => {
    window.__CONNECTION = JSON.stringify({ cid: 'c1', name: 'Orders', config: { type: 'PostgreSQL', options: {} } });
    const store = new WindowStore();
    startWindow(store);
    await act(async () => { await new Promise((r) => setTimeout(r, 0)); });
    expect(selects).toHaveLength(1);
    const tablesRead = selects[0];
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    await act(async () => { root.render(<I18nextProvider i18n={i18n}><DatabasePage store={store} started /></I18nextProvider>); });
    await act(async () => { await new Promise((r) => setTimeout(r, 0)); });
    // The tree waits on that read and asks for no second one (the database menu reads its names).
    expect(host.querySelector('[data-testid="schema-tree"] .spin')).not.toBeNull();
    expect(selects.filter((s) => s === tablesRead)).toHaveLength(1);
    root.unmount();
  });
});
