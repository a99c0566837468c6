// How a widget draws a query result: a composed chart of areas, bars and lines over one
// category, a pie chart, or the read-only result grid.
import { memo, useLayoutEffect, useMemo, useRef, useState } from 'react';
import {
  Area, Bar, CartesianGrid, ComposedChart, DefaultTooltipContent, DefaultZIndexes, Legend, Line, Pie, PieChart, Sector, Tooltip,
  XAxis, YAxis, ZIndexLayer, usePlotArea, useXAxisDomain, useXAxisScale, useYAxisDomain, useYAxisScale,
} from 'recharts';
import type { PieLabelRenderProps, PieSectorShapeProps } from 'recharts';
import { ResultGrid } from '../grid/ResultGrid';
import type { SqlQueryResult } from '../runtime/rows';
import {
  barBase, denseBarPaths, denseBars, isRun, pieEntries, pointAngle, reducedRows, rowAt, sliceAngles, sliceAt, wedgePaths,
  type PieEntry, type PieSlice, type PlotArea,
} from './dense';
import {
  chartColumns, chartRecords, distinctSeries, sliceColor, type BarItem, type ChartRecord, type ComposedChartConfig, type PieChartConfig, type WidgetOptions,
} from './model';

export interface ChartSize { width: number; height: number }

const categoryAxisSize = 22; // px: the height of a horizontal category axis
const valueAxisSize = 52; // px: the width of a vertical number axis
const minSliceAngle = 8; // degrees
const minTickWidth = 56; // px along a horizontal category axis per label
const minTickHeight = 18; // px along a vertical one
const strokeWidth = 1.5;
// The grid runs along the value axis only: no lines are asked of the category axis, whose
// generator would otherwise measure the label of every category.
const noGridLines = () => [];

export const WidgetView = memo(function WidgetView({ wid, options, result, kind, size }: {
  wid: string; options: WidgetOptions; result: SqlQueryResult; kind: string; size: ChartSize;
}) {
  if (options.type === 'table') {
    return <div className="dash-table" style={size}><ResultGrid columns={result.columns} rows={result.rows} kind={kind} viewName={`widget:${wid}`} readOnly /></div>;
  }
  return <Chart options={options} result={result} size={size} />;
});

function Chart({ options, result, size }: { options: WidgetOptions; result: SqlQueryResult; size: ChartSize }) {
  const only = [...chartColumns(options)].join('\u0000');
  const data = useMemo(() => chartRecords(result.columns, result.rows, new Set(only.split('\u0000'))), [result, only]);
  if (options.type === 'composed') return <Composed config={options.config} data={data} size={size} />;
  if (options.type === 'pie') return <PieView config={options.config} data={data} size={size} />;
  return null;
}

const tooltipStyle = { background: 'var(--bg-pane)', border: '1px solid var(--border)', borderRadius: 6, fontSize: 12, color: 'var(--text)' };
const tick = { fontSize: 11, fill: 'var(--text-muted)' };

