// The schema diagram's graph, its layered layout and the "Copy Table Schema" text.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { buildGraph, designOf, layout, layoutOffset, leastZoomOf, nodeHeight, place, tableSchemaText } from '../../src/diagram/model';
import { drawDiagram, edgePath, imageSize, margin, tooLarge } from '../../src/diagram/image';
import { createTableSql } from '../../src/dialect/statements';
import type { SchemaTable } from '../../src/catalogue/catalogue';

const col = (name: string, more: Partial<SchemaTable['columns'][number]> = {}) =>
  ({ name, datatype: 'integer', notNull: false, defaultValue: null, primaryKey: false, ...more });
const tables: SchemaTable[] = [
  { tableName: 'customers', tableType: 'table', columns: [col('id', { primaryKey: true, notNull: true }), col('name', { datatype: 'text' })] },
  { tableName: 'orders', tableType: 'table', columns: [col('id', { primaryKey: true }), col('customer_id'), col('note', { datatype: 'text', defaultValue: "''" })] },
  { tableName: 'big_orders', tableType: 'view', columns: [col('id')] },
];
const fks = [
  { fromTable: 'orders', fromColumn: 'customer_id', toTable: 'customers', toColumn: 'id' },
  { fromTable: 'orders', fromColumn: 'customer_id', toTable: 'customers', toColumn: 'id' }, // one key read twice
  { fromTable: 'orders', fromColumn: 'x', toTable: 'elsewhere', toColumn: 'id' }, // a table not in the diagram
];
const indexes = {
  customers: { customers_pkey: { unique: true, columns: ['id'] }, customers_name: { unique: false, columns: ['name'] } },
  orders: { orders_pkey: { unique: true, columns: ['id'] }, orders_customer_note: { unique: true, columns: ['customer_id', 'note'] } },
};

describe('diagram graph', () => {
  it('makes one node per table of the sizes the diagram draws, and one edge per foreign key between them', () => {
    const { nodes, edges } = buildGraph(tables, fks, indexes);
    expect(nodes.map((n) => [n.id, n.width, n.height])).toEqual([['customers', 288, 100], ['orders', 288, 132], ['big_orders', 288, 68]]);
    expect(nodeHeight(0)).toBe(36);
    expect(edges).toEqual([{ id: 'orders.customer_id-customers-id', source: 'orders', sourceColumn: 'customer_id', target: 'customers', targetColumn: 'id' }]);
    expect(nodes[1].indexes.map((i) => i.name)).toEqual(['orders_pkey', 'orders_customer_note']);
  });

  it('lays the tables out in layers, moved right and down, with no two overlapping', () => {
    const { nodes, edges } = buildGraph(tables, fks, indexes);
    const placed = layout(nodes, edges);
    const at = Object.fromEntries(placed.map((n) => [n.id, n]));
    // A key points from the referencing table to the one it references: a later layer.
    expect(at.customers.x).toBeGreaterThan(at.orders.x + at.orders.width);
    for (const n of placed) { expect(n.x).toBeGreaterThanOrEqual(layoutOffset); expect(n.y).toBeGreaterThanOrEqual(layoutOffset); }
    for (const a of placed) for (const b of placed) {
      if (a === b) continue;
      const apart = a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;
      expect(apart, `${a.id} and ${b.id} overlap`).toBe(true);
    }
  });

  it('lays out a schema without foreign keys as unconnected tables', () => {
    const { nodes } = buildGraph(tables, [], {});
    const placed = layout(nodes, []);
    expect(new Set(placed.map((n) => `${n.x},${n.y}`)).size).toBe(3);
  });

  it('keeps every node at the origin when the layout fails', () => {
    const { nodes } = buildGraph(tables, [], {});
    const broken = nodes.map((n) => ({ ...n, width: Number.NaN }));
    expect(layout(broken, []).map((n) => [n.x, n.y])).toEqual([[0, 0], [0, 0], [0, 0]]);
  });
});

// The layout runs in the diagram's worker; these stand-ins answer as the worker does, or fail to
// load as a worker can where the page may not start one.
class AnsweringWorker {
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: ((e: Event) => void) | null = null;
  posted = 0;
  postMessage(data: { id: number; boxes: Parameters<typeof place>[0]; links: Parameters<typeof place>[1] }) {
    this.posted += 1;
    setTimeout(() => this.onmessage?.({ data: { id: data.id, at: place(data.boxes, data.links) } } as MessageEvent));
  }
  terminate() {}
}
class FailingWorker extends AnsweringWorker {
  override postMessage() { this.posted += 1; setTimeout(() => this.onerror?.(new Event('error'))); }
}

