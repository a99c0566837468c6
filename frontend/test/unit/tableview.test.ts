// The table view's model: paging, soundness after reads, committed marks, the row editor, the
// filter box's suggestions, the message channel and the footer's times.
import { describe, expect, it } from 'vitest';
import { Dialect } from '../../src/dialect/dialect';
import type { SqlKind } from '../../src/dialect/kinds';
import { DEFAULT } from '../../src/dialect/quote';
import type { ColumnInfo } from '../../src/dialect/statements';
import type { EditValue as GridEdit } from '../../src/grid/edits';
import type { QueryColumn, Value } from '../../src/runtime/binary';
import { ResultRows } from '../../src/runtime/rows';
import { Channel, type Message } from '../../src/tableview/channel';
import * as M from '../../src/tableview/model';
import * as R from '../../src/tableview/rowEditor';
import { applySuggestion, moveChoice, suggestions, wordAt } from '../../src/tableview/suggest';
import { age, duration } from '../../src/tableview/time';

const rowsOf = ResultRows.fromValues;

const dialect = (kind: SqlKind) => { const d = new Dialect(); d.kind = kind; return d; };
const pg = dialect('PostgreSQL');
const entry = { schema: 'public', table: 'users' };
const col = (name: string, primaryKey = false, more: Partial<ColumnInfo> = {}): ColumnInfo =>
  ({ name, datatype: 'text', notNull: false, defaultValue: null, primaryKey, ...more });
const qcols = (...names: string[]): QueryColumn[] => names.map((name) => ({ name, datatype: 'text' }));
const value = (v: Value): GridEdit => ({ kind: 'value', value: v });

describe('paging', () => {
  const at = (page: number, limit = 100) => ({ ...M.initialView(limit), page });

  it('moves between pages: previous stops at 1, next always acts, last is the page of the count', () => {
    expect(M.movePage(at(1), 'previous', 500).page).toBe(1);
    expect(M.movePage(at(5), 'next', 500).page).toBe(6); // beyond the last page: no rows, but it acts
    expect(M.movePage(at(3), 'first', 500).page).toBe(1);
    expect(M.movePage(at(1), 'last', 501).page).toBe(6);
    expect(M.movePage(at(4), 'last', 0).page).toBe(1); // a count of 0 goes to page 1
    expect(M.movePage(at(4), 'last', null).page).toBe(1);
  });

  it('reads the page statement with the offset of the page', () => {
    const s = { ...at(3, 50), filter: '"age" > 3', sort: { name: 'age', type: 'Descending' as const } };
    expect(M.pageSql(pg, entry, s)).toBe('SELECT * FROM "public"."users" WHERE "age" > 3 ORDER BY "age" DESC LIMIT 50 OFFSET 100;');
    expect(M.allRowsSql(pg, entry, s)).toBe('SELECT * FROM "public"."users" WHERE "age" > 3 ORDER BY "age" DESC;');
  });

  it.each([['3', 3], ['0', 1], ['-2', 1], ['2.5', 1], ['abc', 1], ['', 1], [' 7 ', 7]])('takes the typed page %j as %i', (text, page) => {
    expect(M.typedPage(text)).toBe(page);
  });

  it('shows the range of a page, and of an empty one', () => {
    expect(M.pageRange(3, 100)).toEqual({ first: 201, last: 300 });
    expect(M.pageRange(3, 100, 42)).toEqual({ first: 201, last: 242 });
    expect(M.pageRange(9, 100, 0)).toEqual({ first: 800, last: 800 });
  });

  it('goes back to page 1 and forgets the marks when a filter is applied', () => {
    const s = { ...at(4), deletions: new Set([1]), changes: new Map([[3, value('x')]]) };
    const next = M.applyFilter(s, '"id" = 7');
    expect([next.page, next.filter, next.deletions.size, next.changes.size]).toEqual([1, '"id" = 7', 0, 0]);
  });
});

