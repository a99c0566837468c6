// The quick search dialog drawn in jsdom over a window store whose native side is a recording
// fake: Ctrl+P opens it, typing narrows the list after the delay, Enter runs the selected item.
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { QuickSearch } from '../../src/quicksearch/QuickSearch';
import { i18n, initI18n } from '../../src/runtime/i18n';
import { setTransport } from '../../src/runtime/ipc';
import { WindowStore, WindowStoreContext, type WindowPort } from '../../src/window/store';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// A shared machine under load can take seconds to draw the first frame; the waits are limits.

const own = { cid: 'c1', name: 'Orders', config: { type: 'PostgreSQL', options: {} } };
const other = { cid: 'c2', name: 'Scratch', config: { type: 'SQLite', options: { path: '/x.db' } } };
let calls: { command: string; args: Record<string, unknown> }[] = [];

setTransport({
  async call(command, args) {
    calls.push({ command, args: args as Record<string, unknown> });
    const answers: Record<string, unknown> = { connection_list: [own, other], query_list: [{ qid: 'q1', name: 'Monthly totals' }], create_query: 'q2' };
    return new Response(JSON.stringify(answers[command] ?? null), { status: 200, headers: { 'Content-Type': 'application/json' } });
  },
});

let connects = 0;
const port: WindowPort = {
  connect: async () => { connects += 1; },
  select: async () => [['public', 'users', 'table'], ['public', 'orders', 'table'], ['audit', 'user_log', 'view']],
  query: async () => { throw new Error('not used'); },
  execute: async () => null,
  transaction: async () => null,
  call: async () => null,
  invoke: async () => null as never,
};

beforeAll(() => initI18n('en'));
afterEach(() => { document.body.innerHTML = ''; calls = []; connects = 0; });

const settle = (ms = 0) => act(async () => { await new Promise((r) => setTimeout(r, ms)); });

async function mount(connection: typeof own | typeof other = own) {
  const store = new WindowStore(port);
  await store.connect(connection as never);
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  await act(async () => {
    root.render(<I18nextProvider i18n={i18n}><WindowStoreContext.Provider value={store}><QuickSearch /></WindowStoreContext.Provider></I18nextProvider>);
  });
  return { store, root };
}

async function open() {
  await act(async () => { window.dispatchEvent(new KeyboardEvent('keydown', { key: 'p', ctrlKey: true })); });
  await settle(10);
  return document.querySelector<HTMLInputElement>('[data-testid="quick-search"] input')!;
}

async function type(input: HTMLInputElement, text: string) {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await settle(260); // past the search delay
}

const rows = () => [...document.querySelectorAll('[data-testid="qs-row"]')].map((r) => r.textContent);
const selected = () => document.querySelector('[data-testid="qs-row"][aria-selected="true"]')?.textContent;
const press = (key: string) => act(async () => {
  document.querySelector('[data-testid="quick-search"] input')!.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
});

describe('quick search dialog', { timeout: 30000 }, () => {
  it('finds a table by a few letters and opens its data view on Enter', async () => {
    const { store, root } = await mount();
    const input = await open();
    expect(rows()[0]).toBe('New Query');
    expect(rows()).toContain('Connect to: Scratch');
    expect(rows()).toContain('Monthly totals');
    await type(input, 'usr');
    expect(rows()).toEqual(expect.arrayContaining(['public.users', 'audit.user_log']));
    expect(rows()).not.toContain('public.orders');
    expect(selected()).toBe(rows()[0]);
    while (selected() !== 'public.users') await press('ArrowDown');
    await press('Enter');
    expect(document.querySelector('[data-testid="quick-search"]')).toBeNull();
    expect(store.getState().tabs.tabs).toEqual([{ kind: 'preview', schema: 'public', table: 'users', tableType: 'table' }]);
    root.unmount();
  });

  it('connects the own connection again in place, and opens another one in its own window', async () => {
    const { root } = await mount();
    await type(await open(), 'connect orders');
    expect(selected()).toBe('Connect to: Orders');
    await press('Enter');
    await settle(10);
    expect(connects).toBe(2);
    expect(calls.filter((c) => c.command === 'new_database_window')).toEqual([]);

    await type(await open(), 'scratch');
    await press('Enter');
    await settle(10);
    expect(calls.filter((c) => c.command === 'new_database_window').map((c) => c.args))
      .toEqual([{ connection: other, closeConnectionsWindow: false, reopenIfExists: false }]);
    root.unmount();
  });

  it('Enter right after typing runs the best match of what was typed', async () => {
    const { store, root } = await mount();
    const input = await open();
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, 'monthly');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await press('Enter');
    expect(store.getState().tabs.tabs).toEqual([{ kind: 'query', qid: 'q1', name: 'Monthly totals' }]);
    root.unmount();
  });

  it('New Query makes a saved query named "SQL Query" and opens it; no match shows "No result"', async () => {
    const { store, root } = await mount();
    await type(await open(), 'zzqx');
    expect(document.querySelector('.qs-empty')?.textContent).toBe('No result');
    await type(document.querySelector<HTMLInputElement>('[data-testid="quick-search"] input')!, 'new query');
    await press('Enter');
    await settle(10);
    expect(calls.find((c) => c.command === 'create_query')?.args).toEqual({ cid: 'c1', name: 'SQL Query', content: '' });
    expect(store.getState().tabs.tabs).toEqual([{ kind: 'query', qid: 'q2', name: 'SQL Query' }]);
    root.unmount();
  });
});
