// How a widget draws a query result: a composed chart of areas, bars and lines over one
// category, a pie chart, or the read-only result grid.
import { memo, useMemo } from 'react';
import { Area, Bar, CartesianGrid, ComposedChart, Legend, Line, Pie, PieChart, Tooltip, XAxis, YAxis } from 'recharts';
import type { PieLabelRenderProps } from 'recharts';
import { ResultGrid } from '../grid/ResultGrid';
import type { SqlQueryResult } from '../runtime/rows';
import { chartRecords, distinctSeries, sliceColor, type ComposedChartConfig, type PieChartConfig, type WidgetOptions } from './model';

export interface ChartSize { width: number; height: number }

const categoryAxisSize = 22; // px: the height of a horizontal category axis
const valueAxisSize = 52; // px: the width of a vertical number axis
const minSliceAngle = 8; // degrees
const minTickWidth = 56; // px along a horizontal category axis per label
const minTickHeight = 18; // px along a vertical one
const strokeWidth = 1.5;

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
  return (
    <ComposedChart width={size.width} height={size.height} data={data} layout={config.layout} margin={{ top: 8, right: 12, bottom: 4, left: 4 }}>
      <CartesianGrid strokeDasharray="3 6" stroke="var(--border)" horizontal={horizontal} vertical={!horizontal} />
      {categoryAxis}
      {valueAxis}
      <Tooltip contentStyle={tooltipStyle} isAnimationActive={false} />
      {count > 1 && <Legend wrapperStyle={{ fontSize: 12 }} />}
      {areas.map((a, i) => <Area key={`a${i}`} dataKey={a.dataKey} type={a.type} fill={a.fill} stroke={a.fill} strokeWidth={strokeWidth} dot={false} activeDot={false} isAnimationActive={false} />)}
      {bars.map((b, i) => <Bar key={`b${i}`} dataKey={b.dataKey} barSize={b.barSize} fill={b.fill} radius={horizontal ? [4, 4, 0, 0] : [0, 4, 4, 0]} isAnimationActive={false} />)}
      {lines.map((l, i) => <Line key={`l${i}`} dataKey={l.dataKey} type={l.type} stroke={l.stroke} strokeWidth={strokeWidth} dot={false} isAnimationActive={false} />)}
    </ComposedChart>
  );
}

const radian = Math.PI / 180;

const labelledAngle = 14; // degrees: a narrower slice has no room for its texts

function sliceLabel(p: PieLabelRenderProps) {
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
  return (
    <PieChart width={size.width} height={size.height}>
      <Tooltip contentStyle={tooltipStyle} isAnimationActive={false} />
      <Pie data={slices} dataKey="value" nameKey="name" outerRadius="96%" minAngle={minAngle}
        label={sliceLabel} labelLine={false} isAnimationActive={false} stroke="var(--bg-pane)" />
    </PieChart>
  );
}

export function pieSlices(config: PieChartConfig, data: Record<string, number | string>[]) {
  return data.map((r, i) => ({ name: r[config.nameKey] ?? '', value: r[config.dataKey] ?? '', fill: sliceColor(config.startColorIndex, i) }));
}
