// A composed chart with more categories than its axis has pixels: the rows that decide its
// pixels, the labels its axis has room for, its bars as one path a series, and its own tooltip.
import { useLayoutEffect, useMemo, useRef, useState } from 'react';
import {
  DefaultTooltipContent, DefaultZIndexes, ZIndexLayer, usePlotArea, useXAxisDomain, useXAxisScale, useYAxisDomain, useYAxisScale,
} from 'recharts';
import { barBase, denseBarPaths, reducedRows, rowAt, type PlotArea } from './dense';
import type { BarItem, ChartRecord } from './model';
import { tick, tooltipStyle, type ChartSize } from './chartStyle';

export const tickGap = 8; // px between two labels of a horizontal category axis
const labelSample = 200; // labels measured at most, spread evenly over the categories
let measuring: CanvasRenderingContext2D | null | undefined;

// The width of the widest of a sample of category labels, in the axis's font; without a canvas to
// measure with, a width from the number of characters.
export function widestLabel(data: readonly ChartRecord[], category: string | undefined): number {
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
export const pixelRatio = () => Math.max(1, Math.ceil(globalThis.devicePixelRatio || 1));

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
export function reducedData(data: ChartRecord[], keys: readonly string[], columns: number, category: string | undefined, every: number): Reduced {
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
export interface Frame { plot: PlotArea; value: (v: number) => number }

export function FrameOf({ frame, horizontal }: { frame: React.RefObject<Frame | null>; horizontal: boolean }) {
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
export function DensePointer({ data, category, series, horizontal, frame, size, chartSize, children }: {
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

export function DenseBars({ data, bars, horizontal }: { data: ChartRecord[]; bars: BarItem[]; horizontal: boolean }) {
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
