import { describe, expect, it, vi } from 'vitest';
import { readWindowConnection } from '../../src/window/connection';
import { WindowStore, type WindowPort } from '../../src/window/store';
import { activeTab, closeOtherTabs, closeTabs, emptyTabs, moveTab, replaceTab, switchTabTo, tabKey, tabTitle, type Tab, type TabsState } from '../../src/window/tabs';
import { ResultRows } from '../../src/runtime/rows';

const q = (qid: string, name = qid): Tab => ({ kind: 'query', qid, name });
const names = (s: TabsState) => s.tabs.map((t) => (t.kind === 'query' ? t.name : t.kind));
const active = (s: TabsState) => { const t = activeTab(s); return t && t.kind === 'query' ? t.name : t?.kind ?? null; };
const open = (...tabs: Tab[]) => tabs.reduce(switchTabTo, emptyTabs);

describe('tabs', () => {
  it('inserts a new tab right after the active one', () => {
    let s = open(q('A'), q('B'));
    s = switchTabTo(s, q('A'));
    s = switchTabTo(s, q('C'));
    expect(names(s)).toEqual(['A', 'C', 'B']);
    expect(active(s)).toBe('C');
  });

  it('makes an open tab active instead of opening it twice', () => {
    const s = switchTabTo(open(q('A'), q('B')), q('A', 'renamed elsewhere'));
    expect(names(s)).toEqual(['A', 'B']);
    expect(active(s)).toBe('A');
  });

  it('wraps previous and next, and goes to positions 1 to 9', () => {
    let s = switchTabTo(open(q('A'), q('B'), q('C')), 1);
    expect(active(s)).toBe('A');
    s = switchTabTo(s, 'previous');
    expect(active(s)).toBe('C');
    s = switchTabTo(s, 'next');
    expect(active(s)).toBe('A');
    expect(switchTabTo(s, 4)).toBe(s);
    expect(switchTabTo(emptyTabs, 'next')).toBe(emptyTabs);
  });

  it('gives the most recently active tab back when the active one closes', () => {
    let s = open(q('A'), q('B'), q('C'));
    s = closeTabs(s, [q('C')]);
    expect(active(s)).toBe('B');
    s = closeTabs(s, [q('B')]);
    expect(active(s)).toBe('A');
    expect(closeTabs(s, [q('A')])).toEqual(emptyTabs);
  });

  it('keeps only the chosen tab on Close Other Tabs', () => {
    const s = closeOtherTabs(open(q('A'), q('B'), q('C')), q('B'));
    expect(s).toEqual({ tabs: [q('B')], active: tabKey(q('B')), focus: [tabKey(q('B'))] });
  });

  it('replaces a renamed tab in place, keeping it active', () => {
    const s = replaceTab(open(q('A'), q('B')), q('B'), q('B', 'Bee'));
    expect(names(s)).toEqual(['A', 'Bee']);
    expect(active(s)).toBe('Bee');
  });

  it('tells tabs apart by their identity rule', () => {
    const p = (tableType: 'table' | 'view'): Tab => ({ kind: 'preview', schema: 's', table: 't', tableType });
    expect(names(open(p('table'), p('view'), { kind: 'dashboard' }, { kind: 'dashboard' }))).toEqual(['preview', 'preview', 'dashboard']);
    // A separator inside a name must not make two different tables the same tab.
    expect(tabKey({ kind: 'edit', schema: 'a.b', table: 'c' })).not.toBe(tabKey({ kind: 'edit', schema: 'a', table: 'b.c' }));
    expect(tabTitle({ kind: 'keyDetail', namespace: { id: 'ns1', title: null }, key: { kind: 'string', value: 'k' } }, (x) => x)).toBe('ns1 -> k');
    expect(names(moveTab(open(q('A'), q('B'), q('C')), 0, 2))).toEqual(['B', 'C', 'A']);
  });
});

function deferredPort() {
  const pending: { config: unknown; resolve: () => void; reject: (e: unknown) => void }[] = [];
  const port: WindowPort = {
    connect: (config) => new Promise((resolve, reject) => { pending.push({ config, resolve: () => resolve(null), reject }); }),
    select: async () => [],
    query: async () => ({ columns: [], rows: ResultRows.empty, rows_affected: null, duration: 0 }),
    execute: async () => null,
    transaction: async () => null,
    call: async () => null,
    invoke: async () => null as never,
  };
  return { port, pending };
}

const pgItem = { cid: 'c1', name: 'Orders', config: { type: 'PostgreSQL' as const, options: {} } };

