// The schema tree's model and its fuzzy filter.
import { describe, expect, it } from 'vitest';
import { replaceTab, switchTabTo, emptyTabs, activeTab, type Tab } from '../../src/window/tabs';
import { Dialect } from '../../src/dialect/dialect';
import type { SqlKind } from '../../src/dialect/kinds';
import { fuzzyFilter } from '../../src/schema/fuzzy';
import * as M from '../../src/schema/model';

const names = (items: { name: string }[]) => items.map((i) => i.name);
const table = (name: string, type: 'table' | 'view' = 'table') => ({ name, type });

describe('default schema and the schema list', () => {
  it.each<[SqlKind, Record<string, unknown>, string]>([
    ['PostgreSQL', {}, 'public'],
    ['SQLite', {}, 'main'],
    ['DuckDB', {}, 'main'],
    ['MySQL', { database: 'shop' }, 'shop'],
    ['MySQL', { database: null }, ''],
    ['ClickHouse', { database: '' }, 'default'],
    ['Databricks', { schema: null }, 'default'],
    ['Trino', { schema: 'sales' }, 'sales'],
    ['BigQuery', { dataset: 'events' }, 'events'],
    ['MSSQL', {}, 'dbo'],
    ['Manticore Search', {}, 'Manticore'],
  ])('%s with %j opens in %j', (kind, options, schema) => {
    expect(M.defaultSchema(kind, options)).toBe(schema);
  });

  it('puts PostgreSQL\'s public first even when other schemas sort before it', () => {
    const tables = { analytics: [], audit: [table('log')], public: [table('users')], zeta: [] };
    const list = M.schemaList(tables, M.defaultSchema('PostgreSQL', {}));
    expect(list).toEqual(['public', 'analytics', 'audit', 'zeta']);
    expect(M.selectSchema(list, null)).toBe('public');
  });

  it('selects the first schema of a MySQL connection configured without a database', () => {
    const list = M.schemaList({ app: [], mysql: [], shop: [] }, M.defaultSchema('MySQL', { database: null }));
    expect(list).toEqual(['app', 'mysql', 'shop']);
    expect(M.selectSchema(list, null)).toBe('app');
  });

  it('keeps the selected schema while it exists, and falls back when it disappears', () => {
    expect(M.selectSchema(['public', 'sales'], 'sales')).toBe('sales');
    expect(M.selectSchema(['public'], 'sales')).toBe('public');
    expect(M.selectSchema([], 'sales')).toBe('');
  });
});

describe('fuzzy filter', () => {
  const items = ['user_orders', 'audit_log', 'orders', 'order_items', 'Customers', 'ORDER_archive'].map((n) => table(n));

  it('keeps the names whose letters appear in order, ignoring case, contiguous matches first', () => {
    expect(names(fuzzyFilter(items, 'ord', (t) => t.name))).toEqual(['orders', 'order_items', 'ORDER_archive', 'user_orders']);
    expect(names(fuzzyFilter(items, 'ORDERS', (t) => t.name))).toEqual(['orders', 'user_orders', 'order_items']);
  });

  it('matches scattered letters and ranks word starts above letters inside words', () => {
    // "uo": u(ser)_o(rders) starts two words; the others hold both letters inside words, the
    // tighter match first.
    expect(names(fuzzyFilter(items, 'uo', (t) => t.name))).toEqual(['user_orders', 'Customers', 'audit_log']);
  });

  it('refuses letters out of order and gives every item for an empty or blank search', () => {
    expect(fuzzyFilter(items, 'sdo', (t) => t.name)).toEqual([]);
    expect(names(fuzzyFilter(items, '  ', (t) => t.name))).toEqual(names(items));
  });

  it('narrows the selected schema only', () => {
    const tables = { public: [table('users'), table('user_view', 'view')], sales: [table('users_archive')] };
    expect(M.visibleTables(tables, 'public', 'user')).toEqual([table('users'), table('user_view', 'view')]);
    expect(M.visibleTables(tables, 'gone', 'user')).toEqual([]);
  });
});

describe('switching the database', () => {
  it.each<[SqlKind, string]>([['PostgreSQL', 'database'], ['MariaDB', 'database'], ['BigQuery', 'dataset'], ['Trino', 'catalog'], ['Databricks', 'catalog']])(
    '%s sets %s on a copy of the configuration', (kind, option) => {
      const config = { type: kind, options: { host: 'h', [option]: 'old' } };
      const next = M.switchDatabase(config, kind, 'other')!;
      expect(next.options[option]).toBe('other');
      expect(next.options.host).toBe('h');
      expect(config.options[option]).toBe('old'); // the saved connection keeps its own
    });

  it('is not offered where the kind cannot switch', () => {
    expect(M.switchDatabase({ type: 'SQLite', options: {} }, 'SQLite', 'x')).toBeNull();
  });
});

describe('renaming and dropping a table', () => {
  it('keeps the open data view, now under the new name, and active', () => {
    const view: Tab = { kind: 'preview', schema: 'public', table: 'users', tableType: 'table' };
    const other: Tab = { kind: 'preview', schema: 'sales', table: 'users', tableType: 'table' };
    let tabs = switchTabTo(switchTabTo(switchTabTo(emptyTabs, other), { kind: 'edit', schema: 'public', table: 'users' }), view);
    for (const tab of M.tabsOfTable(tabs.tabs, 'public', 'users')) tabs = replaceTab(tabs, tab, M.renamedTab(tab, 'people'));
    expect(tabs.tabs).toEqual([other, { kind: 'edit', schema: 'public', table: 'people' }, { ...view, table: 'people' }]);
    expect(activeTab(tabs)).toEqual({ ...view, table: 'people' });
  });

  it('shows the new name in the list at once and leaves other schemas alone', () => {
    const tables = { public: [table('users'), table('orders')], sales: [table('users')] };
    expect(M.renameTable(tables, 'public', 'users', 'people')).toEqual({ public: [table('people'), table('orders')], sales: [table('users')] });
  });
});

describe('what the tree offers', () => {
  const offersOf = (kind: SqlKind) => { const d = new Dialect(); d.kind = kind; return M.offers((q) => d.can(q)); };

  it('never offers schema changes or database switching on SQLite', () => {
    const o = offersOf('SQLite');
    expect([o.createSchema, o.renameSchema, o.dropSchema, o.createDatabase, o.moveTable, o.extensions]).toEqual([false, false, false, false, false, false]);
    expect(o.duplicateTable).toBe(true);
  });

  it('offers MySQL new and dropped schemas but no renames; PostgreSQL everything', () => {
    const my = offersOf('MySQL');
    expect([my.createSchema, my.dropSchema, my.renameSchema, my.dropSchemaCascade]).toEqual([true, true, false, false]);
    const pg = offersOf('PostgreSQL');
    expect(Object.values(pg).every(Boolean)).toBe(true);
  });
});
