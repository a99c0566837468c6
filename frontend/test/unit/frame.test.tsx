// The database window's frame drawn in jsdom against a transport that records every call.
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { DatabasePage } from '../../src/database/DatabasePage';
import { shortcutOf } from '../../src/database/shortcuts';
import { WindowStore } from '../../src/window/store';
import { i18n, initI18n } from '../../src/runtime/i18n';
import { setTransport } from '../../src/runtime/ipc';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// jsdom measures nothing; the dashboard's canvas asks to be told of its size all the same.
globalThis.ResizeObserver ??= class { observe() {} unobserve() {} disconnect() {} } as unknown as typeof ResizeObserver;

let calls: string[] = [];
let connectAnswer: [number, unknown] = [200, null];
setTransport({
  async call(command) {
    calls.push(command);
    const [status, body] = command === 'connect' ? connectAnswer : command === 'query_list' ? [200, []] : [200, null];
    return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
  },
});

beforeAll(() => initI18n('en'));
afterEach(() => { document.body.innerHTML = ''; calls = []; connectAnswer = [200, null]; delete window.__CONNECTION; });

async function mount() {
  window.__CONNECTION = JSON.stringify({ cid: 'c1', name: 'Orders', config: { type: 'PostgreSQL', options: {} } });
  const host = document.createElement('div');
  document.body.append(host);
  const store = new WindowStore();
  const root = createRoot(host);
  await act(async () => { root.render(<I18nextProvider i18n={i18n}><DatabasePage store={store} /></I18nextProvider>); });
  await act(async () => { await new Promise((r) => setTimeout(r, 0)); });
  return { store, host, root };
}

const key = (k: string, extra: Partial<KeyboardEventInit> = {}) =>
  act(async () => { window.dispatchEvent(new KeyboardEvent('keydown', { key: k, ctrlKey: true, ...extra })); });
const title = (host: HTMLElement) => host.querySelector('[data-testid="window-title"]')!.textContent;

describe('database window frame', () => {
  it('connects on load and titles the window with the active tab', async () => {
    const { store, host, root } = await mount();
    expect(calls[0]).toBe('connect');
    expect(host.querySelector('.db-badge')!.getAttribute('data-state')).toBe('connected');
    expect(title(host)).toBe('Orders');
    await act(async () => { store.openTab({ kind: 'edit', schema: 'public', table: 'users' }); });
    expect(title(host)).toBe('public.users — Orders');
    expect(host.querySelector('[role="tab"]')!.getAttribute('title')).toBe('public.users (Ctrl+1)');
    root.unmount();
  });

  it('closes the active tab with Ctrl+W, and the window when no tab is open', async () => {
    const { store, root } = await mount();
    await act(async () => { store.openTab({ kind: 'dashboard' }); store.openTab({ kind: 'console' }); });
    await key('w');
    expect(store.getState().tabs.tabs.map((t) => t.kind)).toEqual(['dashboard']);
    await key('W', { shiftKey: true });
    expect(store.getState().tabs.tabs).toEqual([]);
    calls = [];
    await key('w');
    expect(calls).toContain('plugin:window|close');
    root.unmount();
  });

  it('shows a failed connect with its error and reconnects', async () => {
    connectAnswer = [400, 'connection refused'];
    const { store, host, root } = await mount();
    expect(store.status).toBe('failed');
    const badge = host.querySelector<HTMLButtonElement>('.db-badge')!;
    expect(badge.getAttribute('data-state')).toBe('failed');
    connectAnswer = [200, null];
    await act(async () => { await store.reconnect(); });
    expect(host.querySelector('.db-badge')!.getAttribute('data-state')).toBe('connected');
    root.unmount();
  });

  it('reads the shortcuts of the window', () => {
    const k = (key: string, more: object = {}) => shortcutOf({ key, ctrlKey: true, shiftKey: false, altKey: false, ...more });
    expect([k('['), k(']'), k('3'), k('n'), k('i', { shiftKey: true }), k('0'), shortcutOf({ key: 'w', ctrlKey: false, shiftKey: false, altKey: false })])
      .toEqual([{ type: 'previous' }, { type: 'next' }, { type: 'position', n: 3 }, { type: 'connections' }, { type: 'chatPanel' }, null, null]);
  });
});
