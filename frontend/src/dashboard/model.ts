// The dashboard's data: widget records as the widget commands store them, the configs a new
// widget starts with, the palettes, and the pure steps between a query result and a chart
// (chart records, series drawn once, settings brought in line with a result's columns).
import type { QueryColumn, Value } from '../runtime/binary';
import type { ResultRows } from '../runtime/rows';

export const curveTypes = ['bump', 'linear', 'monotone', 'step', 'stepBefore', 'stepAfter'] as const;
export type CurveType = (typeof curveTypes)[number];
export type ChartLayout = 'horizontal' | 'vertical';
export interface AxisOptions { hidden: boolean }
export interface BarItem { dataKey: string; barSize: number; fill: string }
export interface LineItem { dataKey: string; stroke: string; type: CurveType }
export interface AreaItem { dataKey: string; fill: string; type: CurveType }
export interface ComposedChartConfig {
  axis: { x: AxisOptions; y: AxisOptions };
  layout: ChartLayout;
  categoryDataKey: string;
  bars: BarItem[];
  lines: LineItem[];
  areas: AreaItem[];
}
export interface PieChartConfig { nameKey: string; dataKey: string; startColorIndex: number }
export type WidgetOptions =
  | { type: 'table'; config: Record<string, never> }
  | { type: 'composed'; config: ComposedChartConfig }
  | { type: 'pie'; config: PieChartConfig };
export type WidgetKind = WidgetOptions['type'];
export interface WidgetConfig { name: string; source: string; interval: number; options: WidgetOptions }
// `broken`: why the stored row does not read (its config is then a stand-in, never to be saved
// over the stored one); null or absent when it reads.
export interface Widget { wid: string; width: number; height: number; x: number; y: number; config: WidgetConfig; broken?: string | null }

export const minWidgetSize = 192; // px: a widget is never smaller
export const headerHeight = 38; // px: the drag handle; the body takes the rest
export const gridStep = 12; // px: positions snap to this grid
export const newWidgetAt = { x: 100, y: 100 };
export const newWidgetSize = { width: 300, height: 300 };
export const newWidgetGap = 24; // px kept free around a new widget, so that its edges are not taken for another's
export const duplicateOffset = 36; // px right and down of the original
export const intervals = [0, 5, 20, 60] as const; // seconds; 0 is "Off"
export const minRefreshSeconds = 5; // a shorter stored interval still waits this long
export const defaultBarSize = 20;
export const barSizes = Array.from({ length: 15 }, (_, i) => 2 + 2 * i); // 2 to 30 in steps of 2

export const pieColors = ['#3B82F6', '#8B5CF6', '#22C55E', '#14B8A6', '#EAB308', '#6366F1', '#0EA5E9', '#EF4444', '#10B981',
  '#D946EF', '#F59E0B', '#F43F5E', '#84CC16', '#A855F7', '#06B6D4', '#EC4899', '#F97316'];
export const seriesColors = ['#DC2626', '#EA580C', '#D97706', '#CA8A04', '#65A30D', '#16A34A', '#059669', '#0D9488', '#0891B2',
  '#0284C7', '#2563EB', '#4F46E5', '#7C3AED', '#9333EA', '#C026D3', '#DB2777', '#E11D48'];

export const sliceColor = (startColorIndex: number, i: number) => pieColors[(startColorIndex + i) % pieColors.length];

const randomIndex = (n: number, random: () => number) => Math.min(n - 1, Math.floor(random() * n));
export const randomSeriesColor = (random: () => number = Math.random) => seriesColors[randomIndex(seriesColors.length, random)];

// Another start colour for a pie, never the current one.
export function otherStartColor(current: number, random: () => number = Math.random): number {
  const k = randomIndex(pieColors.length - 1, random);
  return k >= current ? k + 1 : k;
}

const newSource = '\n\n';
const newInterval = 20;

