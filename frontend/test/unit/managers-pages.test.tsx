// The function and extension managers drawn in jsdom over a window store whose database is a
// small fake answering the catalogue's reads: the list shows, the search narrows it after the
// delay, an install and a removal change the card, and a refused statement shows "Error" and
// reads the list again.
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { ExtensionManager } from '../../src/managers/ExtensionManager';
import { FunctionManager } from '../../src/managers/FunctionManager';
import { i18n, initI18n } from '../../src/runtime/i18n';
import { DialogHost } from '../../src/ui/dialogs';
import { WindowStore, WindowStoreContext, type WindowPort } from '../../src/window/store';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// A shared machine under load can take seconds to draw the first frame; the waits are limits.

let executed: string[] = [];
let selects: string[] = [];
let plpgsqlInstalled = true;
const port: WindowPort = {
  connect: async () => null,
  async select(sql) {
    selects.push(sql);
    if (sql.includes('pg_available_extensions')) {
      return [['citext', '1.6', null, 'data type for case-insensitive character strings', null],
        ['plpgsql', '1.0', plpgsqlInstalled ? '1.0' : null, 'PL/pgSQL procedural language', plpgsqlInstalled ? 'pg_catalog' : null]];
    }
    if (sql.includes('FROM pg_proc')) {
      return sql.includes("'shop'") ? [] : [['add_tax', 'amount numeric', 'numeric', 'BEGIN RETURN amount * 1.2; END'], ['touch', '', 'trigger', 'BEGIN RETURN NEW; END']];
    }
    if (sql.includes('information_schema.schemata s LEFT JOIN')) return [['public', 'accounts', 'table'], ['shop', null, 'table']];
    if (sql.includes('current_schema()')) return [['public', 'public'], ['public', 'shop']];
    return [];
  },
  query: async () => { throw new Error('not used'); },
  async execute(sql) {
    executed.push(sql);
    if (sql.startsWith('DROP EXTENSION "plpgsql"')) throw new Error('cannot drop extension plpgsql because other objects depend on it');
    return null;
  },
  transaction: async () => null,
  call: async () => null,
  invoke: async () => null as never,
};

beforeAll(() => initI18n('en'));
afterEach(() => { document.body.innerHTML = ''; executed = []; selects = []; plpgsqlInstalled = true; });

const settle = (ms = 0) => act(async () => { await new Promise((r) => setTimeout(r, ms)); });

async function mount(node: React.ReactNode, readonly = false) {
  const store = new WindowStore(port);
  await store.connect({ cid: 'c1', name: 'Shop', config: { type: 'PostgreSQL', options: { readonly } } } as never);
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  await act(async () => {
    root.render(<I18nextProvider i18n={i18n}><WindowStoreContext.Provider value={store}><DialogHost />{node}</WindowStoreContext.Provider></I18nextProvider>);
  });
  await settle(10);
  return { store, host, root };
}

async function type(input: HTMLInputElement | HTMLSelectElement, text: string) {
  await act(async () => {
    const proto = input instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(input, text);
    input.dispatchEvent(new Event(input instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  });
  await settle(260);
}

// Opens a Radix menu the way a pointer does.
async function openMenu(button: Element) {
  await act(async () => {
    button.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, pointerType: 'mouse' }));
  });
  await settle(10);
}
const item = (name: string) => [...document.querySelectorAll('[role="menuitem"]')].find((e) => e.textContent === name) as HTMLElement;
const choose = (name: string) => act(async () => { item(name).click(); });

describe('function manager', { timeout: 30000 }, () => {
  it('lists the functions of the opened schema, searches them, and shows an empty schema as "No Function"', async () => {
    const { host, root } = await mount(<FunctionManager schema="public" />);
    const names = () => [...host.querySelectorAll('[data-testid="function-row"] td:first-child')].map((c) => c.textContent);
    expect(names()).toEqual(['add_tax', 'touch']);
    await type(host.querySelector('input')!, 'amount');
    expect(names()).toEqual(['add_tax']);
    await type(host.querySelector('input')!, '');
    await type(host.querySelector('select')!, 'shop');
    expect(host.textContent).toContain('No Function');
    root.unmount();
  });
});

describe('extension manager', { timeout: 30000 }, () => {
  it('installs into a chosen schema and disables, each by its statement', async () => {
    const { host, root } = await mount(<ExtensionManager />);
    const card = (name: string) => [...host.querySelectorAll('[data-testid="extension-card"]')].find((c) => c.querySelector('.mg-card-name')!.textContent === name)!;
    expect(card('citext').getAttribute('data-installed')).toBe('false');
    expect(card('plpgsql').textContent).toContain('v1.0');

    await openMenu(card('citext').querySelector('button')!);
    expect(document.body.textContent).toContain("Install extension's objects at:");
    expect(item('shop')).toBeTruthy();
    await choose('shop');
    await settle(10);
    expect(executed).toEqual(['CREATE EXTENSION "citext" SCHEMA "shop" CASCADE;']);
    expect(card('citext').getAttribute('data-installed')).toBe('true');
    expect(card('citext').textContent).toContain('v1.6');
    expect(card('citext').textContent).toContain('shop');

    await openMenu(card('citext').querySelector('button')!);
    await choose('Disable');
    await settle(10);
    expect(executed.at(-1)).toBe('DROP EXTENSION "citext";');
    expect(card('citext').getAttribute('data-installed')).toBe('false');
    root.unmount();
  });

  it('shows a refused statement as "Error" and reads the list again', async () => {
    const { host, root } = await mount(<ExtensionManager />);
    const reads = () => selects.filter((s) => s.includes('pg_available_extensions')).length;
    const before = reads();
    const card = () => [...host.querySelectorAll('[data-testid="extension-card"]')].find((c) => c.querySelector('.mg-card-name')!.textContent === 'plpgsql')!;
    await openMenu(card().querySelector('button')!);
    await choose('Disable');
    await settle(10);
    const alert = document.querySelector('[role="alertdialog"]')!;
    expect(alert.querySelector('h2')!.textContent).toBe('Error');
    expect(alert.querySelector('p')!.textContent).toBe('cannot drop extension plpgsql because other objects depend on it');
    expect(reads()).toBe(before + 1);
    expect(card().getAttribute('data-installed')).toBe('true');
    root.unmount();
  });

  it('offers no menu on a read-only connection', async () => {
    const { host, root } = await mount(<ExtensionManager />, true);
    expect(host.querySelectorAll('[data-testid="extension-card"]').length).toBe(2);
    expect(host.querySelectorAll('.mg-card-menu').length).toBe(0);
    root.unmount();
  });
});