describe('keeping the state sound after a read', () => {
  const columns = [col('id', true), col('name'), col('age')];

  it('drops a sort on a vanished column and a column choice that no longer reads', () => {
    const s = { ...M.initialView(), sort: { name: 'gone', type: 'Ascending' as const }, columns: ['id', 'gone'] };
    const next = M.keepSound(s, columns, null, null);
    expect(next.sort).toBeNull();
    expect(next.columns).toBeNull();
    expect(M.keepSound({ ...s, sort: null, columns: ['name', 'age', 'id'] }, columns, null, null).columns).toBeNull(); // names every column
    expect(M.keepSound({ ...s, sort: null, columns: ['id', 'name'] }, columns, null, null).columns).toEqual(['id', 'name']);
  });

  it('drops pending marks past the rows read', () => {
    const s = { ...M.initialView(), deletions: new Set([0, 5]), changes: new Map([[1, value('a')], [3 * 2 + 1, value('b')]]) };
    const next = M.keepSound(s, null, 3, 3); // 3 rows of 3 columns: cell 7 is row 2, cell 1 row 0
    expect([...next.deletions]).toEqual([0]);
    expect([...next.changes.keys()]).toEqual([1, 7]);
    expect([...M.keepSound(s, null, 2, 3).changes.keys()]).toEqual([1]);
    expect(M.keepSound(M.initialView(), null, 10, 3)).toEqual(M.initialView()); // nothing to drop: same marks
  });
});

describe('committing pending deletions and changes', () => {
  const rows = rowsOf([[1, 'ann', 30], [2, 'bob', 40], [3, 'cy', null]]);
  const key = ['id'];
  const cols = qcols('id', 'name', 'age');

  it('refuses a table without a primary key and a hidden key column', () => {
    expect(M.commitPlan(pg, entry, [], cols, rows, new Set(), new Map([[1, value('x')]]))).toEqual({ error: 'Primary key not found' });
    expect(M.commitPlan(pg, entry, key, qcols('name', 'age'), rows, new Set(), new Map([[0, value('x')]])))
      .toEqual({ error: "Do not hide the primary key column 'id'" });
  });

  it('sends only the delete for a row that is both changed and deleted', () => {
    const plan = M.commitPlan(pg, entry, key, cols, rows, new Set([1]), new Map([[1 * 3 + 1, value('bobby')]]));
    expect(plan).toEqual({ sqls: ['DELETE FROM "public"."users" WHERE "id" = 2;'], deletes: 1, updates: 0 });
  });

  it('deletes all marked rows in one statement, then updates each changed row once', () => {
    const changes = new Map<number, GridEdit>([[0 * 3 + 1, value("O'Neil")], [0 * 3 + 2, { kind: 'default' }], [2 * 3 + 2, { kind: 'raw', sql: 'age + 1' }]]);
    const plan = M.commitPlan(pg, entry, key, cols, rows, new Set([1]), changes);
    expect(plan).toEqual({
      sqls: [
        'DELETE FROM "public"."users" WHERE "id" = 2;',
        `UPDATE "public"."users" SET "name" = 'O''Neil', "age" = DEFAULT WHERE "id" = 1;`,
        'UPDATE "public"."users" SET "age" = age + 1 WHERE "id" = 3;',
      ],
      deletes: 1, updates: 2,
    });
  });

  it('writes each value for the type the catalogue names for its column', () => {
    const types = M.typesOf([col('id', true, { datatype: 'UInt64' }), col('name', false, { datatype: 'Nullable(Float64)' })]);
    const plan = M.commitPlan(dialect('ClickHouse'), { schema: 'shop', table: 'users' }, key, cols, rows, new Set(), new Map([[1, value('7.5')]]), types);
    expect(plan).toEqual({ sqls: [`ALTER TABLE "shop"."users" UPDATE "name" = CAST('7.5', 'Float64') WHERE "id" = 1 SETTINGS mutations_sync = 2;`], deletes: 0, updates: 1 });
    const e = R.setField(R.newRow(), 'name', { raw: false, value: 'abc' });
    expect(R.editorSql(dialect('ClickHouse'), { schema: 'shop', table: 'users' }, [col('id', true), col('name', false, { datatype: 'Nullable(Float64)' })], e))
      .toEqual({ sql: `INSERT INTO "shop"."users" ("name") VALUES (CAST('abc', 'Float64'));` });
  });

  it('names rows of a two-column key with both columns', () => {
    const plan = M.commitPlan(pg, entry, ['id', 'name'], cols, rows, new Set([0, 2]), new Map());
    expect(plan).toEqual({ sqls: [`DELETE FROM "public"."users" WHERE ("id" = 1 AND "name" = 'ann') OR ("id" = 3 AND "name" = 'cy');`], deletes: 2, updates: 0 });
  });

  it('shows the committed rows at once: deleted rows gone, changed cells with their values', () => {
    const changes = new Map<number, GridEdit>([[1, value('anna')], [2, { kind: 'default' }], [8, { kind: 'raw', sql: 'now()' }]]);
    expect(M.committedRows(rows, 3, new Set([1]), changes).toValues()).toEqual([[1, 'anna', 'DEFAULT'], [3, 'cy', 'now()']]);
  });
});

