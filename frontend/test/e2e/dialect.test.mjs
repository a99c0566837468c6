// The page's SQL dialect and catalogue reads against real servers through the page host: every
// statement they build runs on PostgreSQL, MariaDB and SQLite, and a table of hostile values
// goes in and comes back out unchanged.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startHost } from './host.mjs';
import { hostPort, loadPageModules } from './modules.mjs';
import { configOf, makeSqliteFile, startMariaDb, startPostgres } from './servers.mjs';

let host;
let m;
before(async () => { [host, m] = await Promise.all([startHost(), loadPageModules()]); });
after(async () => { await host?.stop(); });

const backends = [
  { kind: 'PostgreSQL', start: () => startPostgres(), schema: 'public', int: 'integer', text: 'text', key: 'text', bytes: 'bytea', partialIndex: true, defaultInValues: true },
  { kind: 'SQLite', start: async () => makeSqliteFile(), schema: 'main', int: 'integer', text: 'text', key: 'text', bytes: 'blob', partialIndex: true, defaultInValues: false },
  { kind: 'MariaDB', start: () => startMariaDb(), schema: 'shop', int: 'int', text: 'longtext', key: 'varchar(100)', bytes: 'longblob', partialIndex: false, defaultInValues: true },
];

// Hostile texts: each must come back exactly, whatever it holds.
const hostile = [
  "O'Brien", '', '\\', "\\'; DROP TABLE hostile; --", "'); DROP TABLE hostile; --", "'||'", 'a\nb\r\nc', 'tab\there',
  '\\0 \\n \\Z written out', '\x1a ctrl-z', '%_ like wildcards', '"double" `back` [bracket]', '😀 non-BMP 𝄞 ünïcödé', 'nul\0inside', '\0',
];

const col = (name, datatype, more = {}) => ({ name, datatype, notNull: false, defaultValue: null, primaryKey: false, unique: false, foreignKeys: [], ...more });