export function newWidgetConfig(kind: WidgetKind, random: () => number = Math.random): WidgetConfig {
  switch (kind) {
    case 'composed':
      return {
        name: 'New Chart', source: newSource, interval: newInterval,
        options: { type: 'composed', config: { axis: { x: { hidden: false }, y: { hidden: true } }, layout: 'horizontal', categoryDataKey: '', bars: [], lines: [], areas: [] } },
      };
    case 'pie':
      return { name: 'New Pie Chart', source: newSource, interval: newInterval, options: { type: 'pie', config: { nameKey: '', dataKey: '', startColorIndex: randomIndex(pieColors.length, random) } } };
    case 'table':
      return { name: 'New Table', source: newSource, interval: newInterval, options: { type: 'table', config: {} } };
  }
}

export const refreshPeriod = (interval: number): number | null => (interval > 0 ? Math.max(interval, minRefreshSeconds) * 1000 : null);

// ---- chart records ----

export type ChartValue = number | string;
export type ChartRecord = Record<string, ChartValue>;

// A cell as a chart reads it: numbers stay numbers, texts texts; an integer a chart can't hold
// exactly (beyond ±(2^53 − 1)) and everything else (null, booleans, bytes, lists) is empty.
export function chartValue(v: Value): ChartValue {
  if (typeof v === 'number') return Number.isFinite(v) ? v : '';
  if (typeof v === 'bigint') return v >= BigInt(Number.MIN_SAFE_INTEGER) && v <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(v) : '';
  if (typeof v === 'string') return v;
  return '';
}

// With `only`, the records hold only the columns of those names: a chart reads few of a long
// result's columns, and reading the others would cost as much as the chart.
export function chartRecords(columns: readonly QueryColumn[], rows: ResultRows, only?: ReadonlySet<string>): ChartRecord[] {
  const used = columns.map((c, i) => i).filter((i) => !only || only.has(columns[i].name));
  const out: ChartRecord[] = new Array(rows.length);
  for (let r = 0; r < rows.length; r++) {
    const rec: ChartRecord = {};
    for (const c of used) rec[columns[c].name] = chartValue(rows.cell(r, c));
    out[r] = rec;
  }
  return out;
}

// The columns a chart reads: its category and series, or its slices' names and sizes.
export function chartColumns(options: WidgetOptions): Set<string> {
  if (options.type === 'composed') {
    const c = options.config;
    return new Set([c.categoryDataKey, ...c.bars.map((b) => b.dataKey), ...c.lines.map((l) => l.dataKey), ...c.areas.map((a) => a.dataKey)].filter((k) => k !== ''));
  }
  if (options.type === 'pie') return new Set([options.config.nameKey, options.config.dataKey]);
  return new Set();
}

