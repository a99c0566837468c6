// The chart of a "generateChart" result: bar, line or area charts over the dimension with a
// series per column, or a pie of the first series; drawn only while it is on screen.
import { useEffect, useRef, useState } from 'react';
import {
  Area, AreaChart, Bar, BarChart, CartesianGrid, Cell, Legend, Line, LineChart, Pie, PieChart, ResponsiveContainer, Tooltip, XAxis, YAxis,
} from 'recharts';
import type { ChartInput, ChartOutput } from './tools';

export const chartHeight = 288;

const palette = [
  '#3b6cf6', '#1f9d55', '#e5a000', '#d33b3b', '#8b5cf6', '#0ea5b7', '#ec4899', '#65a30d', '#f97316', '#64748b',
];
export const colour = (i: number) => palette[((i % palette.length) + palette.length) % palette.length];

const num = (v: unknown): number | null => {
  const x = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(x) ? x : null;
};

function useVisible<T extends Element>(): [React.RefObject<T | null>, boolean] {
  const ref = useRef<T>(null);
  const [visible, setVisible] = useState(false);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof IntersectionObserver === 'undefined') { setVisible(true); return; }
    const o = new IntersectionObserver((entries) => setVisible(entries.some((e) => e.isIntersecting)));
    o.observe(el);
    return () => o.disconnect();
  }, []);
  return [ref, visible];
}

export function ChartView({ input, output }: { input: ChartInput; output: ChartOutput }) {
  const [ref, visible] = useVisible<HTMLDivElement>();
  const { columns, rows } = output.queryResult;
  const at = (name: string) => columns.findIndex((c) => c.name === name);
  const d = at(input.dimension);
  const data = rows.map((r) => {
    const o: Record<string, unknown> = { __dimension: d >= 0 ? String(r[d] ?? '') : '' };
    for (const s of input.series) o[s] = num(r[at(s)]);
    return o;
  });
  const series = input.series.map((name, i) => ({ name, color: colour(output.series[i]?.colorIndex ?? i) }));
  const axis = <XAxis dataKey="__dimension" tick={{ fontSize: 11, fill: 'var(--text-muted)' }} stroke="var(--border-strong)" />;
  const yAxis = <YAxis tick={{ fontSize: 11, fill: 'var(--text-muted)' }} stroke="var(--border-strong)" width={48} />;
  const grid = <CartesianGrid strokeDasharray="3 3" stroke="var(--border)" />;
  const tip = <Tooltip cursor={{ fill: 'var(--bg-hover)', stroke: 'var(--border-strong)' }} contentStyle={{ background: 'var(--bg-pane)', border: '1px solid var(--border)', color: 'var(--text)' }} />;
  let chart: React.ReactElement;
  switch (input.chartType) {
    case 'line':
      chart = <LineChart data={data}>{grid}{axis}{yAxis}{tip}<Legend />{series.map((s) => <Line key={s.name} dataKey={s.name} stroke={s.color} dot={false} isAnimationActive={false} />)}</LineChart>;
      break;
    case 'area':
      chart = <AreaChart data={data}>{grid}{axis}{yAxis}{tip}<Legend />{series.map((s) => <Area key={s.name} dataKey={s.name} stroke={s.color} fill={s.color} fillOpacity={0.25} isAnimationActive={false} />)}</AreaChart>;
      break;
    case 'pie': {
      const first = input.series[0];
      const start = output.series[0]?.colorIndex ?? 0;
      chart = (
        <PieChart>
          {tip}<Legend />
          <Pie data={data} dataKey={first} nameKey="__dimension" minAngle={8} outerRadius="80%" isAnimationActive={false}>
            {data.map((_, i) => <Cell key={i} fill={colour(start + i)} />)}
          </Pie>
        </PieChart>
      );
      break;
    }
    default:
      chart = <BarChart data={data}>{grid}{axis}{yAxis}{tip}<Legend />{series.map((s) => <Bar key={s.name} dataKey={s.name} fill={s.color} isAnimationActive={false} />)}</BarChart>;
  }
  return (
    <div ref={ref} className="ai-chart" style={{ height: chartHeight }} data-testid="ai-chart">
      {visible && <ResponsiveContainer width="100%" height="100%">{chart}</ResponsiveContainer>}
    </div>
  );
}
