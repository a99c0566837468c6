import { describe, expect, it } from 'vitest';
import {
  selectTarget,
  DEFAULT, Dialect, capabilities, countSql, createTableSql, deleteRowsSql, deleteTableSql, dropIndexSql, dropSchemaSql, duplicateTableSql,
  editValue, entry, filter, id, insertRowsSql, insertSql, queryTableSql, renameColumnSql, renameSchemaSql, renameTableSql, sampleSql,
  sqlKinds, updateSql, value, where, type SqlKind, type SqlPort, type Value,
} from '../../src/dialect';
import { ResultRows } from '../../src/runtime/rows';

const e = { schema: 'public', table: 'users' };
const bytes = new Uint8Array([0x01, 0xab]);
const page = { limit: 100, offset: 200 };

// One row per kind: the golden texts of the forms that differ between kinds.
// [kind, id('a"b`c]d'), bytes 01ab, entry, page clause of offset 200 limit 100, empty insert, rename table]
const golden: [SqlKind, string, string, string, string, string, string][] = [
  ['SQLite', '"a""b`c]d"', "X'01ab'", '"users"', ' LIMIT 100 OFFSET 200', 'INSERT INTO "users" DEFAULT VALUES;', 'ALTER TABLE "users" RENAME TO "n";'],
  ['SQLCipher', '"a""b`c]d"', "X'01ab'", '"users"', ' LIMIT 100 OFFSET 200', 'INSERT INTO "users" DEFAULT VALUES;', 'ALTER TABLE "users" RENAME TO "n";'],
  ['LibSQL', '"a""b`c]d"', "X'01ab'", '"users"', ' LIMIT 100 OFFSET 200', 'INSERT INTO "users" DEFAULT VALUES;', 'ALTER TABLE "users" RENAME TO "n";'],
  ['Rqlite', '"a""b`c]d"', "X'01ab'", '"users"', ' LIMIT 100 OFFSET 200', 'INSERT INTO "users" DEFAULT VALUES;', 'ALTER TABLE "users" RENAME TO "n";'],
  ['Quenbase', '"a""b`c]d"', "X'01ab'", '"users"', ' LIMIT 100 OFFSET 200', 'INSERT INTO "users" DEFAULT VALUES;', 'ALTER TABLE "users" RENAME TO "n";'],
  ['Cloudflare D1', '"a""b`c]d"', "X'01ab'", '"users"', ' LIMIT 100 OFFSET 200', 'INSERT INTO "users" DEFAULT VALUES;', 'ALTER TABLE "users" RENAME TO "n";'],
  ['Workers Analytics Engine', '"a""b`c]d"', "X'01ab'", '"users"', ' LIMIT 100 OFFSET 200', 'INSERT INTO "users" DEFAULT VALUES;', 'RENAME TABLE "users" TO "n";'],
  ['R2 SQL', 'a"b`c]d', "X'01ab'", 'public.users', ' LIMIT 100 OFFSET 200', 'INSERT INTO public.users DEFAULT VALUES;', 'RENAME TABLE public.users TO public.n;'],
  ['DuckDB', '"a""b`c]d"', "from_hex('01ab')", '"public"."users"', ' LIMIT 100 OFFSET 200', 'INSERT INTO "public"."users" DEFAULT VALUES;', 'ALTER TABLE "public"."users" RENAME TO "n";'],
  ['PostgreSQL', '"a""b`c]d"', "'\\x01ab'", '"public"."users"', ' LIMIT 100 OFFSET 200', 'INSERT INTO "public"."users" DEFAULT VALUES;', 'ALTER TABLE "public"."users" RENAME TO "n";'],
  ['CockroachDB', '"a""b`c]d"', "x'01ab'", '"public"."users"', ' LIMIT 100 OFFSET 200', 'INSERT INTO "public"."users" DEFAULT VALUES;', 'ALTER TABLE "public"."users" RENAME TO "n";'],
  ['QuestDB', '"a""b`c]d"', '0x01ab', '"users"', ' LIMIT 200,300', 'INSERT INTO "users" DEFAULT VALUES;', 'RENAME TABLE "users" TO "n";'],
  ['MySQL', '`a"b``c]d`', "X'01ab'", '`public`.`users`', ' LIMIT 100 OFFSET 200', 'INSERT INTO `public`.`users` VALUES();', 'RENAME TABLE `public`.`users` TO `public`.`n`;'],
  ['MariaDB', '`a"b``c]d`', "X'01ab'", '`public`.`users`', ' LIMIT 100 OFFSET 200', 'INSERT INTO `public`.`users` VALUES();', 'RENAME TABLE `public`.`users` TO `public`.`n`;'],
  ['Manticore Search', '`a"b``c]d`', "X'01ab'", '`users`', ' LIMIT 100 OFFSET 200', 'INSERT INTO `users` VALUES();', 'ALTER TABLE `users` RENAME TO `n`;'],
  ['MSSQL', '[a"b`c]]d]', '0x01ab', '[public].[users]', ' ORDER BY (SELECT NULL) OFFSET 200 ROWS FETCH NEXT 100 ROWS ONLY', 'INSERT INTO [public].[users] DEFAULT VALUES;', "SP_RENAME N'[public].[users]', [n];"],
  ['ClickHouse', '"a""b`c]d"', "X'01ab'", '"public"."users"', ' LIMIT 100 OFFSET 200', 'INSERT INTO "public"."users" DEFAULT VALUES;', 'RENAME TABLE "public"."users" TO "public"."n";'],
  ['Databend', '"a""b`c]d"', "from_hex('01ab')", '"public"."users"', ' LIMIT 100 OFFSET 200', 'INSERT INTO "public"."users" DEFAULT VALUES;', 'ALTER TABLE "public"."users" RENAME TO "n";'],
  ['BigQuery', '`a"b``c]d`', "from_hex('01ab')", '`public`.`users`', ' LIMIT 100 OFFSET 200', 'INSERT INTO `public`.`users` DEFAULT VALUES;', 'ALTER TABLE `public`.`users` RENAME TO `n`;'],
  ['Databricks', '`a"b``c]d`', "X'01ab'", '`public`.`users`', ' LIMIT 100 OFFSET 200', 'INSERT INTO `public`.`users` VALUES (DEFAULT);', 'ALTER TABLE `public`.`users` RENAME TO `n`;'],
  ['Presto', '"a""b`c]d"', "X'01ab'", '"public"."users"', ' OFFSET 200 LIMIT 100', 'INSERT INTO "public"."users" DEFAULT VALUES;', 'ALTER TABLE "public"."users" RENAME TO "n";'],
  ['Trino', '"a""b`c]d"', "X'01ab'", '"public"."users"', ' OFFSET 200 LIMIT 100', 'INSERT INTO "public"."users" DEFAULT VALUES;', 'ALTER TABLE "public"."users" RENAME TO "n";'],
];