function Composed({ config, data, size }: { config: ComposedChartConfig; data: ChartRecord[]; size: ChartSize }) {
  const areas = distinctSeries(config.areas);
  const bars = distinctSeries(config.bars);
  const lines = distinctSeries(config.lines);
  const horizontal = config.layout === 'horizontal';
  const category = config.categoryDataKey || undefined;
  const count = areas.length + bars.length + lines.length;
  // Every n-th category is labelled, n chosen from the room the axis has and the width of the
  // widest of a sample of labels (dates and long names need more than the least room a label
  // takes): measuring each label would cost more than the chart on long results.
  const widest = useMemo(() => (horizontal && !config.axis.x.hidden ? widestLabel(data, category) : 0), [horizontal, config.axis.x.hidden, data, category]);
  const room = horizontal ? size.width - valueAxisSize : size.height - categoryAxisSize;
  const perLabel = horizontal ? Math.max(minTickWidth, widest + tickGap) : minTickHeight;
  const every = Math.max(0, Math.ceil((data.length * perLabel) / Math.max(1, room)) - 1);
  // The legend is drawn below the chart rather than in it: a legend in the chart is measured
  // after the chart is drawn and has it laid out and drawn twice more, which on long results
  // costs more than the first drawing. Its height is the last one seen until this one is
  // measured.
  const legendShown = count > 1;
  const [legendEl, setLegendEl] = useState<HTMLDivElement | null>(null);
  const [legendHeight, setLegendHeight] = useState(lastLegendHeight);
  useLayoutEffect(() => {
    if (!legendShown || !legendEl) return;
    const h = legendEl.offsetHeight;
    if (h > 0) {
      lastLegendHeight = h;
      if (h !== legendHeight) setLegendHeight(h);
    }
  });
  const chartSize = legendShown ? { width: size.width, height: Math.max(0, size.height - legendHeight) } : size;
  const plot = plotSize(chartSize, config);
  // More categories than the category axis has pixels: the chart is given only the rows that
  // decide its pixels (each pixel column's first, last and extreme values of every series) at
  // their own places along the axis, bars narrower than a pixel are drawn as one path a
  // series, and the pointer is matched to the row under it by its place along the axis.
  const dense = denseBars(data.length, plot, horizontal);
  const keys = [...new Set([...areas, ...bars, ...lines].map((s) => s.dataKey))].join('\u0000');
  const columns = Math.max(1, Math.floor((horizontal ? plot.width : plot.height) * pixelRatio()));
  const reduced = useMemo(() => (dense ? reducedData(data, keys.split('\u0000'), columns, category, every) : null),
    [dense, data, keys, columns, category, every]);
  const frame = useRef<Frame | null>(null);
  const axisProps = { tick, stroke: 'var(--border-strong)' };
  const categoryAxisProps = reduced
    ? { type: 'number' as const, dataKey: reduced.position, domain: [0, Math.max(1, data.length - 1)], allowDataOverflow: true,
      ticks: reduced.ticks, interval: 0, tickFormatter: reduced.label }
    : { type: 'category' as const, dataKey: category, interval: every };
  const categoryAxis = horizontal
    ? <XAxis key="x" height={categoryAxisSize} hide={config.axis.x.hidden} {...axisProps} {...categoryAxisProps} />
    : <YAxis key="y" width={valueAxisSize} hide={config.axis.y.hidden} {...axisProps} {...categoryAxisProps} />;
  const valueAxis = horizontal
    ? <YAxis key="y" type="number" width={valueAxisSize} hide={config.axis.y.hidden} {...axisProps} />
    : <XAxis key="x" type="number" height={categoryAxisSize} hide={config.axis.x.hidden} {...axisProps} />;
  // Dense bars: a line without a stroke of its own stands in for each in the legend, in the
  // bar's colour.
  const chart = (
    <ComposedChart width={chartSize.width} height={chartSize.height} data={reduced ? reduced.rows : data} layout={config.layout} margin={margin}>
      <CartesianGrid strokeDasharray="3 6" stroke="var(--border)" horizontal={horizontal} vertical={!horizontal}
        {...(horizontal ? { verticalCoordinatesGenerator: noGridLines } : { horizontalCoordinatesGenerator: noGridLines })} />
      {categoryAxis}
      {valueAxis}
      {!reduced && <Tooltip contentStyle={tooltipStyle} isAnimationActive={false} />}
      {reduced && <FrameOf frame={frame} horizontal={horizontal} />}
      {legendShown && legendEl && <Legend portal={legendEl} wrapperStyle={legendStyle} />}
      {areas.map((a, i) => <Area key={`a${i}`} dataKey={a.dataKey} type={a.type} fill={a.fill} stroke={a.fill} strokeWidth={strokeWidth} dot={false} activeDot={false} isAnimationActive={false} />)}
      {dense && bars.length > 0 && <DenseBars data={data} bars={bars} horizontal={horizontal} />}
      {dense && bars.map((b, i) => <Line key={`b${i}`} dataKey={b.dataKey} stroke={b.fill} strokeOpacity={0} legendType="rect" dot={false} activeDot={false} isAnimationActive={false} />)}
      {!dense && bars.map((b, i) => <Bar key={`b${i}`} dataKey={b.dataKey} barSize={b.barSize} fill={b.fill} radius={horizontal ? [4, 4, 0, 0] : [0, 4, 4, 0]} isAnimationActive={false} />)}
      {lines.map((l, i) => <Line key={`l${i}`} dataKey={l.dataKey} type={l.type} stroke={l.stroke} strokeWidth={strokeWidth} dot={false} isAnimationActive={false} />)}
    </ComposedChart>
  );
  const legend = legendShown && <div className="dash-legend" ref={setLegendEl} style={{ paddingLeft: margin.left, paddingRight: margin.right }} />;
  if (reduced) {
    // The tooltip's series in the chart's order (areas, bars, lines), each in its colour.
    const series = [...areas.map((a) => ({ key: a.dataKey, color: a.fill, dot: false })), ...bars.map((b) => ({ key: b.dataKey, color: b.fill, dot: false })),
      ...lines.map((l) => ({ key: l.dataKey, color: l.stroke, dot: true }))];
    return (
      <DensePointer data={data} category={category} series={series} horizontal={horizontal} frame={frame} size={size} chartSize={chartSize}>
        {chart}
        {legend}
      </DensePointer>
    );
  }
  if (!legendShown) return chart;
  return (
    <div className="dash-composed" style={{ width: size.width, height: size.height }}>
      {chart}
      {legend}
    </div>
  );
}

