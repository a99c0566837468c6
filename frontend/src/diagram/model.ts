// The schema diagram as plain data: one node per table or view (288 pixels wide, 36 for the
// header and 32 per column), one edge per foreign key between tables of the schema, placed by a
// layered layout (dagre), and the "Copy Table Schema" text. Every function is pure.
import dagre from '@dagrejs/dagre';
import type { SchemaForeignKey, SchemaIndexes, SchemaTable } from '../catalogue/catalogue';
import type { IndexInfo, TableDesign } from '../dialect/statements';

export const nodeWidth = 288;
export const headerHeight = 36;
export const rowHeight = 32;
export const layoutPadding = 30; // each node takes this much more room in the layout, both ways
export const layoutOffset = 38; // the laid-out nodes move this far right and down

export interface TableIndex { name: string; unique: boolean; columns: string[] }

export interface DiagramNode {
  id: string; // the table name
  table: SchemaTable;
  indexes: TableIndex[];
  width: number;
  height: number;
  x: number;
  y: number;
}

export interface DiagramEdge {
  id: string; // "{fromTable}.{fromColumn}-{toTable}-{toColumn}"
  source: string;
  sourceColumn: string;
  target: string;
  targetColumn: string;
}

export const nodeHeight = (columns: number) => headerHeight + rowHeight * columns;

export const edgeId = (fk: SchemaForeignKey) => `${fk.fromTable}.${fk.fromColumn}-${fk.toTable}-${fk.toColumn}`;

// The nodes (at the origin) and edges of a schema's tables, keys and indexes. A key whose ends
// are not both tables of the diagram, or one met twice, draws no edge.
export function buildGraph(tables: readonly SchemaTable[], fks: readonly SchemaForeignKey[], indexes: SchemaIndexes): { nodes: DiagramNode[]; edges: DiagramEdge[] } {
  const nodes: DiagramNode[] = [];
  const byName = new Map<string, DiagramNode>();
  for (const table of tables) {
    if (byName.has(table.tableName)) continue;
    const own = indexes[table.tableName] ?? {};
    const node: DiagramNode = {
      id: table.tableName, table,
      indexes: Object.entries(own).map(([name, i]) => ({ name, unique: i.unique, columns: i.columns })),
      width: nodeWidth, height: nodeHeight(table.columns.length), x: 0, y: 0,
    };
    nodes.push(node);
    byName.set(node.id, node);
  }
  const edges: DiagramEdge[] = [];
  const seen = new Set<string>();
  for (const fk of fks) {
    const id = edgeId(fk);
    if (seen.has(id) || !byName.has(fk.fromTable) || !byName.has(fk.toTable)) continue;
    seen.add(id);
    edges.push({ id, source: fk.fromTable, sourceColumn: fk.fromColumn, target: fk.toTable, targetColumn: fk.toColumn });
  }
  return { nodes, edges };
}

// What the layout needs of a node and an edge: sizes and ends, nothing of the tables.
export interface LayoutBox { id: string; width: number; height: number }
export interface LayoutLink { id: string; source: string; target: string }

// The least zoom the diagram's view allows: 0.05, or less where the whole diagram would not fit a
// view of 100 pixels at that zoom, so "fit view" always shows every table of a big schema.
export const leastZoom = 0.05;
const leastView = 100; // pixels: the smallest canvas fit view still fills
export function leastZoomOf(nodes: readonly DiagramNode[]): number {
  if (nodes.length === 0) return leastZoom;
  let left = Infinity, top = Infinity, right = -Infinity, bottom = -Infinity;
  for (const n of nodes) {
    left = Math.min(left, n.x); top = Math.min(top, n.y);
    right = Math.max(right, n.x + n.width); bottom = Math.max(bottom, n.y + n.height);
  }
  return Math.min(leastZoom, leastView / Math.max(right - left, bottom - top, 1));
}