describe('layout off the page thread', () => {
  afterEach(() => { vi.unstubAllGlobals(); vi.resetModules(); });
  it.each([
    ['answered by the worker', AnsweringWorker],
    ['on the page thread when the worker cannot load', FailingWorker],
  ])('places the nodes as the layout does, %s', async (_, Fake) => {
    const made: AnsweringWorker[] = [];
    vi.stubGlobal('Worker', class { constructor() { const w = new Fake(); made.push(w); return w; } });
    vi.resetModules();
    const { layoutOffThread } = await import('../../src/diagram/layoutInWorker');
    const { nodes, edges } = buildGraph(tables, fks, indexes);
    expect(await layoutOffThread(nodes, edges)).toEqual(layout(nodes, edges));
    expect(await layoutOffThread(nodes, edges)).toEqual(layout(nodes, edges));
    // One worker for the page; one that failed is not tried again.
    expect(made.length).toBe(1);
    expect(made[0].posted).toBe(Fake === FailingWorker ? 1 : 2);
  });
});

describe('copy table schema', () => {
  const create = (e: { schema: string; table: string }, d: Parameters<typeof createTableSql>[2]) => createTableSql('PostgreSQL', e, d);

  it('writes the database line, then every table with its columns and indexes, separated by empty lines', () => {
    const { nodes } = buildGraph(tables, fks, indexes);
    expect(tableSchemaText('PostgreSQL', 'public', nodes, create)).toBe([
      '-- Database: PostgreSQL',
      '',
      'CREATE TABLE "public"."customers" ("id" integer NOT NULL,"name" text,PRIMARY KEY ("id"));',
      '',
      'CREATE INDEX "customers_name" ON "public"."customers"("name");',
      '',
      `CREATE TABLE "public"."orders" ("id" integer,"customer_id" integer,"note" text DEFAULT '',PRIMARY KEY ("id"));`,
      '',
      'CREATE UNIQUE INDEX "orders_customer_note" ON "public"."orders"("customer_id","note");',
      '',
    ].join('\n'));
  });

  it('copies only the database line, an empty line and a line break for a schema of views', () => {
    const { nodes } = buildGraph([tables[2]], [], {});
    expect(tableSchemaText('SQLite', 'main', nodes, create)).toBe('-- Database: SQLite\n\n');
  });

  it('keeps a unique index over part of a composite key', () => {
    const t: SchemaTable = { tableName: 'pairs', tableType: 'table', columns: [col('a', { primaryKey: true }), col('b', { primaryKey: true })] };
    const { nodes } = buildGraph([t], [], { pairs: { pairs_pkey: { unique: true, columns: ['b', 'a'] }, pairs_a: { unique: true, columns: ['a'] } } });
    expect(designOf(nodes[0]).indexs.map((i) => i.name)).toEqual(['pairs_a']);
  });
});

describe('diagram image geometry', () => {
  it('measures the picture with its margin at the chosen scale', () => {
    const { nodes, edges } = buildGraph(tables, fks, indexes);
    const placed = layout(nodes, edges);
    const one = imageSize(placed, 1);
    expect(imageSize(placed, 4)).toEqual({ width: one.width * 4, height: one.height * 4 });
    expect(imageSize([], 2)).toEqual({ width: 4 * margin, height: 4 * margin });
  });

  it('refuses a picture beyond the canvas limits before drawing it', () => {
    const { nodes } = buildGraph(tables, [], {});
    const tall = nodes.map((n, i) => ({ ...n, x: 0, y: i * 3000 })); // about 6,100 pixels high
    expect(() => drawDiagram(tall, [], 'light', 6)).toThrow(tooLarge); // 36,600 high at 6×
    const wide = nodes.map((n, i) => ({ ...n, x: i * 12000, y: 0 }));
    expect(() => drawDiagram(wide, [], 'dark', 2)).toThrow(tooLarge); // 48,700 wide at 2×
  });

  it('runs an edge from the referencing column row to the referenced one, on the facing sides', () => {
    const { nodes, edges } = buildGraph(tables, fks, indexes);
    const [customers, orders] = [{ ...nodes[0], x: 400, y: 0 }, { ...nodes[1], x: 0, y: 100 }];
    const path = edgePath(orders, customers, edges[0]);
    expect(path[0]).toEqual([288, 100 + 36 + 32 + 16]); // right side of orders, the customer_id row
    expect(path.at(-1)).toEqual([400, 36 + 16]); // left side of customers, the id row
    expect(path[1][0]).toBe(path[2][0]); // one vertical step between
  });
});

describe('least zoom', () => {
  const node = (x: number, y: number, width = 288, height = 100) => ({ id: `${x},${y}`, table: tables[0], indexes: [], x, y, width, height });
  it.each([
    ['no tables', [], 0.05],
    ['a schema that fits at 0.05', [node(0, 0), node(1000, 1500)], 0.05],
    // 640 tables in one column: 200,000 pixels tall fit a 100-pixel view at 1/2000.
    ['a column of 640 tables', Array.from({ length: 640 }, (_, i) => node(0, i * 312.5, 288, 312.5)), 100 / 200000],
  ])('%s: %f', (_, nodes, zoom) => {
    expect(leastZoomOf(nodes)).toBeCloseTo(zoom, 8);
  });
});