describe('per-kind forms', () => {
  it('covers every kind once', () => {
    expect(golden.map((g) => g[0]).sort()).toEqual([...sqlKinds].sort());
  });

  it.each(golden)('%s', (kind, name, bin, ent, clause, empty, rename) => {
    expect(id(kind, 'a"b`c]d')).toBe(name);
    expect(value(kind, bytes)).toBe(bin);
    expect(entry(kind, e)).toBe(ent);
    expect(queryTableSql(kind, e, page, '', null, null)).toBe(`SELECT * FROM ${ent}${clause};`);
    expect(insertSql(kind, e, [])).toBe(empty);
    expect(renameTableSql(kind, e, 'n')).toBe(rename);
  });
});

// Values that have broken out of literals: each must come back as one literal the server reads
// as exactly the value. The expected texts are each kind family's own escaping.
describe('hostile text values', () => {
  const cases: [string, string, string, string, string][] = [
    // value, standard (PostgreSQL), MySQL and MariaDB, backslash kinds (BigQuery), MSSQL
    ["O'Brien", "'O''Brien'", "'O''Brien'", "'O\\'Brien'", "N'O''Brien'"],
    ['', "''", "''", "''", "N''"],
    ["\\'; DROP TABLE t; --", "'\\''; DROP TABLE t; --'", "'\\\\''; DROP TABLE t; --'", "'\\\\\\'; DROP TABLE t; --'", "N'\\''; DROP TABLE t; --'"],
    ['end\\', "'end\\'", "'end\\\\'", "'end\\\\'", "N'end\\'"],
    ['a\nb\r\x1a', "'a\nb\r\x1a'", "'a\\nb\\r\\Z'", "'a\nb\r\x1a'", "N'a\nb\r\x1a'"],
    ['a\0b', "'a\0b'", "'a\\0b'", "'a\0b'", "N'a\0b'"],
    ['😀 ünï', "'😀 ünï'", "'😀 ünï'", "'😀 ünï'", "N'😀 ünï'"],
  ];
  it.each(cases)('%j', (v, standard, mysql, backslash, mssql) => {
    expect(value('PostgreSQL', v)).toBe(standard);
    for (const k of ['MySQL', 'MariaDB'] as const) expect(value(k, v)).toBe(mysql);
    for (const k of ['BigQuery', 'ClickHouse', 'Databricks', 'Databend', 'Manticore Search'] as const) expect(value(k, v)).toBe(backslash);
    expect(value('MSSQL', v)).toBe(mssql);
  });

  it('joins a NUL into an SQLite text with char(0), since SQLite stops reading at a NUL', () => {
    expect(value('SQLite', "a\0b'")).toBe("('a' || char(0) || 'b''')");
    expect(value('Cloudflare D1', '\0')).toBe("('' || char(0) || '')");
  });

  it('escapes the names inside SP_RENAME texts', () => {
    expect(renameTableSql('MSSQL', { schema: "o'", table: "t'x" }, "n'")).toBe("SP_RENAME N'[o''].[t''x]', [n'];");
    expect(renameColumnSql('MSSQL', { schema: 'dbo', table: 't' }, "c']", 'd')).toBe("SP_RENAME N'[dbo].[t].[c'']]]', [d], 'COLUMN';");
  });
});