// The top-left corner of each box (in their order) after a layered layout of the boxes and links,
// left to right (a box the layout placed nowhere stays at the origin); null when it fails.
export function place(boxes: readonly LayoutBox[], links: readonly LayoutLink[]): { x: number; y: number }[] | null {
  try {
    const g = new dagre.graphlib.Graph({ multigraph: true });
    // Layers by a tight spanning tree rather than the full network simplex: for foreign keys it
    // gives the same layers, or lines at most a little longer, in about two thirds of the time,
    // which a schema of hundreds of tables feels when the tab opens.
    g.setGraph({ rankdir: 'LR', nodesep: 20, ranksep: 80, ranker: 'tight-tree' });
    g.setDefaultEdgeLabel(() => ({}));
    for (const n of boxes) g.setNode(n.id, { width: n.width + layoutPadding, height: n.height + layoutPadding });
    for (const e of links) if (e.source !== e.target) g.setEdge(e.source, e.target, {}, e.id);
    dagre.layout(g);
    const out: { x: number; y: number }[] = [];
    for (const n of boxes) {
      const p = g.node(n.id) as { x: number; y: number; width: number; height: number } | undefined;
      const x = p ? p.x - p.width / 2 + layoutOffset : NaN;
      const y = p ? p.y - p.height / 2 + layoutOffset : NaN;
      out.push(Number.isFinite(x) && Number.isFinite(y) ? { x, y } : { x: 0, y: 0 });
    }
    return out;
  } catch {
    return null;
  }
}

export const boxesOf = (nodes: readonly DiagramNode[]): LayoutBox[] => nodes.map((n) => ({ id: n.id, width: n.width, height: n.height }));
export const linksOf = (edges: readonly DiagramEdge[]): LayoutLink[] => edges.map((e) => ({ id: e.id, source: e.source, target: e.target }));

// The nodes at the places of a layout; when the layout failed they all stay at the origin.
export const placed = (nodes: readonly DiagramNode[], at: readonly { x: number; y: number }[] | null): DiagramNode[] =>
  nodes.map((n, i) => (at ? { ...n, x: at[i].x, y: at[i].y } : { ...n, x: 0, y: 0 }));

// Places the nodes by a layered layout of the nodes and edges, left to right. When the layout
// fails the nodes stay at the origin.
export function layout(nodes: readonly DiagramNode[], edges: readonly DiagramEdge[]): DiagramNode[] {
  return placed(nodes, place(boxesOf(nodes), linksOf(edges)));
}

// Which columns of a node are in which of its indexes.
export function columnIndexes(node: DiagramNode): Map<string, TableIndex[]> {
  const out = new Map<string, TableIndex[]>();
  for (const index of node.indexes) for (const c of index.columns) (out.get(c) ?? out.set(c, []).get(c)!).push(index);
  return out;
}

// The box around all nodes: {x, y, width, height}; an empty diagram is an empty box at the origin.
export function bounds(nodes: readonly DiagramNode[]): { x: number; y: number; width: number; height: number } {
  if (nodes.length === 0) return { x: 0, y: 0, width: 0, height: 0 };
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const n of nodes) {
    x0 = Math.min(x0, n.x); y0 = Math.min(y0, n.y);
    x1 = Math.max(x1, n.x + n.width); y1 = Math.max(y1, n.y + n.height);
  }
  return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
}

// The table design the dialect's create-table statement is built from: the table's columns and
// its indexes. No foreign keys or checks. The primary key's own index is left out, since the
// PRIMARY KEY clause makes it (writing it again would fail on a name the table already holds).
export function designOf(node: DiagramNode): TableDesign {
  const columns = node.table.columns.map((c) => ({ ...c, unique: false, foreignKeys: [] }));
  const keys = node.table.columns.filter((c) => c.primaryKey).map((c) => c.name);
  const isKeyIndex = (i: TableIndex) => i.unique && keys.length > 0 && i.columns.length === keys.length && keys.every((k) => i.columns.includes(k));
  const indexs: IndexInfo[] = node.indexes.filter((i) => !isKeyIndex(i))
    .map((i) => ({ name: i.name, option: { unique: i.unique, condition: null }, columns: i.columns.map((name) => ({ name })) }));
  return { columns, checks: [], indexs };
}

// "Copy Table Schema": "-- Database: {kind}", an empty line, then the statements that create
// every table (views are left out), each separated from the next by an empty line, and a final
// line break.
export function tableSchemaText(kind: string, schema: string, nodes: readonly DiagramNode[],
  createTable: (e: { schema: string; table: string }, design: TableDesign) => string[]): string {
  const statements: string[] = [];
  for (const n of nodes) {
    if (n.table.tableType === 'view') continue;
    statements.push(...createTable({ schema, table: n.id }, designOf(n)));
  }
  return [`-- Database: ${kind}`, '', ...statements.flatMap((s, i) => (i === 0 ? [s] : ['', s]))].join('\n') + '\n';
}
