// The Schema Manager tab drawn in jsdom over a fake database: the tables, keys and indexes of
// the opened schema become the diagram's nodes, another schema is read when chosen, and "Copy
// Table Schema" puts the create statements on the clipboard.
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { SchemaDiagram } from '../../src/diagram/SchemaDiagram';
import { i18n, initI18n } from '../../src/runtime/i18n';
import { setTransport } from '../../src/runtime/ipc';
import { WindowStore, WindowStoreContext, type WindowPort } from '../../src/window/store';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// A shared machine under load can take seconds to draw the first frame; the waits are limits.
// jsdom lays nothing out; the flow canvas only needs these to exist.
class Observer { observe() {} unobserve() {} disconnect() {} }
(globalThis as { ResizeObserver?: unknown }).ResizeObserver ??= Observer;

let clipboard: string | null = null;
setTransport({
  async call(command, args) {
    if (command === 'plugin:clipboard-manager|write_text') clipboard = (args as { text: string }).text;
    return new Response('null', { status: 200, headers: { 'Content-Type': 'application/json' } });
  },
});

const port: WindowPort = {
  connect: async () => null,
  async select(sql) {
    if (sql.includes('information_schema.schemata s LEFT JOIN')) return [['public', 'customers', 'table'], ['public', 'orders', 'table'], ['public', 'big', 'view'], ['audit', 'log', 'table']];
    if (sql.includes('JOIN information_schema.tables t')) {
      if (sql.includes("'audit'")) return [['log', 'table', 'id', 'int4', true, null, true]];
      return [
        ['big', 'view', 'id', 'int4', false, null, false],
        ['customers', 'table', 'id', 'int4', true, null, true], ['customers', 'table', 'name', 'text', true, null, false],
        ['orders', 'table', 'id', 'int4', true, null, true], ['orders', 'table', 'customer_id', 'int4', false, null, false],
      ];
    }
    if (sql.includes("contype = 'f'")) return sql.includes("'audit'") ? [] : [['customer_id', 'public', 'customers', 'id', 'public', 'orders']];
    if (sql.includes('FROM pg_index')) return sql.includes("'audit'") ? [] : [['customers', 'customers_pkey', true, 'id'], ['orders', 'orders_customer', false, 'customer_id']];
    return [];
  },
  query: async () => { throw new Error('not used'); },
  execute: async () => null,
  transaction: async () => null,
  call: async () => null,
  invoke: async () => null as never,
};

beforeAll(() => initI18n('en'));
afterEach(() => { document.body.innerHTML = ''; clipboard = null; });

const settle = (ms = 0) => act(async () => { await new Promise((r) => setTimeout(r, ms)); });

describe('schema manager tab', { timeout: 30000 }, () => {
  it('reads the opened schema into nodes and keys, reads another when chosen, and copies the create statements', async () => {
    const store = new WindowStore(port);
    await store.connect({ cid: 'c1', name: 'Shop', config: { type: 'PostgreSQL', options: {} } } as never);
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    await act(async () => {
      root.render(<I18nextProvider i18n={i18n}><WindowStoreContext.Provider value={store}><SchemaDiagram schema="public" /></WindowStoreContext.Provider></I18nextProvider>);
    });
    await settle(20);
    const diagram = host.querySelector('[data-testid="schema-diagram"]')!;
    expect(diagram.getAttribute('data-nodes')).toBe('3');
    expect(host.querySelector<HTMLSelectElement>('select')!.value).toBe('public');
    expect([...host.querySelectorAll('#dg-tables option')].map((o) => o.getAttribute('value'))).toEqual(['big', 'customers', 'orders']);

    // Copy Table Schema, from the options menu.
    await act(async () => {
      host.querySelector('button[aria-label="Options"]')!.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, pointerType: 'mouse' }));
    });
    await settle(10);
    const copy = [...document.querySelectorAll('[role="menuitem"]')].find((e) => e.textContent === 'Copy Table Schema') as HTMLElement;
    await act(async () => { copy.click(); });
    await settle(10);
    expect(clipboard).toBe([
      '-- Database: PostgreSQL', '',
      'CREATE TABLE "public"."customers" ("id" integer NOT NULL,"name" text NOT NULL,PRIMARY KEY ("id"));', '',
      'CREATE TABLE "public"."orders" ("id" integer NOT NULL,"customer_id" integer,PRIMARY KEY ("id"));', '',
      'CREATE INDEX "orders_customer" ON "public"."orders"("customer_id");', '',
    ].join('\n'));

    const select = host.querySelector<HTMLSelectElement>('select')!;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value')!.set!.call(select, 'audit');
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await settle(20);
    expect(diagram.getAttribute('data-nodes')).toBe('1');
    root.unmount();
  });
});
