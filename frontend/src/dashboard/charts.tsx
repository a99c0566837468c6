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
  barBase, denseBarPaths, denseBars, isRun, pieEntries, pointAngle, sliceAngles, sliceAt, wedgePaths, type PieEntry, type PieSlice,
} from './dense';
import { chartRecords, distinctSeries, sliceColor, type BarItem, type ComposedChartConfig, type PieChartConfig, type WidgetOptions } from './model';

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
  const data = useMemo(() => chartRecords(result.columns, result.rows), [result]);
  if (options.type === 'composed') return <Composed config={options.config} data={data} size={size} />;
  if (options.type === 'pie') return <PieView config={options.config} data={data} size={size} />;
  return null;
}

const tooltipStyle = { background: 'var(--bg-pane)', border: '1px solid var(--border)', borderRadius: 6, fontSize: 12, color: 'var(--text)' };
const tick = { fontSize: 11, fill: 'var(--text-muted)' };

function Composed({ config, data, size }: { config: ComposedChartConfig; data: Record<string, number | string>[]; size: ChartSize }) {
  const areas = distinctSeries(config.areas);
  const bars = distinctSeries(config.bars);
  const lines = distinctSeries(config.lines);
  const horizontal = config.layout === 'horizontal';
  const category = config.categoryDataKey || undefined;
  const count = areas.length + bars.length + lines.length;
  // Every n-th category is labelled, n chosen from the room the axis has: measuring each label
  // to find out would cost more than the chart on long results.
  const room = horizontal ? size.width - valueAxisSize : size.height - categoryAxisSize;
  const every = Math.max(0, Math.ceil((data.length * (horizontal ? minTickWidth : minTickHeight)) / Math.max(1, room)) - 1);
  const categoryAxis = horizontal
    ? <XAxis key="x" dataKey={category} type="category" height={categoryAxisSize} hide={config.axis.x.hidden} tick={tick} stroke="var(--border-strong)" interval={every} />
    : <YAxis key="y" dataKey={category} type="category" width={valueAxisSize} hide={config.axis.y.hidden} tick={tick} stroke="var(--border-strong)" interval={every} />;
  const valueAxis = horizontal
    ? <YAxis key="y" type="number" width={valueAxisSize} hide={config.axis.y.hidden} tick={tick} stroke="var(--border-strong)" />
    : <XAxis key="x" type="number" height={categoryAxisSize} hide={config.axis.x.hidden} tick={tick} stroke="var(--border-strong)" />;
  // Bars narrower than a pixel are drawn as one path a series; a line without a stroke of
  // their own stands in for each in the tooltip and the legend, in the bar's colour.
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
  const dense = bars.length > 0 && denseBars(data.length, plotSize(chartSize, config), horizontal);
  const chart = (
    <ComposedChart width={chartSize.width} height={chartSize.height} data={data} layout={config.layout} margin={margin}>
      <CartesianGrid strokeDasharray="3 6" stroke="var(--border)" horizontal={horizontal} vertical={!horizontal}
        {...(horizontal ? { verticalCoordinatesGenerator: noGridLines } : { horizontalCoordinatesGenerator: noGridLines })} />
      {categoryAxis}
      {valueAxis}
      <Tooltip contentStyle={tooltipStyle} isAnimationActive={false} />
      {legendShown && legendEl && <Legend portal={legendEl} wrapperStyle={legendStyle} />}
      {areas.map((a, i) => <Area key={`a${i}`} dataKey={a.dataKey} type={a.type} fill={a.fill} stroke={a.fill} strokeWidth={strokeWidth} dot={false} activeDot={false} isAnimationActive={false} />)}
      {dense && <DenseBars data={data} bars={bars} horizontal={horizontal} />}
      {dense && bars.map((b, i) => <Line key={`b${i}`} dataKey={b.dataKey} stroke={b.fill} strokeOpacity={0} legendType="rect" dot={false} activeDot={false} isAnimationActive={false} />)}
      {!dense && bars.map((b, i) => <Bar key={`b${i}`} dataKey={b.dataKey} barSize={b.barSize} fill={b.fill} radius={horizontal ? [4, 4, 0, 0] : [0, 4, 4, 0]} isAnimationActive={false} />)}
      {lines.map((l, i) => <Line key={`l${i}`} dataKey={l.dataKey} type={l.type} stroke={l.stroke} strokeWidth={strokeWidth} dot={false} isAnimationActive={false} />)}
    </ComposedChart>
  );
  if (!legendShown) return chart;
  return (
    <div className="dash-composed" style={{ width: size.width, height: size.height }}>
      {chart}
      <div className="dash-legend" ref={setLegendEl} style={{ paddingLeft: margin.left, paddingRight: margin.right }} />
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

function DenseBars({ data, bars, horizontal }: { data: Record<string, number | string>[]; bars: BarItem[]; horizontal: boolean }) {
  const plot = usePlotArea();
  const yScale = useYAxisScale(), xScale = useXAxisScale();
  const yDomain = useYAxisDomain(), xDomain = useXAxisDomain();
  const scale = horizontal ? yScale : xScale;
  const paths = useMemo(() => (plot && scale
    ? denseBarPaths(data, bars.map((b) => b.dataKey), plot, horizontal, (v) => Number(scale(v)), barBase(horizontal ? yDomain : xDomain))
    : []), [data, bars, plot, scale, horizontal, yDomain, xDomain]);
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

function PieView({ config, data, size }: { config: PieChartConfig; data: Record<string, number | string>[]; size: ChartSize }) {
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
  const shape = useMemo(() => (props: PieSectorShapeProps) => {
    const entry = props.payload as PieEntry | undefined;
    centre.current = { cx: Number(props.cx), cy: Number(props.cy), r: Number(props.outerRadius) };
    if (!entry || !isRun(entry) || !angles) return <Sector {...props} />;
    return (
      <g className="dash-slice-run">
        {wedgePaths(slices, angles, entry.run.from, entry.run.to, Number(props.cx), Number(props.cy), Number(props.outerRadius)).map((p) => (
          <path key={p.fill} d={p.d} fill={p.fill} stroke={props.stroke} strokeWidth={props.strokeWidth} />
        ))}
      </g>
    );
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

export function pieSlices(config: PieChartConfig, data: Record<string, number | string>[]): PieSlice[] {
  return data.map((r, i) => ({ name: r[config.nameKey] ?? '', value: r[config.dataKey] ?? '', fill: sliceColor(config.startColorIndex, i) }));
}
