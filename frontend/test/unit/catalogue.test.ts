import { describe, expect, it } from 'vitest';
import { Catalogue, bigQueryDatasetsMarker, commonPhrases } from '../../src/catalogue';
import type { Value } from '../../src/runtime/binary';
import type { SqlKind } from '../../src/dialect';
import { readAnswer } from '../../src/runtime/blocks';
import { ResultRows } from '../../src/runtime/rows';

// Rows as the program answers them (texts, NULLs, numbers and bytes), read into blocks as the
// page reads a select's answer.
function answerRows(rows: Value[][]): ResultRows {
  const out: number[] = [];
  const counted = (base: number, n: number) => (n <= 0xff ? out.push(base, n) : out.push(base + 1, n & 0xff, n >> 8));
  const item = (v: Value) => {
    if (v === null) out.push(0);
    else if (typeof v === 'number') out.push(4, v);
    else if (v instanceof Uint8Array) { counted(16, v.length); out.push(...v); }
    else { const b = new TextEncoder().encode(String(v)); counted(13, b.length); out.push(...b); }
  };
  counted(19, rows.length);
  for (const r of rows) { counted(19, r.length); r.forEach(item); }
  const a = readAnswer(new Uint8Array(out));
  if (a.form !== 'rows') throw new Error(`read as ${a.form}`);
  return ResultRows.fromBlocks(a.blocks);
}

// A select answering the first rule whose pattern the SQL contains, recording every statement.
function catalogue(kind: SqlKind, rules: [string | RegExp, Value[][] | Error][]) {
  const sent: string[] = [];
  const c = new Catalogue(() => kind, async (sql) => {
    sent.push(sql);
    const hit = rules.find(([p]) => (typeof p === 'string' ? sql.includes(p) : p.test(sql)));
    if (!hit) return [];
    if (hit[1] instanceof Error) throw hit[1];
    return hit[1];
  });
  return { c, sent };
}