// Series identical to an earlier one of their group are drawn once.
export function distinctSeries<T extends object>(items: readonly T[]): T[] {
  const seen = new Set<string>();
  return items.filter((it) => {
    const key = JSON.stringify(Object.entries(it).sort(([a], [b]) => (a < b ? -1 : 1)));
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

// ---- settings and a result's columns ----

// The first column whose non-null values all satisfy `test`; else the first column.
function firstColumnWhere(columns: readonly QueryColumn[], rows: ResultRows, test: (v: Value) => boolean): string {
  for (let c = 0; c < columns.length; c++) {
    let all = true;
    for (let r = 0; r < rows.length && all; r++) {
      const v = rows.cell(r, c);
      if (v !== null && !test(v)) all = false;
    }
    if (all) return columns[c].name;
  }
  return columns[0]?.name ?? '';
}

const isNumber = (v: Value) => typeof v === 'number' || typeof v === 'bigint';

// One correction towards a config that fits the result's columns, or null when it fits: a
// category that is no column becomes empty, series of missing columns go (bars, then lines,
// then areas), a pie's keys that are no column are chosen from the result.
export function correction(options: WidgetOptions, columns: readonly QueryColumn[], rows: ResultRows): WidgetOptions | null {
  const names = new Set(columns.map((c) => c.name));
  if (options.type === 'composed') {
    const c = options.config;
    if (c.categoryDataKey !== '' && !names.has(c.categoryDataKey)) return { type: 'composed', config: { ...c, categoryDataKey: '' } };
    for (const group of ['bars', 'lines', 'areas'] as const) {
      const list = c[group] as { dataKey: string }[];
      if (list.some((s) => !names.has(s.dataKey))) return { type: 'composed', config: { ...c, [group]: list.filter((s) => names.has(s.dataKey)) } };
    }
    return null;
  }
  if (options.type === 'pie' && columns.length > 0) {
    const c = options.config;
    if (!names.has(c.nameKey)) return { type: 'pie', config: { ...c, nameKey: firstColumnWhere(columns, rows, (v) => typeof v === 'string') } };
    if (!names.has(c.dataKey)) return { type: 'pie', config: { ...c, dataKey: firstColumnWhere(columns, rows, isNumber) } };
  }
  return null;
}

export function fitToColumns(options: WidgetOptions, columns: readonly QueryColumn[], rows: ResultRows): WidgetOptions {
  let o = options;
  for (let step = 0; step < 8; step++) {
    const next = correction(o, columns, rows);
    if (!next) return o;
    o = next;
  }
  return o;
}

// ---- placing ----

export interface Box { x: number; y: number; width: number; height: number }

const apart = (a: Box, b: Box, gap: number) =>
  a.x + a.width + gap <= b.x || b.x + b.width + gap <= a.x || a.y + a.height + gap <= b.y || b.y + b.height + gap <= a.y;

// Where a new widget goes: at newWidgetAt when that is free, else at the first free place of a
// lattice of widget-sized steps from there, row by row, `columns` places to a row. Widgets stacked
// exactly on one another would leave a drag to pick the top one and hide the others.
export function newWidgetPlace(widgets: readonly Box[], columns: number, size = newWidgetSize): { x: number; y: number } {
  const step = { x: size.width + newWidgetGap, y: size.height + newWidgetGap };
  const perRow = Math.max(1, Math.floor(columns));
  const bottom = widgets.reduce((m, w) => Math.max(m, w.y + w.height), 0);
  for (let row = 0; ; row++) {
    for (let col = 0; col < perRow; col++) {
      const at = { x: newWidgetAt.x + col * step.x, y: newWidgetAt.y + row * step.y };
      // Below every widget the first place is free: the search ends there at the latest.
      if (at.y > bottom || widgets.every((w) => apart({ ...at, ...size }, w, newWidgetGap))) return at;
    }
  }
}

// How many lattice places of new widgets a pane of this width shows side by side.
export const newWidgetColumns = (paneWidth: number, zoom = 1, size = newWidgetSize): number =>
  Math.max(1, Math.floor((paneWidth / Math.max(zoom, 1e-3) - newWidgetAt.x) / (size.width + newWidgetGap)));

export type Corner = 'bottom-right' | 'bottom-left' | 'top-left';
export const minimapCorners: readonly Corner[] = ['bottom-right', 'bottom-left', 'top-left'];

// The corner of the pane where the minimap (of size `box`, `margin` from the edges) covers no
// widget as the view shows them (positions and sizes on screen), or null when every corner would
// cover one: then the minimap is not shown. The top right holds the toolbar.
export function minimapCorner(onScreen: readonly Box[], pane: { width: number; height: number }, box: { width: number; height: number },
  margin: number): Corner | null {
  for (const corner of minimapCorners) {
    const x = corner === 'bottom-right' ? pane.width - margin - box.width : margin;
    const y = corner === 'top-left' ? margin : pane.height - margin - box.height;
    const place = { x, y, ...box };
    if (onScreen.every((w) => apart(place, w, 0))) return corner;
  }
  return null;
}

// A dragged position: never negative, whole pixels.
export const storedPosition = (p: { x: number; y: number }) => ({ x: Math.max(0, Math.round(p.x)), y: Math.max(0, Math.round(p.y)) });

// Names for the dashboard search: no repeats, in the page language's collation.
export function widgetNames(widgets: readonly Widget[], language: string): string[] {
  const collator = new Intl.Collator(language);
  return [...new Set(widgets.map((w) => w.config.name))].sort(collator.compare);
}
