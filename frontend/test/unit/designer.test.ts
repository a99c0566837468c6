import { describe, expect, it } from 'vitest';
import { alterTableSql, columnMark, type ColumnRow, type IndexRow } from '../../src/dialect/designer';
import { addColumnSql, addIndexSql, createTableSql, dropColumnSql, dropIndexSql, renameColumnSql, renameIndexSql, type SqlKind } from '../../src/dialect';
import * as M from '../../src/designer/model';
import * as G from '../../src/testdata/generators';

const e = { schema: 'app', table: 'orders' };
const column = { name: 'note', datatype: 'varchar(20)', notNull: true, unique: true, defaultValue: "'x'", primaryKey: false };
const index = { name: 'ix_a', option: { unique: true, condition: 'a > 0' }, columns: [{ name: 'a' }, { name: 'b' }] };

// [kind, add column, drop column, rename column, add index, drop index, rename index or 'Unsupported']
const ddl: [SqlKind, string, string, string, string, string, string][] = [
  ['SQLite', `ALTER TABLE "orders" ADD COLUMN "note" varchar(20) NOT NULL UNIQUE DEFAULT 'x';`, 'ALTER TABLE "orders" DROP COLUMN "note";',
    'ALTER TABLE "orders" RENAME COLUMN "a" TO "b";', 'CREATE UNIQUE INDEX "ix_a" ON "orders"("a","b") WHERE a > 0;', 'DROP INDEX "ix_a";', 'Unsupported'],
  ['PostgreSQL', `ALTER TABLE "app"."orders" ADD COLUMN "note" varchar(20) NOT NULL UNIQUE DEFAULT 'x';`, 'ALTER TABLE "app"."orders" DROP COLUMN "note";',
    'ALTER TABLE "app"."orders" RENAME COLUMN "a" TO "b";', 'CREATE UNIQUE INDEX "ix_a" ON "app"."orders"("a","b") WHERE a > 0;', 'DROP INDEX "app"."ix_a";',
    'ALTER INDEX "app"."ix_a" RENAME TO "ix_b";'],
  ['CockroachDB', `ALTER TABLE "app"."orders" ADD COLUMN "note" varchar(20) NOT NULL UNIQUE DEFAULT 'x';`, 'ALTER TABLE "app"."orders" DROP COLUMN "note";',
    'ALTER TABLE "app"."orders" RENAME COLUMN "a" TO "b";', 'CREATE UNIQUE INDEX "ix_a" ON "app"."orders"("a","b") WHERE a > 0;', 'DROP INDEX "app"."ix_a";',
    'ALTER INDEX "app"."ix_a" RENAME TO "ix_b";'],
  ['DuckDB', `ALTER TABLE "app"."orders" ADD COLUMN "note" varchar(20) NOT NULL UNIQUE DEFAULT 'x';`, 'ALTER TABLE "app"."orders" DROP COLUMN "note";',
    'ALTER TABLE "app"."orders" RENAME COLUMN "a" TO "b";', 'CREATE UNIQUE INDEX "ix_a" ON "app"."orders"("a","b") WHERE a > 0;', 'DROP INDEX "app"."ix_a";', 'Unsupported'],
  ['MySQL', "ALTER TABLE `app`.`orders` ADD COLUMN `note` varchar(20) NOT NULL UNIQUE DEFAULT 'x';", 'ALTER TABLE `app`.`orders` DROP COLUMN `note`;',
    'ALTER TABLE `app`.`orders` RENAME COLUMN `a` TO `b`;', 'CREATE UNIQUE INDEX `ix_a` ON `app`.`orders`(`a`,`b`) WHERE a > 0;', 'ALTER TABLE `app`.`orders` DROP INDEX `ix_a`;', 'Unsupported'],
  ['MariaDB', "ALTER TABLE `app`.`orders` ADD COLUMN `note` varchar(20) NOT NULL UNIQUE DEFAULT 'x';", 'ALTER TABLE `app`.`orders` DROP COLUMN `note`;',
    'ALTER TABLE `app`.`orders` RENAME COLUMN `a` TO `b`;', 'CREATE UNIQUE INDEX `ix_a` ON `app`.`orders`(`a`,`b`) WHERE a > 0;', 'ALTER TABLE `app`.`orders` DROP INDEX `ix_a`;', 'Unsupported'],
  ['MSSQL', "ALTER TABLE [app].[orders] ADD [note] varchar(20) NOT NULL UNIQUE DEFAULT 'x';", 'ALTER TABLE [app].[orders] DROP COLUMN [note];',
    "SP_RENAME N'[app].[orders].[a]', [b], 'COLUMN';", 'CREATE UNIQUE INDEX [ix_a] ON [app].[orders]([a],[b]) WHERE a > 0;', 'DROP INDEX [ix_a] ON [app].[orders];', 'Unsupported'],
  ['BigQuery', "ALTER TABLE `app`.`orders` ADD COLUMN `note` varchar(20) NOT NULL UNIQUE DEFAULT 'x';", 'ALTER TABLE `app`.`orders` DROP COLUMN `note`;',
    'ALTER TABLE `app`.`orders` RENAME COLUMN `a` TO `b`;', 'CREATE UNIQUE INDEX `ix_a` ON `app`.`orders`(`a`,`b`) WHERE a > 0;', 'DROP SEARCH INDEX `ix_a` ON `app`.`orders`;', 'Unsupported'],
  ['ClickHouse', `ALTER TABLE "app"."orders" ADD COLUMN "note" varchar(20) NOT NULL UNIQUE DEFAULT 'x';`, 'ALTER TABLE "app"."orders" DROP COLUMN "note";',
    'ALTER TABLE "app"."orders" RENAME COLUMN "a" TO "b";', 'CREATE UNIQUE INDEX "ix_a" ON "app"."orders"("a","b") WHERE a > 0;', 'Unsupported', 'Unsupported'],
];