describe('values, conditions and filters', () => {
  it('writes each kind of value', () => {
    expect(([DEFAULT, null, 'x', 42, 12345678901234567890n, -1.5, true, false] as Value[]).map((v) => value('PostgreSQL', v)))
      .toEqual(['DEFAULT', 'NULL', "'x'", '42', '12345678901234567890', '-1.5', 'true', 'false']);
  });

  // SQL Server reads true and false as column names ("Invalid column name 'true'."): a bit is 1 or 0,
  // in an insert, a row's condition and a filter alike.
  it('writes a boolean as the bit 1 or 0 for SQL Server', () => {
    expect([true, false].map((v) => value('MSSQL', v))).toEqual(['1', '0']);
    expect(where('MSSQL', [{ column: 'on', value: true }])).toBe('[on] = 1');
    expect(filter('MSSQL', 'on', { type: 'Equal', value: false })).toBe('[on] = 0');
    expect(insertRowsSql('MSSQL', { schema: 'dbo', table: 't' }, ['on'], [[true], [false]])).toBe('INSERT INTO [dbo].[t] ([on]) VALUES\n(1),\n(0);');
  });

  it('takes a raw edit as written and quotes the rest', () => {
    expect(editValue('MySQL', { raw: true, value: 'NOW()' })).toBe('NOW()');
    expect(editValue('MySQL', { raw: false, value: "it's" })).toBe("'it''s'");
    expect(editValue('MySQL', DEFAULT)).toBe('DEFAULT');
    expect(editValue('PostgreSQL', bytes)).toBe("'\\x01ab'");
  });

  it('writes IS NULL for null pairs and joins with AND', () => {
    expect(where('PostgreSQL', [{ column: 'a', value: 1 }, { column: 'b', value: null }])).toBe('"a" = 1 AND "b" IS NULL');
  });

  it('writes every filter operator, numbered or named', () => {
    const ops = [0, 1, 2, 3, 4, 5, 6, 7].map((t) => filter('MySQL', 'c', { type: t, value: 5 }));
    expect(ops).toEqual(['`c` IS NULL', '`c` IS NOT NULL', '`c` = 5', '`c` != 5', '`c` > 5', '`c` >= 5', '`c` < 5', '`c` <= 5']);
    expect(filter('PostgreSQL', 'c', { type: 'Equal', value: "x'" })).toBe(`"c" = 'x'''`);
    expect(() => filter('PostgreSQL', 'c', { type: 9, value: 1 })).toThrow();
  });
});