describe('connect attempts', () => {
  it('shows only the latest attempt of two quick reconnects', async () => {
    const { port, pending } = deferredPort();
    const store = new WindowStore(port);
    const first = store.connect(pgItem);
    const second = store.reconnect();
    pending[1].resolve();
    await second;
    expect(store.status).toBe('connected');
    pending[0].reject(new Error('timed out'));
    await first;
    expect(store.status).toBe('connected');
    expect(store.getState().connection.error).toBeNull();
  });

  it('records the latest failure and lets waiting tools go only after a success', async () => {
    const { port, pending } = deferredPort();
    const store = new WindowStore(port);
    let ready = false;
    void store.whenConnected().then(() => { ready = true; });
    const a = store.connect(pgItem);
    pending[0].reject(new Error('password authentication failed'));
    await a;
    expect(store.status).toBe('failed');
    expect(store.getState().connection.error).toBe('password authentication failed');
    expect(ready).toBe(false);
    const b = store.reconnect();
    expect(store.status).toBe('connecting');
    pending[1].resolve();
    await b;
    await Promise.resolve();
    expect(ready).toBe(true);
    expect(store.dialect.kind).toBe('PostgreSQL');
  });

  // A woken window's connect has its answer in already: the attempt and its outcome are told as
  // one change (one draw of the window), and an attempt whose answer is not there after all is
  // still shown connecting until it comes.
  it('tells an answered attempt with its outcome only, and a late one as it goes', async () => {
    const cases: { name: string; settle: (p: { resolve: () => void; reject: (e: unknown) => void }) => void; told: string[] }[] = [
      { name: 'connected', settle: (p) => p.resolve(), told: ['connected'] },
      { name: 'refused', settle: (p) => p.reject(new Error('password authentication failed')), told: ['failed'] },
    ];
    for (const c of cases) {
      const { port, pending } = deferredPort();
      const store = new WindowStore(port);
      const told: string[] = [];
      store.subscribe(() => told.push(`${store.status} ${store.connection?.name}`));
      const connecting = store.connect(pgItem, true);
      c.settle(pending[0]);
      await connecting;
      expect(told, c.name).toEqual(c.told.map((s) => `${s} Orders`));
    }

    const { port, pending } = deferredPort();
    const store = new WindowStore(port);
    const told: string[] = [];
    store.subscribe(() => told.push(`${store.status} ${store.connection?.name}`));
    const late = store.connect(pgItem, true);
    await vi.waitFor(() => expect(told).toEqual(['connecting Orders']), { timeout: 5000, interval: 5 });
    pending[0].resolve();
    await late;
    expect(told).toEqual(['connecting Orders', 'connected Orders']);
  });

  it('tells key-value kinds apart and reads the window connection', () => {
    expect(readWindowConnection(JSON.stringify({ cid: 'x', name: "it's \\ \"q\"", config: { type: 'Redis', options: {} } }))?.name).toBe("it's \\ \"q\"");
    expect(readWindowConnection('{')).toBeNull();
    expect(readWindowConnection(undefined)).toBeNull();
    const store = new WindowStore(deferredPort().port);
    void store.connect({ cid: 'r', name: 'Cache', config: { type: 'Redis', options: {} } });
    expect(store.getState().connection.keyValue).toBe(true);
  });

  // A dropped tunnel left the badge at "connected" while every action failed.
  it('takes a key-value connection as lost when a command fails with the tunnel\'s text, and nothing else', async () => {
    const cases: { kind: 'Redis' | 'PostgreSQL'; error: string; status: string }[] = [
      { kind: 'Redis', error: "SSH proxy error: The tunnel's SSH connection dropped", status: 'failed' },
      { kind: 'Redis', error: 'Proxy IO error: Broken pipe', status: 'failed' },
      { kind: 'Redis', error: 'Error: ServerError(Known { kind: ResponseError, detail: None })', status: 'connected' },
      { kind: 'PostgreSQL', error: 'SSH proxy error: Disconnected', status: 'connected' },
    ];
    for (const c of cases) {
      const { port, pending } = deferredPort();
      port.invoke = async () => { throw new Error(c.error); };
      const store = new WindowStore(port);
      const connecting = store.connect({ cid: 'x', name: 'X', config: { type: c.kind, options: {} } });
      pending[0].resolve();
      await connecting;
      await expect(store.run('kv_keys')).rejects.toThrow(c.error);
      expect(store.status, c.error).toBe(c.status);
      if (c.status === 'failed') expect(store.getState().connection.error).toBe(c.error);
    }
  });

  // The SQL windows were left out: a query over a dropped tunnel kept the badge at "connected".
  it('takes an SQL connection as lost when one of its statements meets the drop of its tunnel', async () => {
    const cases: { error: string; status: string }[] = [
      { error: "SSH proxy error: The tunnel's SSH connection dropped", status: 'failed' },
      // Another session's tunnel that could not open (a batch insert's) leaves the window's connection standing.
      { error: 'SSH proxy error: Connection refused', status: 'connected' },
      { error: 'db error: ERROR: relation "nope" does not exist', status: 'connected' },
    ];
    for (const c of cases) {
      for (const call of ['query', 'select', 'execute'] as const) {
        const { port, pending } = deferredPort();
        port[call] = async () => { throw new Error(c.error); };
        const store = new WindowStore(port);
        const connecting = store.connect({ cid: 'x', name: 'X', config: { type: 'PostgreSQL', options: {} } });
        pending[0].resolve();
        await connecting;
        await expect(store.dialect[call]('SELECT 1')).rejects.toThrow(c.error);
        expect(store.status, `${call}: ${c.error}`).toBe(c.status);
      }
    }
  });
});