const orUnsupported = (f: () => string) => { try { return f(); } catch (err) { return (err as Error).message; } };

describe('data-definition statements of the designer, by kind', () => {
  it.each(ddl)('%s', (kind, add, drop, rename, addIndex, dropIndex, renameIndex) => {
    expect(addColumnSql(kind, e, column)).toBe(add);
    expect(dropColumnSql(kind, e, 'note')).toBe(drop);
    expect(renameColumnSql(kind, e, 'a', 'b')).toBe(rename);
    expect(addIndexSql(kind, e, index)).toBe(addIndex);
    expect(orUnsupported(() => dropIndexSql(kind, e, 'ix_a'))).toBe(dropIndex);
    expect(orUnsupported(() => renameIndexSql(kind, e.schema, 'ix_a', 'ix_b'))).toBe(renameIndex);
  });

  it('an unnamed index and a plain column leave their optional parts out', () => {
    expect(addIndexSql('PostgreSQL', e, { name: '', option: { unique: false, condition: null }, columns: [{ name: 'a' }] }))
      .toBe('CREATE INDEX ON "app"."orders"("a");');
    expect(addColumnSql('SQLite', e, { name: 'n', datatype: 'integer', defaultValue: '' })).toBe('ALTER TABLE "orders" ADD COLUMN "n" integer;');
  });
});

describe('the new-table design', () => {
  it('starts on SQLite with the column id of type integer as primary key', () => {
    const d = { ...M.newDesign('main', 'integer'), table: 't' };
    expect(createTableSql('SQLite', { schema: 'main', table: 't' }, M.tableDesign(d))).toEqual(['CREATE TABLE "t" ("id" integer NOT NULL,PRIMARY KEY ("id"));']);
  });

  it('creates a design with two indexes as three statements, empty names meaning none', () => {
    const d: M.NewTableState = {
      ...M.newDesign('public', 'bigint'), table: 'orders',
      indexes: [{ ...M.emptyIndex(), columns: [{ name: 'id' }] }, { ...M.emptyIndex(), name: 'u', option: { unique: true, condition: null }, columns: [{ name: 'id' }] }],
      checks: [{ key: 'c', name: '', expression: 'id > 0' }],
    };
    d.columns[0].defaultValue = '';
    expect(createTableSql('PostgreSQL', { schema: 'public', table: 'orders' }, M.tableDesign(d))).toEqual([
      'CREATE TABLE "public"."orders" ("id" bigint NOT NULL,PRIMARY KEY ("id"),CHECK (id > 0));',
      'CREATE INDEX ON "public"."orders"("id");',
      'CREATE UNIQUE INDEX "u" ON "public"."orders"("id");',
    ]);
  });

  it('offers each distinct named column once to an index, and drops columns left empty', () => {
    expect(M.indexColumnChoices([{ name: 'a' }, { name: '' }, { name: 'b' }, { name: 'a' }])).toEqual(['a', 'b']);
    expect(M.closeIndexColumns([{ name: 'a' }, { name: '' }])).toEqual([{ name: 'a' }]);
    expect(M.move(['a', 'b', 'c'], 2, 0)).toEqual(['c', 'a', 'b']);
  });
});