describe('statements', () => {
  it('reads a table page with columns, where text and sort', () => {
    expect(queryTableSql('PostgreSQL', e, { limit: 10, offset: 0 }, '"id" > 3', ['id', 'name'], { name: 'id', type: 'Descending' }))
      .toBe('SELECT "id", "name" FROM "public"."users" WHERE "id" > 3 ORDER BY "id" DESC LIMIT 10 OFFSET 0;');
    expect(queryTableSql('MSSQL', e, page, '', null, { name: 'id', type: 'Ascending' }))
      .toBe('SELECT * FROM [public].[users] ORDER BY [id] ASC OFFSET 200 ROWS FETCH NEXT 100 ROWS ONLY;');
    expect(queryTableSql('MSSQL', e, null, '', null, null)).toBe('SELECT * FROM [public].[users];');
    expect(queryTableSql('R2 SQL', e, { limit: 100, offset: 0 }, '', null, null)).toBe('SELECT * FROM public.users LIMIT 100;');
  });

  // Pages without a unique order repeated and skipped rows: the primary key orders them, after
  // the user's sort where there is one.
  it('orders a table page by its primary key after the sort', () => {
    expect(queryTableSql('PostgreSQL', e, { limit: 10, offset: 10 }, '', null, null, ['shop', 'id']))
      .toBe('SELECT * FROM "public"."users" ORDER BY "shop" ASC, "id" ASC LIMIT 10 OFFSET 10;');
    expect(queryTableSql('MySQL', e, { limit: 10, offset: 0 }, '', null, { name: 'id', type: 'Descending' }, ['shop', 'id']))
      .toBe('SELECT * FROM `public`.`users` ORDER BY `id` DESC, `shop` ASC LIMIT 10 OFFSET 0;');
    expect(queryTableSql('MSSQL', e, page, '', null, null, ['id']))
      .toBe('SELECT * FROM [public].[users] ORDER BY [id] ASC OFFSET 200 ROWS FETCH NEXT 100 ROWS ONLY;');
  });

  it('refuses a page that is not whole numbers', () => {
    expect(() => queryTableSql('PostgreSQL', e, { limit: 1.5, offset: 0 }, '', null, null)).toThrow(RangeError);
    expect(() => queryTableSql('PostgreSQL', e, { limit: 10, offset: -1 }, '', null, null)).toThrow(RangeError);
  });

  it('counts and samples', () => {
    expect(countSql('PostgreSQL', e)).toBe('SELECT COUNT(*) AS count FROM "public"."users"');
    expect(countSql('Workers Analytics Engine', e, 'a = 1')).toBe('SELECT COUNT() AS count FROM "users" WHERE a = 1');
    expect(sampleSql('MSSQL', e, 'c', 5)).toBe('SELECT DISTINCT TOP 5 [c] FROM [public].[users];');
    expect(sampleSql('Manticore Search', e, 'c', 5)).toBe('SELECT `c` FROM `users` LIMIT 5;');
    expect(sampleSql('SQLite', e, 'c', 5)).toBe('SELECT DISTINCT "c" FROM "users" LIMIT 5;');
  });

  it('changes rows', () => {
    const key = [{ column: 'id', value: 7 }];
    expect(updateSql('PostgreSQL', e, [{ column: 'n', value: 'x' }, { column: 'm', value: { raw: true, value: 'now()' } }], key))
      .toBe(`UPDATE "public"."users" SET "n" = 'x', "m" = now() WHERE "id" = 7;`);
    expect(updateSql('ClickHouse', e, [{ column: 'n', value: 1 }], key)).toBe('ALTER TABLE "public"."users" UPDATE "n" = 1 WHERE "id" = 7 SETTINGS mutations_sync = 2;');
    // ClickHouse would store a text its Nullable column cannot read as NULL: the text is cast to
    // the inner type, so the engine refuses it. Other values, types and kinds are as written.
    for (const [type, v, written] of [
      ['Nullable(Float64)', { raw: false, value: 'abc' }, "CAST('abc', 'Float64')"],
      ['Nullable(DateTime64(3, \'UTC\'))', '2024-01-01', "CAST('2024-01-01', 'DateTime64(3, \\'UTC\\')')"],
      ['LowCardinality(Nullable(Int32))', { raw: false, value: '5' }, "CAST('5', 'Int32')"],
      ['Nullable(String)', { raw: false, value: 'x' }, "'x'"],
      ['Float64', { raw: false, value: '1.5' }, "'1.5'"],
      ['Nullable(Float64)', null, 'NULL'],
      ['Nullable(Float64)', { raw: true, value: 'now()' }, 'now()'],
      ['Nullable(Int32)', 3, '3'],
    ] as const) {
      expect(updateSql('ClickHouse', e, [{ column: 'n', value: v, type }], key)).toBe(`ALTER TABLE "public"."users" UPDATE "n" = ${written} WHERE "id" = 7 SETTINGS mutations_sync = 2;`);
      expect(insertSql('ClickHouse', e, [{ column: 'n', value: v, type }])).toBe(`INSERT INTO "public"."users" ("n") VALUES (${written});`);
    }
    expect(updateSql('PostgreSQL', e, [{ column: 'n', value: 'abc', type: 'Nullable(Float64)' }], key)).toBe(`UPDATE "public"."users" SET "n" = 'abc' WHERE "id" = 7;`);
    expect(insertSql('SQLite', e, [{ column: 'a', value: 1 }, { column: 'b', value: DEFAULT }])).toBe('INSERT INTO "users" ("a","b") VALUES (1,DEFAULT);');
    expect(insertRowsSql('PostgreSQL', e, ['a', 'b'], [[1, 'x'], [null, bytes]]))
      .toBe(`INSERT INTO "public"."users" ("a", "b") VALUES\n(1, 'x'),\n(NULL, '\\x01ab');`);
    expect(deleteRowsSql('SQLite', e, [[{ column: 'id', value: 1 }], [{ column: 'a', value: 2 }, { column: 'b', value: null }]]))
      .toBe('DELETE FROM "users" WHERE "id" = 1 OR ("a" = 2 AND "b" IS NULL);');
  });

  it('offers only the ways of deleting a table the kind has', () => {
    expect(deleteTableSql('PostgreSQL', e, 'Truncate', true)).toBe('TRUNCATE TABLE "public"."users" CASCADE;');
    expect(deleteTableSql('MySQL', e, 'Drop', true)).toBe('DROP TABLE `public`.`users` CASCADE;');
    expect(deleteTableSql('SQLite', e, 'Delete')).toBe('DELETE FROM "users";');
    expect(() => deleteTableSql('SQLite', e, 'Truncate')).toThrow('Unsupported');
    expect(() => deleteTableSql('ClickHouse', e, 'Delete')).toThrow('Unsupported');
    expect(() => deleteTableSql('MySQL', e, 'Truncate', true)).toThrow('Unsupported');
  });

  it('fails with Unsupported where the kind lacks the operation', () => {
    expect(() => renameSchemaSql('MySQL', 'a', 'b')).toThrow('Unsupported');
    expect(() => duplicateTableSql('ClickHouse', e, 'n', true)).toThrow('Unsupported');
    expect(() => dropIndexSql('Trino', e, 'i')).toThrow('Unsupported');
    expect(() => dropSchemaSql('MySQL', 's', true)).toThrow('Unsupported');
    expect(renameSchemaSql('Databend', 'a', 'b')).toBe('ALTER DATABASE "a" RENAME TO "b";');
  });

  it('duplicates a table into the same schema', () => {
    expect(duplicateTableSql('PostgreSQL', e, 'copy', false)).toBe('CREATE TABLE "public"."copy" AS TABLE "public"."users" WITH NO DATA;');
    expect(duplicateTableSql('MSSQL', e, 'copy', false)).toBe('SELECT * INTO [public].[copy] FROM [public].[users] WHERE 0 = 1;');
    expect(duplicateTableSql('Trino', e, 'copy', false)).toBe('CREATE TABLE "public"."copy" (LIKE "public"."users");');
  });

  it('creates a designed table with keys, foreign keys, checks and indexes', () => {
    const col = (name: string, extra = {}) => ({ name, datatype: 'integer', notNull: false, defaultValue: null, primaryKey: false, unique: false, foreignKeys: [], ...extra });
    const sqls = createTableSql('PostgreSQL', { schema: 'public', table: 'orders' }, {
      columns: [
        col('id', { primaryKey: true, notNull: true }),
        col('user_id', { defaultValue: '0', foreignKeys: [{ name: 'fk_u', schema: 'public', table: 'users', column: 'id', onUpdate: 'NO ACTION', onDelete: 'CASCADE' }] }),
        col('code', { unique: true }),
      ],
      checks: [{ name: null, expression: 'id > 0' }, { name: 'c2', expression: 'code <> 1' }],
      indexs: [{ name: 'ix', option: { unique: false, condition: 'code > 0' }, columns: [{ name: 'code' }, { name: 'id' }] }],
    });
    expect(sqls).toEqual([
      'CREATE TABLE "public"."orders" ("id" integer NOT NULL,"user_id" integer DEFAULT 0,"code" integer UNIQUE,PRIMARY KEY ("id"),'
        + 'CONSTRAINT "fk_u" FOREIGN KEY ("user_id") REFERENCES "public"."users" ("id") ON DELETE CASCADE,CHECK (id > 0),CONSTRAINT "c2" CHECK (code <> 1));',
      'CREATE INDEX "ix" ON "public"."orders"("code","id") WHERE code > 0;',
    ]);
  });
});