describe('row editor', () => {
  const columns = [col('id', true), col('name'), col('score', false, { datatype: 'int4' })];
  const cols = qcols('id', 'name', 'score');
  const row: Value[] = [7, 'ann', 12];

  it('inserts a new row with nothing set as the kind writes it', () => {
    expect(R.editorSql(pg, entry, columns, R.newRow())).toEqual({ sql: 'INSERT INTO "public"."users" DEFAULT VALUES;' });
    expect(R.editorSql(dialect('MySQL'), { schema: 'shop', table: 'users' }, columns, R.newRow())).toEqual({ sql: 'INSERT INTO `shop`.`users` VALUES();' });
  });

  it('prefills a duplicate with texts, numbers as their text, null and bytes as they are', () => {
    const bytes = new Uint8Array([1, 171]);
    const e = R.duplicateRow(qcols('a', 'b', 'c', 'd', 'e'), ['x', 5, null, bytes, true]);
    expect(e.values).toEqual({ a: { raw: false, value: 'x' }, b: { raw: false, value: '5' }, c: null, d: bytes, e: { raw: false, value: 'true' } });
    const sql = R.editorSql(pg, entry, [col('a'), col('b'), col('c'), col('d'), col('e')], e);
    expect(sql).toEqual({ sql: `INSERT INTO "public"."users" ("a","b","c","d","e") VALUES ('x','5',NULL,'\\x01ab','true');` });
  });

  it('updates only the changed fields of the row named by its key; a raw value is written as typed', () => {
    let e = R.updateRow(['id'], cols, row) as R.RowEditor;
    expect(R.changed(e, 'name')).toBe(false);
    e = R.setField(e, 'score', { raw: true, value: 'score * 2' });
    e = R.setField(e, 'name', { raw: false, value: 'ann' }); // typed back to its own value: unchanged
    expect(R.changed(e, 'score')).toBe(true);
    expect(R.changed(e, 'name')).toBe(false);
    expect(R.editorSql(pg, entry, columns, e)).toEqual({ sql: 'UPDATE "public"."users" SET "score" = score * 2 WHERE "id" = 7;' });
  });

  it('leaves a cleared field out of an insert and sets DEFAULT where chosen', () => {
    let e = R.duplicateRow(cols, row);
    e = R.setField(R.setField(e, 'id', undefined), 'score', DEFAULT);
    expect(R.editorSql(pg, entry, columns, e)).toEqual({ sql: `INSERT INTO "public"."users" ("name","score") VALUES ('ann',DEFAULT);` });
  });

  it('fails an update without a key, and refuses to open one whose key column is hidden', () => {
    const keyless = R.updateRow([], cols, row) as R.RowEditor;
    expect(R.editorSql(pg, entry, columns, R.setField(keyless, 'name', { raw: false, value: 'x' }))).toEqual({ error: 'Primary key not found' });
    expect(R.updateRow(['id'], qcols('name', 'score'), ['ann', 12])).toEqual({ error: "Do not hide the primary key column 'id'" });
  });

  it('marks an empty raw value', () => {
    expect([R.emptyRaw({ raw: true, value: '' }), R.emptyRaw({ raw: false, value: '' }), R.emptyRaw(null)]).toEqual([true, false, false]);
  });
});

