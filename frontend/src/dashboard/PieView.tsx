// A widget's pie chart: a slice a row, runs of narrow slices drawn as one sector with a tooltip
// of their own.
import { useMemo, useRef, useState } from 'react';
import { DefaultTooltipContent, Pie, PieChart, Sector, Tooltip } from 'recharts';
import type { PieLabelRenderProps, PieSectorShapeProps } from 'recharts';
import { isRun, pieEntries, pointAngle, sliceAngles, sliceAt, wedgePaths, type PieEntry, type PieSlice } from './dense';
import { sliceColor, type ChartRecord, type PieChartConfig } from './model';
import { tooltipStyle, type ChartSize } from './chartStyle';

const minSliceAngle = 8; // degrees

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

export function PieView({ config, data, size }: { config: PieChartConfig; data: ChartRecord[]; size: ChartSize }) {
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