describe('the dialect object', () => {
  function port() {
    const calls: [string, unknown][] = [];
    const p: SqlPort = {
      async connect(config) { calls.push(['connect', config]); },
      async select(sql) { calls.push(['select', sql]); return [[3]]; },
      async query(sql) { calls.push(['query', sql]); return { columns: [], rows: ResultRows.empty, rows_affected: null, duration: 0 }; },
      async execute(sql) { calls.push(['execute', sql]); },
      async transaction(sqls) { calls.push(['transaction', sqls]); },
      async call(command, args) { calls.push([command, args]); return 'preview'; },
    };
    return { p, calls };
  }

  it('starts as SQLite and takes the kind of each connect', async () => {
    const { p, calls } = port();
    const d = new Dialect(p);
    expect(d.id('a')).toBe('"a"');
    expect(d.can('renameSchema')).toBe(false);
    await d.connect({ type: 'MySQL', options: {} });
    expect(d.kind).toBe('MySQL');
    expect(d.id('a')).toBe('`a`');
    expect(calls[0]).toEqual(['connect', { type: 'MySQL', options: {} }]);
    expect(d.deleteTableWays()).toEqual(['Delete', 'Truncate', 'Drop']);
  });

  it('sends batch inserts with the quoted entry and quoted column names', async () => {
    const { p, calls } = port();
    const d = new Dialect(p);
    await d.connect({ type: 'PostgreSQL', options: {} });
    const gen = { type: 'Sequence', content: 1 };
    expect(await d.batchInsertPreview(e, [{ name: 'a"b', values: gen }], 3)).toBe('preview');
    expect(calls[1]).toEqual(['sql_batch_insert_preview', { options: { entry: '"public"."users"', columns: [{ name: '"a""b"', values: gen }], count: 3 } }]);
  });

  it('counts from the first cell', async () => {
    const { p } = port();
    expect(await new Dialect(p).count(e)).toBe(3);
  });

  it('answers the capability tables', () => {
    expect(capabilities.triggers.has('Cloudflare D1')).toBe(true);
    expect(capabilities.duplicateTable.has('QuestDB')).toBe(false);
    expect(capabilities.schemas.has('Manticore Search')).toBe(false);
    expect(capabilities.schemas.has('R2 SQL')).toBe(true);
  });
});