const tickGap = 8; // px between two labels of a horizontal category axis
const labelSample = 200; // labels measured at most, spread evenly over the categories
let measuring: CanvasRenderingContext2D | null | undefined;

// The width of the widest of a sample of category labels, in the axis's font; without a canvas to
// measure with, a width from the number of characters.
function widestLabel(data: readonly ChartRecord[], category: string | undefined): number {
  if (data.length === 0) return 0;
  if (measuring === undefined) {
    try { measuring = document.createElement('canvas').getContext('2d'); } catch { measuring = null; }
  }
  if (measuring) measuring.font = `${tick.fontSize}px ${getComputedStyle(document.body).fontFamily}`;
  const n = Math.min(data.length, labelSample);
  let widest = 0;
  for (let k = 0; k < n; k++) {
    const text = categoryLabel(data, category, n === 1 ? 0 : Math.round((k * (data.length - 1)) / (n - 1)));
    widest = Math.max(widest, measuring ? measuring.measureText(text).width : text.length * tick.fontSize * 0.62);
  }
  return Math.ceil(widest);
}

// Device pixels per CSS pixel: a line is reduced to the pixels it is drawn on.
const pixelRatio = () => Math.max(1, Math.ceil(globalThis.devicePixelRatio || 1));

// The label of category i: the category column's value, or the row's number without one.
const categoryLabel = (data: readonly ChartRecord[], category: string | undefined, i: number): string =>
  String(category === undefined ? i : (data[i]?.[category] ?? ''));

interface Reduced {
  rows: ChartRecord[];
  position: (r: ChartRecord) => number | undefined;
  ticks: number[];
  label: (i: number) => string;
}

// The rows a dense chart draws, each at its own row's place along the category axis, and the
// categories it labels: every (every + 1)-th from the first, as a category axis labels them.
function reducedData(data: ChartRecord[], keys: readonly string[], columns: number, category: string | undefined, every: number): Reduced {
  const at = reducedRows(data, keys.filter((k) => k !== ''), columns);
  const index = new Map<ChartRecord, number>();
  for (const i of at) index.set(data[i], i);
  return {
    rows: at.map((i) => data[i]),
    position: (r) => index.get(r),
    ticks: Array.from({ length: Math.ceil(data.length / (every + 1)) }, (_, k) => k * (every + 1)),
    label: (i) => categoryLabel(data, category, i),
  };
}

// Where the plot is and how the value axis maps values, as the chart last laid them out.
interface Frame { plot: PlotArea; value: (v: number) => number }

function FrameOf({ frame, horizontal }: { frame: React.RefObject<Frame | null>; horizontal: boolean }) {
  const plot = usePlotArea();
  const yScale = useYAxisScale(), xScale = useXAxisScale();
  const scale = horizontal ? yScale : xScale;
  useLayoutEffect(() => {
    frame.current = plot && scale ? { plot, value: (v) => Number(scale(v)) } : null;
  });
  return null;
}

const tooltipOffset = 10; // px between the pointer's row and the tooltip

// Where a tooltip of `box` pixels goes beside `at`, kept within the plot from `start` over
// `length` pixels, as the chart places its own: after the point, or before it where it would
// not fit.
function tooltipPlace(at: number, box: number, start: number, length: number): number {
  const after = at + tooltipOffset;
  const t = after + box > start + length ? at - box - tooltipOffset : after;
  return box <= length ? Math.max(Math.min(t, start + length - box), start) : Math.max(t, start);
}