describe('catalogue reads', () => {
  it('keeps a PostgreSQL schema without tables, with an empty list', async () => {
    const { c } = catalogue('PostgreSQL', [['information_schema.schemata s LEFT JOIN', [['empty', null, 'table'], ['public', 'users', 'table'], ['public', 'v', 'view']]]]);
    expect(await c.tables()).toEqual({ empty: [], public: [{ name: 'users', type: 'table' }, { name: 'v', type: 'view' }] });
  });

  it('never shows Cloudflare D1\'s own table', async () => {
    const { c, sent } = catalogue('Cloudflare D1', [
      ['FROM sqlite_master WHERE type IN', [['_cf_KV', 'table'], ['users', 'table']]],
      ["pragma_table_info('users')", [['id', 'INTEGER', 1, null, 1]]],
      ["pragma_table_info('_cf_KV')", new Error('not authorized')],
    ]);
    expect((await c.tables()).main.map((t) => t.name)).toEqual(['users']);
    expect((await c.schemaTables('main')).map((t) => t.tableName)).toEqual(['users']);
    const completion = await c.completion();
    expect(completion.filter((i) => i.label === '_cf_KV')).toEqual([]);
    expect(completion.filter((i) => i.detail === 'Column')).toEqual([{ label: 'id', detail: 'Column', kind: 'column' }]);
    await c.schemaForeignKeys('main');
    expect(sent.find((s) => s.includes('pragma_foreign_key_list'))).toContain("m.name <> '_cf_KV'");
    expect(await c.foreignKeysInto({ schema: 'main', table: 'users' })).toEqual({});
  });

  it('gives every Workers Analytics Engine table the same 44 columns', async () => {
    const { c, sent } = catalogue('Workers Analytics Engine', [['SHOW TABLES', [['a'], ['b']]]]);
    const tables = await c.schemaTables('Dataset');
    expect(tables.map((t) => t.columns.length)).toEqual([44, 44]);
    expect(tables[0].columns.map((x) => x.name).slice(0, 5)).toEqual(['dataset', 'timestamp', '_sample_interval', 'index1', 'blob1']);
    expect(tables[0].columns.at(-1)).toEqual({ name: 'double20', datatype: 'double', notNull: false, defaultValue: null, primaryKey: false });
    expect(sent).toEqual(['SHOW TABLES']);
  });

  it('reads a MySQL trigger\'s action as its event', async () => {
    const { c, sent } = catalogue('MySQL', [['information_schema.triggers', [['trg', 'orders', 'BEFORE', 'INSERT', 'SET NEW.x = 1']]]]);
    expect(await c.triggers("app'db")).toEqual([{ name: 'trg', tableName: 'orders', timing: 'BEFORE', action: 'INSERT', sql: 'SET NEW.x = 1' }]);
    expect(sent[0]).toContain("trigger_schema = 'app''db'");
  });

  it('groups an index over two columns into one index, in key order', async () => {
    const rows = [['t', 'ix_ab', 1, 'a'], ['t', 'ix_ab', 1, 'b'], ['t', 'ix_c', 0, 'c']];
    const { c } = catalogue('SQLite', [['pragma_index_list', rows]]);
    expect(await c.indexes({ schema: 'main', table: 't' })).toEqual([
      { name: 'ix_ab', option: { unique: true, condition: null }, columns: [{ name: 'a' }, { name: 'b' }] },
      { name: 'ix_c', option: { unique: false, condition: null }, columns: [{ name: 'c' }] },
    ]);
    expect(await c.schemaIndexes('main')).toEqual({ t: { ix_ab: { unique: true, columns: ['a', 'b'] }, ix_c: { unique: false, columns: ['c'] } } });
  });

  it('sends BigQuery\'s marker for databases and schemas, and reads each dataset\'s tables', async () => {
    const { c, sent } = catalogue('BigQuery', [[bigQueryDatasetsMarker, [['', 'sales'], ['', 'logs']]], ['`sales`.INFORMATION_SCHEMA.TABLES', [['orders', 'table']]]]);
    expect(bigQueryDatasetsMarker).toBe('__TESSALUNE_BIGQUERY_CALL_INFORMATION_SCHEMA.SCHEMATA');
    expect(await c.databases()).toEqual({ current: '', items: ['sales', 'logs'] });
    expect(await c.schemas()).toEqual({ currentSchema: '', schemas: ['logs', 'sales'] });
    expect(await c.tables()).toEqual({ sales: [{ name: 'orders', type: 'table' }], logs: [] });
    expect(sent.filter((s) => s === bigQueryDatasetsMarker)).toHaveLength(2);
  });

  it('maps columns with flags of any form, and R2 SQL\'s DESCRIBE', async () => {
    const { c } = catalogue('PostgreSQL', [['information_schema.columns', [['id', 'int4', true, "nextval('s')", true, null, 32, 0], ['n', 'text', false, null, false, null, null, null]]]]);
    expect(await c.columns({ schema: 'public', table: 'users' })).toEqual([
      { name: 'id', datatype: 'integer', notNull: true, defaultValue: "nextval('s')", primaryKey: true },
      { name: 'n', datatype: 'text', notNull: false, defaultValue: null, primaryKey: false },
    ]);
    const r2 = catalogue('R2 SQL', [['DESCRIBE', [['a', 'int', 'true'], ['b', 'string', 'false']]]]);
    expect((await r2.c.columns({ schema: 'ns', table: 't' })).map((x) => x.notNull)).toEqual([true, false]);
    expect(r2.sent).toEqual(['DESCRIBE ns.t;']);
  });

  it('shows PostgreSQL types as declared, with length and precision, in a table\'s and a schema\'s columns', async () => {
    // [udt_name, character_maximum_length, numeric_precision, numeric_scale] -> shown
    const cases: [string, Value, Value, Value, string][] = [
      ['numeric', null, 10, 2, 'numeric(10,2)'],
      ['numeric', null, null, null, 'numeric'],
      ['varchar', 20, null, null, 'varchar(20)'],
      ['varchar', null, null, null, 'varchar'],
      ['bpchar', 3, null, null, 'char(3)'],
      ['int8', null, 64, 0, 'bigint'],
      ['int2', null, 16, 0, 'smallint'],
      ['float8', null, 53, null, 'double precision'],
      ['bool', null, null, null, 'boolean'],
      ['_text', null, null, null, 'text[]'],
      ['_int4', null, null, null, 'integer[]'],
      ['timestamptz', null, null, null, 'timestamptz'],
      ['money', null, null, null, 'money'],
    ];
    const rows = cases.map(([udt, len, p, sc], i) => [`c${i}`, udt, false, null, false, len, p, sc]);
    const { c, sent } = catalogue('PostgreSQL', [['information_schema.tables t', rows.map((r) => ['t', 'table', ...r])], ['information_schema.columns', rows]]);
    const want = cases.map((x) => x[4]);
    expect((await c.columns({ schema: 'public', table: 't' })).map((x) => x.datatype)).toEqual(want);
    expect((await c.schemaTables('public'))[0].columns.map((x) => x.datatype)).toEqual(want);
    // The type is still read from udt_name, the detail cells after the five of a column.
    for (const sql of sent) expect(sql).toContain("c.udt_name, c.is_nullable = 'NO', c.column_default, EXISTS");
    for (const sql of sent) expect(sql).toContain('c.character_maximum_length, c.numeric_precision, c.numeric_scale FROM');
  });

  it('maps foreign keys out of and into a table', async () => {
    const { c } = catalogue('MySQL', [
      ['referenced_table_name = ', [['user_id', 'shop', 'users', 'id', 'shop', 'orders']]],
      ['AND table_schema = ', [['user_id', 'shop', 'users', 'id', 'shop', 'orders']]],
    ]);
    expect(await c.foreignKeys({ schema: 'shop', table: 'orders' })).toEqual({ user_id: [{ toTable: { schema: 'shop', table: 'users' }, toColumn: 'id' }] });
    expect(await c.foreignKeysInto({ schema: 'shop', table: 'users' })).toEqual({ id: [{ toTable: { schema: 'shop', table: 'orders' }, toColumn: 'user_id' }] });
  });

  it('fails with Unsupported for functions, extensions and triggers a kind lacks, and answers empty elsewhere', async () => {
    const { c, sent } = catalogue('Trino', []);
    await expect(c.functions('s')).rejects.toThrow('Unsupported');
    await expect(c.extensions()).rejects.toThrow('Unsupported');
    await expect(c.triggers('s')).rejects.toThrow('Unsupported');
    expect(await c.indexes({ schema: 's', table: 't' })).toEqual([]);
    expect(await c.foreignKeys({ schema: 's', table: 't' })).toEqual({});
    expect(sent).toEqual([]);
  });

  it('caches answers, keeps no failure and reads again after invalidate', async () => {
    let fail = true;
    const sent: string[] = [];
    const c = new Catalogue(() => 'SQLite', async (sql) => {
      sent.push(sql);
      if (fail) throw new Error('database is locked');
      return [['t', 'table']];
    });
    await expect(c.tables()).rejects.toThrow('database is locked');
    fail = false;
    await c.tables();
    await c.tables();
    expect(sent).toHaveLength(2);
    c.invalidate();
    await c.tables();
    expect(sent).toHaveLength(3);
  });

  it('builds the completion list: names, then keywords, functions and data types', async () => {
    const { c } = catalogue('SQLite', [["SELECT type, name FROM sqlite_master", [['table', 'users'], ['index', 'ix'], ['column', 'id']]]]);
    const items = await c.completion();
    expect(items.slice(0, 3).map((i) => i.detail)).toEqual(['Table', 'Index', 'Column']);
    expect(items[3]).toEqual({ label: 'ADD COLUMN', detail: 'Keyword', kind: 'keyword' });
    expect(items.filter((i) => i.detail === 'Data Type').map((i) => i.label)).toEqual(['integer', 'text', 'blob', 'real']);
    expect(commonPhrases).toHaveLength(59);
    expect(commonPhrases.at(-1)).toBe('ROLLBACK TRANSACTION');
    const ch = catalogue('ClickHouse', []);
    expect((await ch.c.completion()).some((i) => i.label === 'ADD COLUMN')).toBe(false);
  });
});