describe('the structure tab', () => {
  const base = (name: string) => ({ name, datatype: 'integer', notNull: false, defaultValue: null, primaryKey: false });
  const kept = (name: string): ColumnRow => ({ base: base(name), edit: base(name), dropped: false });
  const baseIndex = (name: string, columns: string[]) => ({ name, option: { unique: false, condition: null }, columns: columns.map((c) => ({ name: c })) });

  it('renames a base column and adds a new one in list order', () => {
    const rows: ColumnRow[] = [{ ...kept('a'), edit: base('a2') }, kept('b'), { base: null, edit: { name: 'c', datatype: 'text' }, dropped: false }];
    expect(alterTableSql('PostgreSQL', e, rows, [])).toEqual([
      'ALTER TABLE "app"."orders" RENAME COLUMN "a" TO "a2";',
      'ALTER TABLE "app"."orders" ADD COLUMN "c" text;',
    ]);
    expect(rows.map(columnMark)).toEqual(['Changed', null, 'Added']);
  });

  it('drops a marked index before the column it covers, and creates added indexes after the columns', () => {
    const columns: ColumnRow[] = [{ ...kept('a'), dropped: true }, { base: null, edit: { name: 'c', datatype: 'text' }, dropped: false }];
    const indexes: IndexRow[] = [
      { base: baseIndex('ix_a', ['a']), edit: baseIndex('ix_a', ['a']), dropped: true },
      { base: null, edit: baseIndex('ix_c', ['c']), dropped: false },
    ];
    expect(alterTableSql('SQLite', e, columns, indexes)).toEqual([
      'DROP INDEX "ix_a";',
      'ALTER TABLE "orders" DROP COLUMN "a";',
      'ALTER TABLE "orders" ADD COLUMN "c" text;',
      'CREATE INDEX "ix_c" ON "orders"("c");',
    ]);
  });

  it('renames an index where the kind can, and fails before sending where it cannot', () => {
    const renamed: IndexRow[] = [{ base: baseIndex('ix', ['a']), edit: baseIndex('ix2', ['a']), dropped: false }];
    expect(alterTableSql('PostgreSQL', e, [], renamed)).toEqual(['ALTER INDEX "app"."ix" RENAME TO "ix2";']);
    expect(() => alterTableSql('MySQL', e, [], renamed)).toThrow('Unsupported');
    expect(alterTableSql('MySQL', e, [kept('a')], [])).toEqual([]);
  });

  it('removes an added row at once and keeps a marked base row until saved', () => {
    const rows = [{ ...kept('a'), key: 'k1' }, { base: null, edit: { name: 'x', datatype: 'int' }, dropped: false, key: 'k2' }];
    const once = M.toggleDrop(M.toggleDrop(rows, 'k2'), 'k1');
    expect(once.map((r) => [r.key, r.dropped])).toEqual([['k1', true]]);
    expect(M.toggleDrop(once, 'k1')[0].dropped).toBe(false);
    expect(M.hasChanges({ columns: once, indexes: [] })).toBe(true);
    expect(M.hasChanges({ columns: M.toggleDrop(once, 'k1'), indexes: [] })).toBe(false);
  });
});

