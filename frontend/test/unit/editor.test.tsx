// The editor's Test button against a transport whose answers the test releases by hand.
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { ConnectionEditor } from '../../src/connections/ConnectionEditor';
import { createConnectionConfig, type ConnectionItem } from '../../src/connections/kinds';
import { i18n, initI18n } from '../../src/runtime/i18n';
import { setTransport } from '../../src/runtime/ipc';
import { DialogHost } from '../../src/ui/dialogs';
import { completionOptions } from '../../src/editor/SqlEditor';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

type Pending = { command: string; args: Record<string, unknown>; answer: (status: number, body: unknown) => void };
let pending: Pending[] = [];
setTransport({
  call: (command, args) => new Promise((resolve) => {
    pending.push({ command, args: args as Record<string, unknown>, answer: (status, body) => resolve(new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } })) });
  }),
});

beforeAll(() => initI18n('en'));
afterEach(() => { document.body.innerHTML = ''; pending = []; });

function mount(start: ConnectionItem, saved = false) {
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  let item = start;
  const saves: ConnectionItem[] = [];
  const render = () => root.render(
    <I18nextProvider i18n={i18n}>
      <ConnectionEditor item={item} saved={saved} onChange={(next) => { item = next; render(); }} onSaved={(s) => saves.push(s)} />
      <DialogHost />
    </I18nextProvider>,
  );
  act(render);
  return { current: () => item, saves };
}

const button = (name: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === name)!;
const input = (name: string) => document.querySelector(`input[name="${name}"]`) as HTMLInputElement;
const dialogText = () => document.querySelector('[role="alertdialog"] p')?.textContent ?? null;
const settle = () => act(async () => { await new Promise((r) => setTimeout(r, 0)); });

function type(el: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => { setter.call(el, value); el.dispatchEvent(new Event('input', { bubbles: true })); });
}

describe('connection editor', () => {
  it('shows the outcome of a test: no version, a version, a failure', async () => {
    mount(createConnectionConfig('PostgreSQL'));
    for (const [status, body, text] of [[200, null, 'Connection successful'], [200, 'PostgreSQL 15.8', 'PostgreSQL 15.8'], [400, 'password authentication failed for user "app"', 'password authentication failed for user "app"']] as const) {
      act(() => button('Test').click());
      await settle();
      expect(pending.at(-1)!.command).toBe('test');
      await act(async () => { pending.at(-1)!.answer(status, body); await new Promise((r) => setTimeout(r, 0)); });
      expect(dialogText()).toBe(text);
      act(() => button('OK').click());
    }
  });

  it('a test of a configuration the user then edits shows no outcome', async () => {
    mount(createConnectionConfig('PostgreSQL'));
    act(() => button('Test').click());
    await settle();
    type(input('host'), 'db2');
    await act(async () => { pending[0].answer(400, 'connection refused'); await new Promise((r) => setTimeout(r, 0)); });
    expect(dialogText()).toBeNull();
  });

  it('form edits reach the options: an emptied host is absent, a bad port is absent', async () => {
    const { current } = mount(createConnectionConfig('PostgreSQL'));
    type(input('host'), 'db');
    type(input('port'), '70000');
    expect(current().config.options).toMatchObject({ host: 'db', port: null });
    type(input('port'), '6432');
    type(input('host'), '');
    expect(current().config.options).toMatchObject({ host: null, port: 6432 });
  });

  it('ClickHouse keeps an emptied host as text, and its port placeholder follows the protocol', async () => {
    const { current } = mount(createConnectionConfig('ClickHouse'));
    type(input('host'), 'h');
    type(input('host'), '');
    expect(current().config.options.host).toBe('');
    expect(input('port').placeholder).toBe('8123');
    act(() => button('HTTPS').click());
    expect(input('port').placeholder).toBe('8443');
  });

  it('a new item is created and takes its id; a saved one is updated', async () => {
    const fresh = mount(createConnectionConfig('SQLite'));
    act(() => button('Save').click());
    await settle();
    expect(pending[0]).toMatchObject({ command: 'create_connection', args: { name: 'New SQLite' } });
    await act(async () => { pending[0].answer(200, 'cid-1'); await new Promise((r) => setTimeout(r, 0)); });
    expect(fresh.saves[0].cid).toBe('cid-1');

    document.body.innerHTML = '';
    pending = [];
    const saved = mount({ ...createConnectionConfig('SQLite'), cid: 'cid-1', name: 'a' }, true);
    act(() => button('Save').click());
    await settle();
    expect(pending[0]).toMatchObject({ command: 'update_connection', args: { cid: 'cid-1', name: 'a' } });
    await act(async () => { pending[0].answer(400, 'Local data database: disk I/O error'); await new Promise((r) => setTimeout(r, 0)); });
    expect(dialogText()).toBe('Local data database: disk I/O error');
    expect(document.querySelector('[role="alertdialog"] h2')?.textContent).toBe('Save failed');
    expect(saved.saves).toEqual([]);
  });
});

describe('completion order', () => {
  const list = [
    { label: 'public', detail: 'Schema' }, { label: 'customers', detail: 'Table' }, { label: 'customer_view', detail: 'View' },
    { label: 'customers_city', detail: 'Index' }, { label: 'customer_ref', detail: 'Column' }, { label: 'CURRENT_DATE', detail: 'Keyword' },
    { label: 'current_setting', detail: 'Function' }, { label: 'cidr', detail: 'Data Type' },
  ];
  const ranked = (before: string) => completionOptions(list, before).map((o) => [o.label, o.boost]);

  it('keeps the list order: names, then keywords, functions and data types', () => {
    const boosts = ranked('SELECT * FROM t WHERE ').map(([, b]) => b as number);
    expect([...boosts].sort((a, b) => b - a)).toEqual(boosts);
  });

  it.each([
    ['SELECT * FROM ', true], ['select * from a, ', true], ['SELECT * FROM a AS x, b y, ', true], ['SELECT 1 FROM a JOIN ', true],
    ['INSERT INTO ', true], ['UPDATE ', true], ['DROP TABLE ', true],
    ['SELECT ', false], ['SELECT * FROM a WHERE ', false], ['SELECT * FROM a, b WHERE x = ', false],
  ])('after %j tables and views come first: %s', (before, first) => {
    const top = completionOptions(list, before).filter((o) => (o.boost ?? 0) > 10).map((o) => o.label);
    expect(top).toEqual(first ? ['customers', 'customer_view'] : []);
  });
});