// The tooltip of a chart drawn from reduced rows: the row under the pointer, found from its
// place along the category axis, with its own values, the cursor at that row and a dot on
// each line, drawn as the chart draws its own.
function DensePointer({ data, category, series, horizontal, frame, size, chartSize, children }: {
  data: readonly ChartRecord[]; category: string | undefined; series: { key: string; color: string; dot: boolean }[]; horizontal: boolean;
  frame: React.RefObject<Frame | null>; size: ChartSize; chartSize: ChartSize; children: React.ReactNode;
}) {
  const [hover, setHover] = useState<{ i: number; x: number; y: number } | null>(null);
  const tip = useRef<HTMLDivElement | null>(null);
  const move = (e: React.MouseEvent<HTMLDivElement>) => {
    const svg = e.currentTarget.querySelector('svg.recharts-surface');
    const f = frame.current;
    if (!svg || !f) return;
    const box = svg.getBoundingClientRect();
    // The drawing may be scaled while its widget is resized.
    const x = ((e.clientX - box.left) * chartSize.width) / Math.max(1, box.width), y = ((e.clientY - box.top) * chartSize.height) / Math.max(1, box.height);
    const { plot } = f;
    const inside = x >= plot.x && x <= plot.x + plot.width && y >= plot.y && y <= plot.y + plot.height;
    const i = inside ? rowAt(horizontal ? x - plot.x : y - plot.y, horizontal ? plot.width : plot.height, data.length) : -1;
    setHover((h) => (i < 0 ? null : h && h.i === i && h.x === x && h.y === y ? h : { i, x, y }));
  };
  const f = frame.current;
  const row = hover ? data[hover.i] : undefined;
  // The row's place along the category axis, as the chart spreads the categories.
  const along = hover && f ? (horizontal ? f.plot.x + (f.plot.width * hover.i) / Math.max(1, data.length - 1) : f.plot.y + (f.plot.height * hover.i) / Math.max(1, data.length - 1)) : 0;
  useLayoutEffect(() => {
    const el = tip.current;
    if (!el || !hover || !f) return;
    const x = horizontal ? along : hover.x, y = horizontal ? hover.y : along;
    el.style.transform = `translate(${tooltipPlace(x, el.offsetWidth, f.plot.x, f.plot.width)}px, ${tooltipPlace(y, el.offsetHeight, f.plot.y, f.plot.height)}px)`;
    el.style.visibility = 'visible';
  });
  const payload = row ? series.filter((s) => row[s.key] !== undefined)
    .map((s) => ({ name: s.key, dataKey: s.key, value: row[s.key], color: s.color, fill: s.color, graphicalItemId: s.key })) : [];
  return (
    <div className="dash-composed dash-dense" style={{ position: 'relative', width: size.width, height: size.height }} onMouseMove={move} onMouseLeave={() => setHover(null)}>
      {children}
      {hover && row && f && (
        <>
          <svg className="dash-dense-cursor" width={chartSize.width} height={chartSize.height} style={{ position: 'absolute', left: 0, top: 0, pointerEvents: 'none' }}>
            <path className="recharts-tooltip-cursor" stroke="#ccc" fill="none"
              d={horizontal ? `M${along},${f.plot.y}L${along},${f.plot.y + f.plot.height}` : `M${f.plot.x},${along}L${f.plot.x + f.plot.width},${along}`} />
            {series.filter((s) => s.dot).map((s, k) => {
              const v = Number(row[s.key]);
              if (row[s.key] === undefined || Number.isNaN(v)) return null;
              const at = f.value(v);
              if (!Number.isFinite(at)) return null;
              return <g key={k} className="recharts-active-dot"><circle className="recharts-dot" cx={horizontal ? along : at} cy={horizontal ? at : along} r={4} fill={s.color} strokeWidth={2} stroke="#fff" /></g>;
            })}
          </svg>
          <div ref={tip} className="dash-chart-tooltip" style={{ position: 'absolute', left: 0, top: 0, pointerEvents: 'none', zIndex: 1, visibility: 'hidden' }}>
            <DefaultTooltipContent contentStyle={tooltipStyle} label={categoryLabel(data, category, hover.i)} payload={payload} />
          </div>
        </>
      )}
    </div>
  );
}

