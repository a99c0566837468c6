// The quick search's items, their ranking and the selection's moves.
import { describe, expect, it } from 'vitest';
import { buildItems, settle, step, type Tool } from '../../src/quicksearch/items';
import { rank } from '../../src/quicksearch/rank';

const t = (key: string, o?: Record<string, unknown>) => (o ? `${key}:${String(o.name)}` : key);
const connection = (cid: string, name: string) => ({ cid, name, config: { type: 'PostgreSQL', options: {} } }) as never;
const tables = { public: [{ name: 'users', type: 'table' as const }, { name: 'active_users', type: 'view' as const }], audit: [{ name: 'log', type: 'table' as const }] };
const queries = [{ qid: 'q1', name: 'Monthly report' }];

describe('quick search items', () => {
  it('lists tools, saved connections, tables and queries in that order for an SQL window', () => {
    const items = buildItems({ keyValue: false, offers: () => true, connections: [connection('a', 'Shop')], tables, queries, t });
    expect(items.map((i) => i.kind)).toEqual([...Array(11).fill('tool'), 'connection', 'table', 'table', 'table', 'query']);
    expect(items.filter((i) => i.kind !== 'tool').map((i) => i.title)).toEqual(['qs_connectTo:Shop', 'public.users', 'public.active_users', 'audit.log', 'Monthly report']);
  });

  it('leaves out the tools the window does not offer', () => {
    const offered = new Set<Tool>(['newQuery', 'reconnect', 'schemaManager', 'triggerManager']);
    const items = buildItems({ keyValue: false, offers: (x) => offered.has(x), connections: [], tables: {}, queries: [], t });
    expect(items.map((i) => (i.kind === 'tool' ? i.tool : ''))).toEqual(['newQuery', 'reconnect', 'schemaManager', 'triggerManager']);
  });

  it('gives a key-value window its own tools and no tables or queries', () => {
    const items = buildItems({ keyValue: true, offers: () => true, connections: [connection('a', 'Cache')], tables, queries, t });
    expect(items.map((i) => (i.kind === 'tool' ? i.tool : i.kind))).toEqual(['console', 'aiAssistant', 'manageConnections', 'reconnect', 'backupDatabase', 'connection']);
  });
});

describe('quick search ranking', () => {
  const titles = ['New Query', 'Schema Manager', 'Connect to: Shop', 'public.orders', 'public.users', 'audit.user_log', 'straße.größe'];
  it.each([
    ['usr', ['audit.user_log', 'public.users']],
    ['nq', ['New Query']],
    ['connect shop', ['Connect to: Shop']],
    ['GRÖ', ['straße.größe']],
    ['xyz', []],
    ['.', ['public.orders', 'public.users', 'audit.user_log', 'straße.größe']], // punctuation alone still matches in order
  ])('%s', (search, expected) => {
    const found = rank(titles, search).map((i) => titles[i]);
    expect([...found].sort()).toEqual([...expected].sort());
  });

  it('ranks a whole-word match above a scattered one', () => {
    const list = ['public.u_s_e_r_s_archive', 'audit.usage_reports', 'public.users'];
    expect(list[rank(list, 'users')[0]]).toBe('public.users');
    expect(list[rank(list, 'usr')[0]]).not.toBe('public.u_s_e_r_s_archive');
  });

  it('shows every item, in order, for an empty or blank search', () => {
    expect(rank(titles, '')).toEqual(titles.map((_, i) => i));
    expect(rank(titles, '   ')).toEqual(titles.map((_, i) => i));
  });
});

describe('quick search selection', () => {
  it('selects the first item whenever nothing is selected, and nothing in an empty list', () => {
    expect(settle(null, 3)).toBe(0);
    expect(settle(2, 3)).toBe(2);
    expect(settle(5, 3)).toBe(0); // the list shrank under it
    expect(settle(1, 0)).toBeNull();
  });

  it.each([
    [null, 'up', 4], [null, 'down', 0], [0, 'up', 0], [2, 'up', 1], [4, 'down', 4], [1, 'down', 2],
  ] as const)('from %s, %s selects %s', (from, key, to) => {
    expect(step(from, 5, key)).toBe(to);
  });
});
