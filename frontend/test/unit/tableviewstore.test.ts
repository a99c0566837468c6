// The table view's store: which reads a change of the view starts, that a late answer never
// overwrites a newer one, that each read's failure is kept apart and cleared by its next success,
// and what a commit leaves behind when it succeeds or fails.
import { describe, expect, it } from 'vitest';
import { Dialect } from '../../src/dialect/dialect';
import type { ColumnInfo } from '../../src/dialect/statements';
import { ResultRows, type SqlQueryResult } from '../../src/runtime/rows';
import * as M from '../../src/tableview/model';
import { TableViewStore, type ViewSource } from '../../src/tableview/store';

interface Pending<T> { what: string; resolve: (v: T) => void; reject: (e: unknown) => void }

const col = (name: string, primaryKey = false): ColumnInfo => ({ name, datatype: 'text', notNull: false, defaultValue: null, primaryKey });
const answer = (...rows: string[][]): SqlQueryResult =>
  ({ columns: [{ name: 'id', datatype: 'text' }, { name: 'name', datatype: 'text' }], rows: ResultRows.fromValues(rows), rows_affected: null, duration: 1 });

// A source whose every read waits until the test answers it, in any order.
function source() {
  const queries: Pending<SqlQueryResult>[] = [];
  const counts: Pending<number>[] = [];
  const columns: Pending<ColumnInfo[]>[] = [];
  const transactions: Pending<void>[] = [];
  let invalidated = 0;
  // The columns are read once and kept until invalidated, as the window's catalogue keeps them.
  let cached: Promise<ColumnInfo[]> | null = null;
  const wait = <T>(list: Pending<T>[], what: string) => new Promise<T>((resolve, reject) => { list.push({ what, resolve, reject }); });
  const dialect = new Dialect();
  dialect.kind = 'PostgreSQL';
  Object.assign(dialect, {
    query: (sql: string) => wait(queries, sql),
    count: (_e: unknown, where: string) => wait(counts, where),
    transaction: (sqls: string[]) => wait(transactions, sqls.join(';')),
  });
  const src: ViewSource = {
    dialect,
    catalogue: {
      columns: () => (cached ??= wait(columns, 'columns')),
      foreignKeys: async () => ({}),
      foreignKeysInto: async () => ({}),
      invalidate: () => { invalidated += 1; cached = null; },
    },
  };
  return { src, queries, counts, columns, transactions, invalidated: () => invalidated };
}

// Lets the answers given so far reach the store: their callbacks are microtasks, all run before
// the next turn of the event loop, so this waits for no clock.
const settle = () => new Promise((r) => setTimeout(r, 0));
const entry = { schema: 'public', table: 'users' };

function started() {
  const s = source();
  const store = new TableViewStore(s.src, entry, () => 1000);
  store.start(100);
  // Answers the latest columns read (the page waits for its primary key) and lets it reach the store.
  const answerColumns = async (list = [col('id', true), col('name')]) => { s.columns.at(-1)!.resolve(list); await settle(); };
  return { ...s, store, answerColumns };
}