// px: a legend of one line, until one is measured
let lastLegendHeight = 22;
const legendStyle = { fontSize: 12 };

const margin = { top: 8, right: 12, bottom: 4, left: 4 };

// The plot's size before the chart lays it out, near enough to tell dense bars: the chart
// less its margins and its axes (the legend's few pixels decide nothing).
function plotSize(size: ChartSize, config: ComposedChartConfig) {
  const xHidden = config.axis.x.hidden, yHidden = config.axis.y.hidden;
  const width = size.width - margin.left - margin.right - (yHidden ? 0 : valueAxisSize);
  const height = size.height - margin.top - margin.bottom - (xHidden ? 0 : categoryAxisSize);
  return { x: 0, y: 0, width, height };
}

function DenseBars({ data, bars, horizontal }: { data: ChartRecord[]; bars: BarItem[]; horizontal: boolean }) {
  const plot = usePlotArea();
  const yScale = useYAxisScale(), xScale = useXAxisScale();
  const yDomain = useYAxisDomain(), xDomain = useXAxisDomain();
  const scale = horizontal ? yScale : xScale;
  const domain = horizontal ? yDomain : xDomain;
  // The chart passes new objects for the same plot and scale while it settles its layout: the
  // bars are placed again only when what places them changes.
  const key = plot && scale ? JSON.stringify([plot.x, plot.y, plot.width, plot.height, domain, horizontal, bars.map((b) => b.dataKey)]) : '';
  const paths = useMemo(() => (plot && scale
    ? denseBarPaths(data, bars.map((b) => b.dataKey), plot, horizontal, (v) => Number(scale(v)), barBase(domain), 1 / pixelRatio())
    : []),
  // eslint-disable-next-line react-hooks/exhaustive-deps
  [data, key]);
  return (
    <ZIndexLayer zIndex={DefaultZIndexes.bar}>
      <g className="recharts-layer dash-dense-bars">
        {paths.map((d, i) => <path key={i} d={d} fill={bars[i].fill} />)}
      </g>
    </ZIndexLayer>
  );
}

const radian = Math.PI / 180;

const labelledAngle = 14; // degrees: a narrower slice has no room for its texts

function sliceLabel(p: PieLabelRenderProps) {
  // A run of narrow slices is no slice: none of its slices has room for texts.
  if (p.payload && typeof p.payload === 'object' && 'run' in p.payload) return null;
  if (Number(p.percent ?? 0) * 360 < labelledAngle && Math.abs(Number(p.endAngle) - Number(p.startAngle)) < labelledAngle) return null;
  const cx = Number(p.cx), cy = Number(p.cy), r = Number(p.outerRadius), angle = Number(p.midAngle ?? 0);
  const at = (share: number) => ({ x: cx + r * share * Math.cos(-angle * radian), y: cy + r * share * Math.sin(-angle * radian) });
  const inner = at(0.4);
  const outer = at(0.7);
  return (
    <g pointerEvents="none">
      <text x={inner.x} y={inner.y} textAnchor="middle" dominantBaseline="central" fontSize={11} fill="#fff">{`${Math.round(Number(p.percent ?? 0) * 100)}%`}</text>
      <text x={outer.x} y={outer.y - 7} textAnchor="middle" dominantBaseline="central" fontSize={11} fontWeight={600} fill="#fff">{String(p.value ?? '')}</text>
      <text x={outer.x} y={outer.y + 7} textAnchor="middle" dominantBaseline="central" fontSize={10} fill="#fff">{String(p.name ?? '')}</text>
    </g>
  );
}