// The table an INSERT SQL copy of a statement's rows names: only where the statement plainly
// reads one table.
describe('the table a statement read', () => {
  it.each([
    ['PostgreSQL', 'SELECT * FROM items;', { schema: '', table: 'items' }],
    ['PostgreSQL', 'select id, name from Shop.Items i where id > 2 order by id limit 5', { schema: 'shop', table: 'items' }],
    ['PostgreSQL', '-- first\nSELECT * FROM "My ""odd"" table" AS t\n', { schema: '', table: 'My "odd" table' }],
    ['MySQL', 'SELECT * FROM `shop`.`it``s`', { schema: 'shop', table: 'it`s' }],
    ['MSSQL', 'SELECT * FROM [dbo].[a]]b] WHERE x = 1', { schema: 'dbo', table: 'a]b' }],
    ['SQLite', 'SELECT * FROM Items', { schema: '', table: 'Items' }],
    ['PostgreSQL', 'SELECT * FROM a JOIN b ON a.id = b.id', null],
    ['PostgreSQL', 'SELECT * FROM a, b', null],
    ['PostgreSQL', 'SELECT * FROM a UNION SELECT * FROM b', null],
    ['PostgreSQL', 'SELECT (SELECT max(x) FROM b) FROM a', null],
    ['PostgreSQL', 'SELECT * FROM (SELECT 1) s', null],
    ['PostgreSQL', 'SELECT count(*) FROM a GROUP BY b', null],
    ['PostgreSQL', 'SELECT 1', null],
    ['SQLite', 'SELECT * FROM main.items', null],
  ] as const)('%s: %s', (kind, sql, target) => expect(selectTarget(kind, sql)).toEqual(target));
});