describe('table view store', () => {
  it('reads nothing before readAll, then reads only what a change of the view touches', async () => {
    const { store, queries, counts, columns, answerColumns } = started();
    store.update((v) => ({ ...v, sort: { name: 'name', type: 'Ascending' } }));
    expect([queries.length, counts.length, columns.length]).toEqual([0, 0, 0]);

    store.readAll();
    expect([counts.length, columns.length]).toEqual([1, 1]);
    // The page waits for the primary key, which orders it after the sort: pages once came in
    // the server's order of the moment, and rows moved between them after a commit.
    await answerColumns();
    expect(queries.length).toBe(1);
    expect(queries[0].what).toContain('ORDER BY "name" ASC, "id" ASC LIMIT 100 OFFSET 0');

    // Marks are not part of the page read; a page move is, the count is not.
    store.update((v) => ({ ...v, deletions: new Set([0]) }));
    store.update((v) => M.movePage(v, 'next', null));
    await settle();
    expect([queries.length, counts.length]).toEqual([2, 1]);

    // A filter, even the one applied already, reads the page and the count again.
    store.applyFilter('');
    await settle();
    expect([queries.length, counts.length, columns.length]).toEqual([3, 2, 1]);
    expect(store.getState().view?.page).toBe(1);
  });

  it('keeps the latest page read when an older one answers after it', async () => {
    const { store, queries, answerColumns } = started();
    store.readAll();
    await answerColumns();
    store.update((v) => ({ ...v, limit: 10 }));
    await settle();
    expect(store.getState().page.status).toBe('loading');
    queries[1].resolve(answer(['2', 'new']));
    await settle();
    queries[0].resolve(answer(['1', 'old']));
    await settle();
    const page = store.getState().page;
    expect(page.status === 'ok' && page.result.rows.cell(0, 1)).toBe('new');

    // The view closing drops what is still on its way.
    store.update((v) => ({ ...v, limit: 50 }));
    await settle();
    store.stop();
    queries[2].resolve(answer(['3', 'late']));
    await settle();
    expect(store.getState().page.status).toBe('loading');
  });

  it('keeps each read\'s failure apart and clears it with that read\'s next success', async () => {
    const { store, queries, counts, columns } = started();
    store.readAll();
    counts[0].reject(new Error('count refused'));
    columns[0].reject(new Error('columns refused'));
    await settle();
    // Columns that cannot be read leave the page in the server's order, not unread.
    expect(queries[0].what).not.toContain('ORDER BY');
    queries[0].reject(new Error('relation "users" does not exist'));
    await settle();
    const s = store.getState();
    expect(s.page).toEqual({ status: 'failed', error: 'relation "users" does not exist', at: 1000 });
    expect(s.errors).toEqual({ count: 'count refused', columns: 'columns refused', fk: undefined });
    expect(s.count).toBeNull();

    store.refresh();
    counts[1].resolve(7);
    columns[1].resolve([col('id', true), col('name')]);
    await settle();
    queries[1].resolve(answer(['1', 'a']));
    await settle();
    const t = store.getState();
    expect(t.errors).toEqual({ count: undefined, columns: undefined, fk: undefined });
    expect([t.count, t.page.status, t.columns?.length]).toEqual([7, 'ok', 2]);
  });

  it('drops a column choice the columns read no longer has, and reads the page for it', async () => {
    const { store, queries, columns } = started();
    store.update((v) => ({ ...v, columns: ['id', 'gone'] }));
    store.readAll();
    columns[0].resolve([col('id', true), col('name')]);
    await settle();
    expect(store.getState().view?.columns).toBeNull();
    expect(queries.length).toBe(2);
    expect(queries[1].what).not.toContain('gone');
  });

  it('shows the committed rows and reads again after a commit; a failed commit rejects and keeps the marks', async () => {
    const { store, queries, transactions, answerColumns } = started();
    store.readAll();
    await answerColumns();
    queries[0].resolve(answer(['1', 'a'], ['2', 'b']));
    await settle();
    store.update((v) => ({ ...v, deletions: new Set([0]) }));

    const failing = store.commit(['DELETE 1']);
    expect(store.getState().committing).toBe(true);
    transactions[0].reject(new Error('permission denied'));
    await expect(failing).rejects.toThrow('permission denied');
    expect(store.getState().committing).toBe(false);
    expect([...store.getState().view!.deletions]).toEqual([0]);

    const done = store.commit(['DELETE 1']);
    transactions[1].resolve();
    await done;
    const s = store.getState();
    expect(s.committing).toBe(false);
    expect(s.view!.deletions.size).toBe(0);
    await answerColumns();
    expect(queries.length).toBe(2); // every read runs again
    queries[1].resolve(answer(['2', 'b']));
    await settle();
    const page = store.getState().page;
    expect(page.status === 'ok' && page.result.rows.length).toBe(1);
  });
});