describe('filter box suggestions', () => {
  const columns = [{ name: 'created_at', datatype: 'TIMESTAMP' }, { name: 'id', datatype: 'INT4' }];

  it('looks up the word under the caret among columns and keywords', () => {
    expect(wordAt('id > 3 AND cr', 13)).toEqual({ start: 11, end: 13, word: 'cr' });
    expect(suggestions('id > 3 AND cr', 13, columns)).toEqual([{ label: 'created_at', detail: 'timestamp' }]);
    expect(suggestions('name is', 7, columns).map((s) => s.label)).toEqual(['IS', 'IS NULL', 'IS NOT NULL']);
    expect(suggestions('id > 3 ', 7, columns)).toEqual([]);
  });

  it('puts the chosen suggestion in place of the word, with a blank unless one follows', () => {
    expect(applySuggestion('cr', 2, 'created_at')).toEqual({ text: 'created_at ', caret: 11 });
    expect(applySuggestion('cr > 3', 1, 'created_at')).toEqual({ text: 'created_at > 3', caret: 11 });
  });

  it('wraps around at both ends of the list', () => {
    expect([moveChoice(2, 1, 3), moveChoice(0, -1, 3), moveChoice(0, 1, 0)]).toEqual([0, 2, -1]);
    // A list opens without a choice: Down takes the first suggestion, Up the last.
    expect([moveChoice(-1, 1, 3), moveChoice(-1, -1, 3)]).toEqual([0, 2]);
  });
});

describe('the message channel', () => {
  const log = () => { const got: Message[] = []; return { got, on: (m: Message) => { got.push(m); } }; };

  it('reaches the other views of the same table only, and announces each new view', () => {
    const c = new Channel();
    const a = log(), b = log(), other = log();
    const va = c.listen(entry, a.on);
    const vb = c.listen(entry, b.on);
    c.listen({ schema: 'sales', table: 'users' }, other.on);
    vb.send({ type: 'Refresh' });
    expect(a.got).toEqual([{ type: 'Listen' }, { type: 'Refresh' }]);
    expect(b.got).toEqual([]); // never its own messages
    expect(other.got).toEqual([]);
    va.close();
    c.send(entry, { type: 'SetSearch', filter: '"id" = 1' });
    expect(a.got).toHaveLength(2);
    expect(b.got).toEqual([{ type: 'SetSearch', filter: '"id" = 1' }]);
  });

  it('lets a watcher hand a search to the view that announces itself, without counting as a view', () => {
    const c = new Channel();
    const target = { schema: 'public', table: 'orders' };
    const stop = c.watch(target, (m) => { if (m.type === 'Listen') { stop(); c.send(target, { type: 'SetSearch', filter: '"id" = 9' }); } });
    expect(c.has(target)).toBe(false);
    const view = log();
    c.listen(target, view.on);
    expect(c.has(target)).toBe(true);
    expect(view.got).toEqual([{ type: 'SetSearch', filter: '"id" = 9' }]);
    c.listen(target, () => {}); // a later view: the watcher is gone
    expect(view.got).toEqual([{ type: 'SetSearch', filter: '"id" = 9' }, { type: 'Listen' }]);
  });
});

describe('footer times', () => {
  it.each([[12, '12ms'], [999, '999ms'], [1000, '1s'], [1234, '1.23s']])('a read of %i ms shows as %s', (ms, text) => {
    expect(duration(ms)).toBe(text);
  });

  it('tells the age of the answer', () => {
    expect(age(2999, 'en', 'just now')).toBe('just now');
    expect(age(4000, 'en', 'just now')).toBe('4 seconds ago');
    expect(age(125_000, 'en', 'just now')).toBe('2 minutes ago');
    expect(age(3 * 86_400_000, 'en', 'just now')).toBe('3 days ago');
  });
});