function PieView({ config, data, size }: { config: PieChartConfig; data: ChartRecord[]; size: ChartSize }) {
  // The slices as records of their own: a column may be called "fill" or "name" too, and a
  // colour carried by each record spares the chart a child element per slice.
  const slices = useMemo(() => pieSlices(config, data), [config, data]);
  // Each slice gets at least its minimum angle only where all of them can.
  const minAngle = slices.length * minSliceAngle <= 360 ? minSliceAngle : 0;
  const angles = useMemo(() => sliceAngles(slices), [slices]);
  const entries = useMemo(() => pieEntries(slices, angles, minAngle), [slices, angles, minAngle]);
  const runs = entries.length < slices.length;
  // Where the pie is, as its sectors were last drawn: the pointer is matched against it.
  const centre = useRef<{ cx: number; cy: number; r: number } | null>(null);
  const shape = useMemo(() => {
    // The chart draws its sectors more than once while it settles: a run's paths are made once
    // for each place and size of the pie.
    const made = new Map<string, { fill: string; d: string }[]>();
    return (props: PieSectorShapeProps) => {
      const entry = props.payload as PieEntry | undefined;
      const cx = Number(props.cx), cy = Number(props.cy), r = Number(props.outerRadius);
      centre.current = { cx, cy, r };
      if (!entry || !isRun(entry) || !angles) return <Sector {...props} />;
      const key = `${entry.run.from},${entry.run.to},${cx},${cy},${r}`;
      let paths = made.get(key);
      if (!paths && made.size >= 4) made.clear(); // sizes left behind by resizes
      if (!paths) made.set(key, (paths = wedgePaths(slices, angles, entry.run.from, entry.run.to, cx, cy, r)));
      return (
        <g className="dash-slice-run">
          {paths.map((p) => <path key={p.fill} d={p.d} fill={p.fill} stroke={props.stroke} strokeWidth={props.strokeWidth} />)}
        </g>
      );
    };
  }, [slices, angles]);
  const chart = (
    <PieChart width={size.width} height={size.height}>
      {!runs && <Tooltip contentStyle={tooltipStyle} isAnimationActive={false} />}
      <Pie data={entries} dataKey="value" nameKey="name" outerRadius="96%" minAngle={minAngle}
        label={sliceLabel} labelLine={false} isAnimationActive={false} stroke="var(--bg-pane)" shape={runs ? shape : undefined} />
    </PieChart>
  );
  if (!runs || !angles) return chart;
  return <PiePointer slices={slices} angles={angles} centre={centre} size={size}>{chart}</PiePointer>;
}

// The tooltip of a pie drawn with runs of narrow slices: the slice under the pointer, found
// from the layout, since a run is one sector to the chart.
function PiePointer({ slices, angles, centre, size, children }: {
  slices: PieSlice[]; angles: Float64Array; centre: React.RefObject<{ cx: number; cy: number; r: number } | null>; size: ChartSize;
  children: React.ReactNode;
}) {
  const [hover, setHover] = useState<{ i: number; x: number; y: number } | null>(null);
  const move = (e: React.MouseEvent<HTMLDivElement>) => {
    const svg = e.currentTarget.querySelector('svg');
    const c = centre.current;
    if (!svg || !c) return;
    const box = svg.getBoundingClientRect();
    // The drawing may be scaled while its widget is resized.
    const x = ((e.clientX - box.left) * size.width) / Math.max(1, box.width), y = ((e.clientY - box.top) * size.height) / Math.max(1, box.height);
    const i = Math.hypot(x - c.cx, y - c.cy) <= c.r ? sliceAt(angles, pointAngle(x, y, c.cx, c.cy)) : -1;
    setHover((h) => (i < 0 ? null : h && h.i === i && h.x === x && h.y === y ? h : { i, x, y }));
  };
  const s = hover ? slices[hover.i] : undefined;
  return (
    <div className="dash-pie" style={{ position: 'relative', width: size.width, height: size.height }} onMouseMove={move} onMouseLeave={() => setHover(null)}>
      {children}
      {hover && s && (
        <div className="dash-pie-tooltip" style={{
          position: 'absolute', left: hover.x, top: hover.y, pointerEvents: 'none', zIndex: 1,
          transform: `translate(${hover.x > size.width / 2 ? 'calc(-100% - 10px)' : '10px'}, ${hover.y > size.height / 2 ? 'calc(-100% - 10px)' : '10px'})`,
        }}>
          <DefaultTooltipContent contentStyle={tooltipStyle} payload={[{ name: String(s.name), value: s.value, color: s.fill, fill: s.fill, graphicalItemId: 'pie' }]} />
        </div>
      )}
    </div>
  );
}

export function pieSlices(config: PieChartConfig, data: ChartRecord[]): PieSlice[] {
  return data.map((r, i) => ({ name: r[config.nameKey] ?? '', value: r[config.dataKey] ?? '', fill: sliceColor(config.startColorIndex, i) }));
}