describe('test-data generators', () => {
  const valueOf = (g: G.Generator) => G.insertValue(g);
  it.each([
    ['integer bounds in either order', { type: 'RandomInteger', min: '100', max: '0' }, { type: 'RandomInteger', options: { min: 0, max: 100 } }],
    ['float bounds', { type: 'RandomFloat', min: '2.5', max: '-1e2' }, { type: 'RandomFloat', options: { min: -100, max: 2.5 } }],
    ['text lengths', { type: 'RandomText', min: ' 3 ', max: '8' }, { type: 'RandomText', options: { min: 3, max: 8 } }],
    ['a raw custom value', { type: 'Custom', value: 'now()', raw: true }, { type: 'Custom', options: { value: 'now()', raw: true } }],
    ['an address family', { type: 'RandomIpAddress', contain: 'IPv6' }, { type: 'RandomIpAddress', options: { contain: 'IPv6' } }],
    ['seconds', { type: 'RandomUnixTimestamp', ms: false }, { type: 'RandomUnixTimestamp', options: { ms: false } }],
    ['a kind without options', { type: 'RandomUuid' }, { type: 'RandomUuid' }],
  ] as [string, G.Generator, unknown][])('sends %s', (_name, g, sent) => {
    expect(G.generatorValid(g)).toBe(true);
    expect(valueOf(g)).toEqual(sent);
  });

  it.each([
    ['RandomText', '-1', '5'], ['RandomText', '1.5', '5'], ['RandomInteger', '1.5', '5'], ['RandomInteger', '', '5'],
    ['RandomInteger', '9007199254740993', '0'], ['RandomFloat', 'abc', '1'], ['RandomFloat', '1e999', '1'],
  ] as const)('%s with %j is an invalid number', (type, min, max) => {
    const g = { type, min, max } as G.Generator;
    expect(G.generatorValid(g)).toBe(false);
    expect(G.planValid([{ name: 'a', generators: [g] }], '10')).toBe(false);
    expect(() => G.insertValue(g)).toThrow('Invalid number');
  });

  it('starts each generator with the options first offered', () => {
    expect(G.generatorTypes.map((t) => G.newGenerator(t))).toContainEqual({ type: 'RandomFloat', min: '0.0', max: '100.0' });
    expect(G.newGenerator('RandomUnixTimestamp')).toEqual({ type: 'RandomUnixTimestamp', ms: true });
    expect(G.newGenerator('RandomIpAddress')).toEqual({ type: 'RandomIpAddress', contain: 'IPv4/IPv6' });
    expect(G.generatorGroups.flat()).toEqual([...G.generatorTypes]);
  });

  it.each([['1,000,000', 1000000], ['1000', 1000], ['1', 1], ['0', null], ['-5', null], ['2.5', null], ['', null], ['1e3', null]] as const)(
    'reads the row count %j as %j', (typed, n) => expect(G.rowCount(typed)).toBe(n));

  it('sends a large insert in steps that add up to the count', () => {
    expect(G.steps(1000)).toEqual([1000]);
    const s = G.steps(100000);
    expect(s.length).toBeGreaterThan(1);
    expect(s.reduce((a, b) => a + b, 0)).toBe(100000);
    expect(G.steps(4500, 2000)).toEqual([2000, 2000, 500]);
  });

  it.each([
    ['numeric(10,2)', 2], ['NUMERIC(10, 2)', 2], ['decimal(12,4)', 4], ['numeric(10)', 0], ['decimal(5,0) unsigned', 0],
    ['numeric', null], ['double precision', null], ['real', null], ['varchar(20)', null],
  ] as const)('reads the scale of %j as %j', (type, scale) => expect(G.typeScale(type)).toBe(scale));

  it('sends a random float with the scale of its column, and only a float', () => {
    const float: G.Generator = { type: 'RandomFloat', min: '0', max: '1000' };
    const whole: G.Generator = { type: 'RandomInteger', min: '0', max: '9' };
    expect(G.insertColumns([{ name: 'price', generators: [float, whole], scale: 2 }, { name: 'weight', generators: [float], scale: null }])).toEqual([
      { name: 'price', values: [{ type: 'RandomFloat', options: { min: 0, max: 1000, scale: 2 } }, { type: 'RandomInteger', options: { min: 0, max: 9 } }] },
      { name: 'weight', values: [{ type: 'RandomFloat', options: { min: 0, max: 1000 } }] },
    ]);
  });

  it('sends a column without generators with an empty list', () => {
    expect(G.insertColumns([{ name: 'a', generators: [] }, { name: 'b', generators: [{ type: 'Null' }] }]))
      .toEqual([{ name: 'a', values: [] }, { name: 'b', values: [{ type: 'Null' }] }]);
  });

  it('stops a run between two steps when cancelled, and a failing step ends it', async () => {
    const sent: number[] = [];
    let cancel = false;
    const seen: number[] = [];
    const done = await G.insertInSteps(10000, async (n) => { sent.push(n); if (sent.length === 2) cancel = true; }, () => cancel, (d) => seen.push(d), 3000);
    expect([done, sent, seen]).toEqual([6000, [3000, 3000], [3000, 6000]]);
    const failing = G.insertInSteps(5000, async () => { throw new Error('disk full'); }, () => false, () => {}, 3000);
    await expect(failing).rejects.toThrow('disk full');
  });
});