describe('the tree\'s tables, read from the answer\'s rows', () => {
  // The tables read through the rows form (the answer's cells) and through lists of values give
  // the same items, in the same order; the lists of values are not asked for.
  const both = async (kind: SqlKind, rows: Value[][]) => {
    const fromValues = await new Catalogue(() => kind, async () => rows).tables();
    const sent: string[] = [];
    const fromRows = await new Catalogue(() => kind, async () => { throw new Error('read as values'); }, async (sql) => {
      sent.push(sql);
      return answerRows(rows);
    }).tables();
    expect(fromRows).toEqual(fromValues);
    expect(sent).toHaveLength(1);
    return fromRows;
  };
  const view = new TextEncoder().encode('view');

  it('groups each schema\'s tables and views in their order, keeps a schema without tables, and skips empty names', async () => {
    const tables = await both('PostgreSQL', [
      ['empty', null, 'table'],
      ['public', 'users', 'table'], ['public', 'v', 'view'], ['public', '', 'table'], ['public', 'größe', 'view'],
      ['s2', 'a', 'VIEW'], ['s2', 'b', view], ['s2', 'c', 7],
      ['public', 'late', 'table'], // a schema met again after another (a collation's order) adds to its list
      ['', 'nameless schema', 'table'], [null, 'null schema', 'table'],
    ]);
    expect(tables).toEqual({
      empty: [],
      public: [{ name: 'users', type: 'table' }, { name: 'v', type: 'view' }, { name: 'größe', type: 'view' }, { name: 'late', type: 'table' }],
      s2: [{ name: 'a', type: 'table' }, { name: 'b', type: 'table' }, { name: 'c', type: 'table' }],
      '': [{ name: 'nameless schema', type: 'table' }, { name: 'null schema', type: 'table' }],
    });
  });

  it('reads SQLite\'s list, and MariaDB\'s and D1\'s, the same way', async () => {
    const names = Array.from({ length: 300 }, (_, i) => `t${String(i).padStart(3, '0')}`);
    const sqlite = await both('SQLite', [...names.map((n) => [n, 'table']), ['v', 'view'], ['x', null]]);
    expect(sqlite.main.length).toBe(302);
    expect(sqlite.main.at(-2)).toEqual({ name: 'v', type: 'view' });
    expect((await both('Cloudflare D1', [['_cf_KV', 'table'], ['users', 'table']])).main.map((t) => t.name)).toEqual(['users']);
    expect(await both('MariaDB', [['shop', 'orders', 'table'], ['shop', 'totals', 'view']])).toEqual({ shop: [{ name: 'orders', type: 'table' }, { name: 'totals', type: 'view' }] });
    expect(await both('SQLite', [])).toEqual({ main: [] });
    expect(await both('PostgreSQL', [])).toEqual({});
  });

  it('does not cache a failed read of the rows', async () => {
    let fail = true;
    const c = new Catalogue(() => 'SQLite', async () => [], async () => {
      if (fail) throw new Error('database is locked');
      return answerRows([['t', 'table']]);
    });
    await expect(c.tables()).rejects.toThrow('database is locked');
    fail = false;
    expect(await c.tables()).toEqual({ main: [{ name: 't', type: 'table' }] });
  });
});