for (const b of backends) {
  describe(`${b.kind} through the page host`, () => {
    let server;
    let d;
    let c;
    const label = `e2e-${b.kind.toLowerCase()}`;
    const entry = (table) => ({ schema: b.schema, table });
    const users = entry("user's");
    const orders = entry('orders');
    const rows = async (sql) => d.select(sql);

    before(async () => {
      server = await b.start();
      d = new m.Dialect(hostPort(host, label, m.decodeBinary));
      c = new m.Catalogue(() => d.kind, (sql) => d.select(sql));
      await d.connect(configOf(server));
      assert.equal(d.kind, b.kind);
    });
    after(async () => { await server?.stop(); });

    test('creates designed tables and reads and changes their rows', async () => {
      if (b.kind === 'MariaDB') await d.execute(d.createSchemaSql(b.schema));
      const design = (columns, more = {}) => ({ columns, checks: [], indexs: [], ...more });
      for (const sql of [
        ...d.createTableSql(users, design([
          col('id', b.int, { primaryKey: true, notNull: true }), col('name', b.key, { notNull: true, unique: true }),
          col('note', b.text, { defaultValue: "'none'" }), col('amount', b.int),
        ])),
        ...d.createTableSql(orders, design([
          col('id', b.int, { primaryKey: true, notNull: true }),
          col('user_id', b.int, { foreignKeys: [{ name: 'fk_user', schema: b.schema, table: users.table, column: 'id', onUpdate: 'NO ACTION', onDelete: 'CASCADE' }] }),
          col('amount', b.int, { defaultValue: '0' }),
        ], {
          checks: [{ name: 'positive', expression: 'amount >= 0' }],
          indexs: [{ name: 'ix_orders_user', option: { unique: false, condition: null }, columns: [{ name: 'user_id' }, { name: 'amount' }] }],
        })),
        ...d.createTableSql(entry('marks'), design([col('n', b.int, { defaultValue: '1' })])),
      ]) await d.execute(sql);

      await d.execute(d.insertSql(users, [{ column: 'id', value: 1 }, { column: 'name', value: 'ann' }, { column: 'amount', value: 5 },
        ...(b.defaultInValues ? [{ column: 'note', value: m.DEFAULT }] : [])]));
      await d.execute(d.insertRowsSql(users, ['id', 'name', 'amount'], [[2, 'bob', 7], [3, 'cy', null]]));
      await d.execute(d.insertSql(entry('marks'), []));
      await d.execute(d.insertSql(orders, [{ column: 'id', value: 10 }, { column: 'user_id', value: 3 }]));

      const page = d.queryTableSql(users, { limit: 2, offset: 1 }, '', ['id', 'name', 'note'], { name: 'id', type: 'Ascending' });
      assert.deepEqual(await rows(page), [[2, 'bob', 'none'], [3, 'cy', 'none']]);
      assert.deepEqual(await rows(d.queryTableSql(users, null, d.filter('amount', { type: 'GreaterThan', value: 5 }), ['id'], null)), [[2]]);
      assert.deepEqual(await rows(d.queryTableSql(users, null, d.filter('amount', { type: 'IsNull', value: null }), ['name'], { name: 'id', type: 'Descending' })), [['cy']]);
      assert.equal(await d.count(users), 3);
      assert.equal(await d.count(users, d.where([{ column: 'amount', value: null }])), 1);
      assert.equal((await d.samples(users, ['name', 'id'], 2)).name.length, 2);
      assert.equal((await rows(d.defaultQuerySql(users))).length, 3);
      assert.deepEqual(await rows(d.queryTableSql(entry('marks'), null, '', null, null)), [[1]]);
      assert.equal((await d.query(page)).rows.length, 2);

      // The grid's pending changes: one update and two deletions in one transaction.
      await d.transaction([
        d.updateSql(users, [{ column: 'amount', value: { raw: true, value: '1 + 1' } }, { column: 'note', value: { raw: false, value: "it's" } }], [{ column: 'id', value: 3 }]),
        d.deleteRowsSql(users, [[{ column: 'id', value: 1 }], [{ column: 'id', value: 2 }, { column: 'name', value: 'bob' }]]),
      ]);
      assert.deepEqual(await rows(d.queryTableSql(users, null, '', ['id', 'note', 'amount'], null)), [[3, "it's", 2]]);
      await d.execute(d.updateSql(users, [{ column: 'amount', value: null }], [{ column: 'id', value: 3 }, { column: 'note', value: "it's" }]));
      assert.equal(await d.count(users, d.where([{ column: 'amount', value: null }])), 1);
    });

    test('runs the data-definition statements of the tree and the designer', async () => {
      await d.execute(d.addColumnSql(users, { name: 'extra', datatype: b.int, defaultValue: '4', notNull: true }));
      await d.execute(d.renameColumnSql(users, 'extra', 'extra 2'));
      assert.deepEqual(await rows(d.queryTableSql(users, null, '', ['extra 2'], null)), [[4]]);
      await d.execute(d.dropColumnSql(users, 'extra 2'));

      await d.execute(d.addIndexSql(users, { name: 'ix_amount', option: { unique: false, condition: b.partialIndex ? 'amount > 0' : null }, columns: [{ name: 'amount' }, { name: 'id' }] }));
      let index = 'ix_amount';
      if (d.can('renameIndex')) { await d.execute(d.renameIndexSql(b.schema, index, 'ix_amount2')); index = 'ix_amount2'; }
      assert.ok((await c.indexes(users)).some((i) => i.name === index));
      await d.execute(d.dropIndexSql(users, index));
      c.invalidate();
      assert.ok(!(await c.indexes(users)).some((i) => i.name === index));

      await d.execute(d.duplicateTableSql(users, 'copy', true));
      await d.execute(d.duplicateTableSql(users, 'empty copy', false));
      assert.equal(await d.count(entry('copy')), 1);
      assert.equal(await d.count(entry('empty copy')), 0);
      await d.execute(d.renameTableSql(entry('copy'), 'copy 2'));
      assert.equal(await d.count(entry('copy 2')), 1);
      assert.deepEqual([...d.deleteTableWays()], b.kind === 'SQLite' ? ['Delete', 'Drop'] : ['Delete', 'Truncate', 'Drop']);
      await d.execute(d.deleteTableSql(entry('copy 2'), 'Delete'));
      assert.equal(await d.count(entry('copy 2')), 0);
      if (d.deleteTableWays().includes('Truncate')) await d.execute(d.deleteTableSql(entry('empty copy'), 'Truncate', d.can('truncateCascade')));
      await d.execute(d.deleteTableSql(entry('copy 2'), 'Drop', d.can('dropTableCascade')));

      if (d.can('moveTable')) {
        await d.execute(d.createSchemaSql('other'));
        await d.execute(d.moveTableSql(b.schema, 'empty copy', 'other'));
        assert.equal(await d.count({ schema: 'other', table: 'empty copy' }), 0);
        await d.execute(d.dropSchemaSql('other', d.can('dropSchemaCascade')));
      } else {
        await d.execute(d.deleteTableSql(entry('empty copy'), 'Drop'));
      }
      if (d.can('createSchema')) {
        await d.execute(d.createSchemaSql('scratch'));
        let name = 'scratch';
        if (d.can('renameSchema')) { await d.execute(d.renameSchemaSql(name, 'scratch 2')); name = 'scratch 2'; }
        else assert.throws(() => d.renameSchemaSql(name, 'x'), /Unsupported/);
        await d.execute(d.dropSchemaSql(name));
      }
      if (d.can('switchDatabase')) {
        await d.execute(d.createDatabaseSql('e2e_made'));
        assert.ok((await c.databases()).items.includes('e2e_made'));
        server.sql(b.kind === 'PostgreSQL' ? 'DROP DATABASE e2e_made' : 'DROP DATABASE e2e_made');
      }
      if (d.can('extensions')) {
        await d.execute(d.installExtensionSql('hstore', b.schema));
        assert.deepEqual((await c.extensions()).find((x) => x.name === 'hstore')?.schema, b.schema);
        await d.execute(d.removeExtensionSql('hstore'));
        c.invalidate();
        assert.equal((await c.extensions()).find((x) => x.name === 'hstore')?.installedVersion, null);
      }
    });

    test('reads the catalogue of the schema', async () => {
      c.invalidate();
      // Functions and triggers, made in each kind's own words.
      if (b.kind === 'PostgreSQL') {
        server.sql('CREATE FUNCTION add_one(n integer) RETURNS integer LANGUAGE sql AS $$ SELECT n + 1 $$;'
          + ' CREATE FUNCTION touch() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NEW; END $$;'
          + ' CREATE TRIGGER orders_touch BEFORE INSERT OR UPDATE ON orders FOR EACH ROW EXECUTE FUNCTION touch();'
          + ' CREATE SCHEMA empty_s;');
      } else if (b.kind === 'MariaDB') {
        server.sql('CREATE FUNCTION add_one(n INT) RETURNS INT DETERMINISTIC RETURN n + 1;'
          + ' CREATE TRIGGER orders_touch BEFORE INSERT ON orders FOR EACH ROW SET NEW.amount = NEW.amount;', b.schema);
      } else {
        await d.execute('CREATE TRIGGER orders_touch AFTER INSERT ON orders BEGIN SELECT 1; END;');
      }

      if (d.can('switchDatabase')) {
        const dbs = await c.databases();
        assert.ok(dbs.items.includes(b.kind === 'PostgreSQL' ? 'postgres' : 'shop'), JSON.stringify(dbs));
      }
      const schemas = await c.schemas();
      if (b.kind === 'SQLite') assert.deepEqual(schemas, { currentSchema: '', schemas: [] });
      else assert.ok(schemas.schemas.includes(b.schema), JSON.stringify(schemas));
      if (b.kind === 'PostgreSQL') assert.equal(schemas.currentSchema, 'public');

      const tables = await c.tables();
      const key = b.kind === 'SQLite' ? 'main' : b.schema;
      assert.deepEqual(tables[key].filter((t) => ["user's", 'orders', 'marks'].includes(t.name)).map((t) => t.name).sort(), ["marks", 'orders', "user's"]);
      if (b.kind === 'PostgreSQL') assert.deepEqual(tables.empty_s, []);

      const columns = await c.columns(users);
      assert.deepEqual(columns.map((x) => [x.name, x.notNull, x.primaryKey]), [['id', true, true], ['name', true, false], ['note', false, false], ['amount', false, false]]);
      assert.match(columns[2].defaultValue ?? '', /none/);

      const toUsers = [{ toTable: { schema: key, table: "user's" }, toColumn: 'id' }];
      assert.deepEqual(await c.foreignKeys(orders), { user_id: toUsers });
      assert.deepEqual(await c.foreignKeysInto(users), { id: [{ toTable: { schema: key, table: 'orders' }, toColumn: 'user_id' }] });
      assert.deepEqual(await c.schemaForeignKeys(b.schema), [{ fromTable: 'orders', fromColumn: 'user_id', toTable: "user's", toColumn: 'id' }]);

      const ix = (await c.indexes(orders)).find((i) => i.name === 'ix_orders_user');
      assert.deepEqual(ix, { name: 'ix_orders_user', option: { unique: false, condition: null }, columns: [{ name: 'user_id' }, { name: 'amount' }] });
      assert.deepEqual((await c.schemaIndexes(b.schema)).orders.ix_orders_user, { unique: false, columns: ['user_id', 'amount'] });
      assert.ok((await c.indexes(users)).some((i) => i.option.unique && i.columns.length === 1 && i.columns[0].name === 'name'));

      const st = await c.schemaTables(b.schema);
      assert.deepEqual(st.find((t) => t.tableName === 'orders')?.columns.map((x) => x.name), ['id', 'user_id', 'amount']);
      assert.equal(st.find((t) => t.tableName === 'orders')?.tableType, 'table');

      if (d.can('functions')) {
        const f = (await c.functions(b.schema)).find((x) => x.name === 'add_one');
        assert.ok(f, 'add_one listed');
        assert.match(f.args, /^n /);
        assert.match(f.returnType.toLowerCase(), /int/);
      } else {
        await assert.rejects(c.functions(b.schema), /Unsupported/);
      }
      const trigger = (await c.triggers(b.schema)).find((t) => t.name === 'orders_touch');
      assert.equal(trigger.tableName, 'orders');
      if (b.kind === 'PostgreSQL') assert.deepEqual([trigger.functionName, trigger.timing, trigger.action, trigger.enabledMode], ['touch', 'BEFORE', ' INSERT UPDATE', 'Origin / Local']);
      if (b.kind === 'MariaDB') assert.deepEqual([trigger.timing, trigger.action], ['BEFORE', 'INSERT']);
      if (b.kind === 'SQLite') assert.match(trigger.sql, /^CREATE TRIGGER orders_touch/);

      const items = await c.completion();
      const has = (label, detail) => items.some((i) => i.label === label && i.detail === detail);
      assert.ok(has("user's", 'Table') && has('amount', 'Column') && has('ADD COLUMN', 'Keyword') && has('ix_orders_user', 'Index'));
      assert.ok(items.some((i) => i.detail === 'Function') && items.some((i) => i.detail === 'Data Type'));
      if (b.kind === 'PostgreSQL') assert.ok(has('public', 'Schema') && !has('pg_catalog', 'Schema'));
    });

    test('hostile values come back exactly as they went in', async () => {
      const t = entry('hostile');
      for (const sql of d.createTableSql(t, { columns: [col('id', b.int, { primaryKey: true, notNull: true }), col('v', b.text), col('b', b.bytes)], checks: [], indexs: [] })) await d.execute(sql);
      let id = 0;
      for (const v of hostile) {
        id += 1;
        const insert = d.insertSql(t, [{ column: 'id', value: id }, { column: 'v', value: v }]);
        if (b.kind === 'PostgreSQL' && v.includes('\0')) {
          // PostgreSQL text cannot hold NUL: the statement is refused, and nothing else happens.
          await assert.rejects(d.execute(insert));
          continue;
        }
        await d.execute(insert);
        assert.deepEqual(await rows(d.queryTableSql(t, null, d.where([{ column: 'v', value: v }]), ['id', 'v'], null)), [[id, v]], JSON.stringify(v));
      }
      const bytes = new Uint8Array([0x00, 0x27, 0x5c, 0x22, 0x60, 0xff, 0x0a]);
      await d.execute(d.updateSql(t, [{ column: 'b', value: bytes }], [{ column: 'id', value: 1 }]));
      const [[back]] = await rows(d.queryTableSql(t, null, d.where([{ column: 'b', value: bytes }]), ['b'], null));
      assert.deepEqual(new Uint8Array(back), bytes);
      assert.equal(await d.count(t), hostile.filter((v) => b.kind !== 'PostgreSQL' || !v.includes('\0')).length);
      assert.ok((await c.tables()), 'the catalogue still reads');
    });
  });
}
