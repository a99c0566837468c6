// How a widget draws a query result: a composed chart of areas, bars and lines over one
// category, a pie chart, or the read-only result grid.
import { memo, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { Area, Bar, CartesianGrid, ComposedChart, Legend, Line, Tooltip, XAxis, YAxis } from 'recharts';
import { ResultGrid } from '../grid/ResultGrid';
import type { SqlQueryResult } from '../runtime/rows';
import { denseBars } from './dense';
import { chartColumns, chartRecords, distinctSeries, type ChartRecord, type ComposedChartConfig, type WidgetOptions } from './model';
import { tick, tooltipStyle, type ChartSize } from './chartStyle';
import { DenseBars, DensePointer, FrameOf, pixelRatio, reducedData, tickGap, widestLabel, type Frame } from './DenseChart';
import { PieView } from './PieView';

export type { ChartSize } from './chartStyle';

const categoryAxisSize = 22; // px: the height of a horizontal category axis
const valueAxisSize = 52; // px: the width of a vertical number axis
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

