// The benchmark page of the diagram's layout: the schema the page-host benchmark writes to its
// SQLite file, as the catalogue reads hand it over, laid out by the diagram's own layout and, as
// the baseline, by the layout library alone with its default settings on the same nodes and
// edges. Driven from bench/diagram.bench.mjs through `window.bench`, one fresh page a
// measurement, since a first layout (code not yet optimised) is what opening the tab costs.
import dagre from '@dagrejs/dagre';
import type { SchemaForeignKey, SchemaIndexes, SchemaTable } from '../../src/catalogue/catalogue';
import { buildGraph, layout, layoutPadding } from '../../src/diagram/model';

// 300 tables as bench/diagram.bench.mjs creates them: a tenth are hubs; every other table
// references one hub, every fourth a second one; every fourth has an index on its name.
function schema(count: number) {
  const hubs = Math.max(1, Math.floor(count / 10));
  const tables: SchemaTable[] = [];
  const fks: SchemaForeignKey[] = [];
  const indexes: SchemaIndexes = {};
  const col = (name: string, datatype: string, extra: { notNull?: boolean; defaultValue?: string; primaryKey?: boolean } = {}) => (
    { name, datatype, notNull: extra.notNull ?? false, defaultValue: extra.defaultValue ?? null, primaryKey: extra.primaryKey ?? false });
  for (let i = 0; i < count; i++) {
    const t = `t${i}`;
    const columns = [col('id', 'INTEGER', { primaryKey: true }), col('name', 'TEXT', { notNull: true }), col('note', 'TEXT', { defaultValue: "''" }), col('amount', 'REAL')];
    if (i >= hubs) { columns.push(col('a_id', 'INTEGER')); fks.push({ fromTable: t, fromColumn: 'a_id', toTable: `t${i % hubs}`, toColumn: 'id' }); }
    if (i >= hubs && i % 4 === 0) { columns.push(col('b_id', 'INTEGER')); fks.push({ fromTable: t, fromColumn: 'b_id', toTable: `t${(i * 7) % hubs}`, toColumn: 'id' }); }
    if (i % 4 === 0) indexes[t] = { [`${t}_name`]: { unique: false, columns: ['name'] } };
    tables.push({ tableName: t, tableType: 'table', columns });
  }
  return { tables, fks, indexes };
}

Object.assign(window, {
  bench: {
    // The diagram's layout: the nodes and edges built from the catalogue's records and placed.
    diagram(count: number): number {
      const s = schema(count);
      const started = performance.now();
      const graph = buildGraph(s.tables, s.fks, s.indexes);
      layout(graph.nodes, graph.edges);
      return performance.now() - started;
    },
    // The library alone with its defaults (top to bottom, its own spacing and ranker) on the same
    // nodes, enlarged as the diagram enlarges them, and edges.
    library(count: number, options: Record<string, unknown> = {}): number {
      const s = schema(count);
      const graph = buildGraph(s.tables, s.fks, s.indexes);
      const started = performance.now();
      const g = new dagre.graphlib.Graph({ multigraph: true });
      g.setGraph({ ...options });
      g.setDefaultEdgeLabel(() => ({}));
      for (const n of graph.nodes) g.setNode(n.id, { width: n.width + layoutPadding, height: n.height + layoutPadding });
      for (const e of graph.edges) g.setEdge(e.source, e.target, {}, e.id);
      dagre.layout(g);
      return performance.now() - started;
    },
  },
});
