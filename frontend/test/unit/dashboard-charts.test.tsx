// The charts of long results: narrow pie slices drawn in runs and dense bars drawn as one path
// a series must show what the chart's own sectors and bars would, and the pointer must find
// the row under it.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { Bar, ComposedChart, XAxis, YAxis } from 'recharts';
import { afterEach, describe, expect, it } from 'vitest';
import { WidgetView } from '../../src/dashboard/charts';
import {
  barBase, denseBarPaths, isRun, pieEntries, pointAngle, sliceAngles, sliceAt, wedgePaths, type PieSlice,
} from '../../src/dashboard/dense';
import type { WidgetOptions } from '../../src/dashboard/model';
import type { Value } from '../../src/runtime/binary';
import { ResultRows } from '../../src/runtime/rows';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const slices = (values: (number | string)[]): PieSlice[] => values.map((value, i) => ({ name: `r${i}`, value, fill: `#${i % 17}` }));

describe('pie slices drawn in runs', () => {
  it.each<[string, (number | string)[], number, string]>([
    // [case, values, minimum angle, the entries as S(lice) or R(un)]
    ['few wide slices stay as they are', [1, 2, 3], 0, 'SSS'],
    ['a minimum angle keeps every slice', [1000, 1, 1, 1], 8, 'SSSS'],
    ['a lone narrow slice stays a slice', [1000, 1, 1000], 0, 'SSS'],
    ['narrow neighbours become one run between wide slices', [1000, 1, 1, 1, 1000, 1, 1], 0, 'SRSR'],
    ['empty and zero values go with their neighbours', [1000, '', 0, 1, 1000], 0, 'SRS'],
    ['a negative value draws backwards: nothing is merged', [1000, 1, 1, -1], 0, 'SSSS'],
  ])('%s', (_, values, minAngle, shape) => {
    const s = slices(values);
    const entries = pieEntries(s, sliceAngles(s), minAngle);
    expect(entries.map((e) => (isRun(e) ? 'R' : 'S')).join('')).toBe(shape);
    // Runs cover their slices exactly, in order, with their total.
    let next = 0;
    for (const e of entries) {
      if (isRun(e)) {
        expect(e.run.from).toBe(next);
        expect(e.value).toBe(s.slice(e.run.from, e.run.to).reduce((a, x) => a + (typeof x.value === 'number' ? x.value : 0), 0));
        next = e.run.to;
      } else {
        expect(s.indexOf(e)).toBe(next++);
      }
    }
    expect(next).toBe(s.length);
  });

  it('finds the slice under a point, past slices of no width, in the pie\'s sense of angles', () => {
    const s = slices([1, 0, 1, 2]); // 0-90, (none), 90-180, 180-360
    const angles = sliceAngles(s)!;
    expect([...angles]).toEqual([0, 90, 90, 180, 360]);
    expect([0, 45, 90, 135, 180, 359.9, 360, -10].map((a) => sliceAt(angles, a))).toEqual([0, 0, 2, 2, 3, 3, 0, 3]);
    // y grows downwards: a point above the centre is at 90 degrees, below it at -90.
    expect(pointAngle(10, 0, 10, 10)).toBeCloseTo(90);
    expect(pointAngle(10, 20, 10, 10)).toBeCloseTo(-90);
    expect(sliceAngles(slices(['', 0]))).toBeNull();
  });

  it('draws a run as one path per colour with a wedge for each slice that has width', () => {
    const s = slices(Array.from({ length: 40 }, (_, i) => (i === 5 ? 0 : 1)));
    const paths = wedgePaths(s, sliceAngles(s)!, 0, 40, 50, 50, 40);
    expect(paths.map((p) => p.fill).sort()).toEqual([...new Set(s.map((x) => x.fill))].sort());
    expect(paths.reduce((n, p) => n + (p.d.match(/M/g) ?? []).length, 0)).toBe(39);
    // The first wedge starts at three o'clock and turns counter-clockwise (upwards on screen).
    const first = paths.find((p) => p.fill === '#0')!.d;
    expect(first.startsWith('M50,50L90,50A40,40,0,0,0,')).toBe(true);
    expect(Number(first.split(',')[8].replace(/Z.*/, ''))).toBeLessThan(50);
  });
});

let root: Root | null = null;
let host: HTMLDivElement | null = null;
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
  host = null;
});
function draw(node: React.ReactNode) {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  act(() => root!.render(node));
  return host;
}

const result = (values: Value[][], names: string[]) => ({
  columns: names.map((name) => ({ name, datatype: '' })), rows: ResultRows.fromValues(values),
} as unknown as Parameters<typeof WidgetView>[0]['result']);

describe('a pie of many rows', () => {
  it('draws few elements, labels no narrow slice and shows the row under the pointer', { timeout: 30000 }, () => {
    const n = 720;
    const el = draw(<WidgetView wid="w" kind="PostgreSQL" size={{ width: 300, height: 300 }}
      options={{ type: 'pie', config: { nameKey: 'name', dataKey: 'n', startColorIndex: 0 } }}
      result={result(Array.from({ length: n }, (_, i) => [`row ${i}`, 1]), ['name', 'n'])} />);
    expect(el.querySelectorAll('path').length).toBeLessThanOrEqual(17);
    expect([...el.querySelectorAll('text')].map((t) => t.textContent).filter(Boolean)).toEqual([]);
    const svg = el.querySelector('svg')!;
    svg.getBoundingClientRect = () => ({ left: 0, top: 0, width: 300, height: 300, right: 300, bottom: 300, x: 0, y: 0, toJSON: () => ({}) });
    // Just above three o'clock: the first row; just below it: the last.
    const pie = el.querySelector<HTMLElement>('.dash-pie')!;
    const cx = 150, cy = 150;
    const at = (deg: number) => {
      act(() => pie.dispatchEvent(new MouseEvent('mousemove', {
        bubbles: true, clientX: cx + 100 * Math.cos((-deg * Math.PI) / 180), clientY: cy + 100 * Math.sin((-deg * Math.PI) / 180),
      })));
      return el.querySelector('.dash-pie-tooltip')?.textContent;
    };
    expect(at(0.2)).toBe('row 0 : 1');
    expect(at(-0.2)).toBe(`row ${n - 1} : 1`);
    expect(at(90.3)).toBe('row 180 : 1');
    act(() => pie.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: 299, clientY: 299 })));
    expect(el.querySelector('.dash-pie-tooltip')).toBeNull();
  });

  it('keeps the chart\'s own sectors and labels while slices are wide', () => {
    const el = draw(<WidgetView wid="w" kind="PostgreSQL" size={{ width: 300, height: 300 }}
      options={{ type: 'pie', config: { nameKey: 'name', dataKey: 'n', startColorIndex: 0 } }}
      result={result([['a', 1], ['b', 3]], ['name', 'n'])} />);
    expect(el.querySelectorAll('.recharts-pie-sector').length).toBe(2);
    expect(el.querySelector('.dash-pie')).toBeNull();
    expect([...el.querySelectorAll('text')].map((t) => t.textContent)).toEqual(expect.arrayContaining(['25%', '75%', 'a', 'b', '1', '3']));
  });
});

// The rectangles of a path of "M x,y h w v h h -w Z" pieces, or of the chart's own bars.
const rects = (d: string) => [...d.matchAll(/M\s*([-\d.]+),([-\d.]+)\s*h\s*([-\d.]+)\s*v\s*([-\d.]+)/g)].map((m) => m.slice(1, 5).map(Number));

describe('dense bars', () => {
  // Drawing a chart in this test environment is slow on a busy machine: these are no timings.
  it.each(['horizontal', 'vertical'] as const)('are where the chart puts its own bars (%s)', { timeout: 30000 }, (layout) => {
    const horizontal = layout === 'horizontal';
    const n = 250;
    const data = Array.from({ length: n }, (_, i) => ({ c: `k${i}`, a: (i * 37) % 101, b: 50 - (i % 7) }));
    const plot = { x: 56, y: 8, width: 150, height: 200 };
    expect((horizontal ? plot.width : plot.height) / n).toBeLessThan(1); // narrower than a pixel
    // The chart's own bars, drawn element by element, on the same plot.
    const el = draw(<ComposedChart width={218} height={234} data={data} layout={layout} margin={{ top: 8, right: 12, bottom: 4, left: 4 }}>
      {horizontal ? <XAxis dataKey="c" type="category" height={22} /> : <XAxis type="number" height={22} />}
      {horizontal ? <YAxis type="number" width={52} /> : <YAxis dataKey="c" type="category" width={52} />}
      <Bar dataKey="a" barSize={2} isAnimationActive={false} /><Bar dataKey="b" barSize={2} isAnimationActive={false} />
    </ComposedChart>);
    const own = [...el.querySelectorAll('.recharts-bar-rectangle path')].flatMap((p) => rects(p.getAttribute('d')!));
    // Bars of rows of 0 have no height and are not drawn.
    expect(own.length).toBe(2 * n - 3);
    // The value axis as the chart drew it: zero at the bars' foot, 100 at the end of the longest.
    const foot = horizontal ? Math.max(...own.map(([, y, , h]) => y + h)) : Math.min(...own.map(([x]) => x));
    const end = horizontal ? Math.min(...own.map(([, y]) => y)) : Math.max(...own.map(([x, , w]) => x + w));
    const scale = (v: number) => foot + (v / 100) * (end - foot);
    const mine = denseBarPaths(data, ['a', 'b'], plot, horizontal, scale, barBase([0, 100])).flatMap(rects);
    // Along the category axis, in order.
    const along = horizontal ? 0 : 1;
    const ownSorted = [...own].sort((p, q) => p[along] - q[along]);
    const mineSorted = [...mine].sort((p, q) => p[along] - q[along]);
    expect(mineSorted.length).toBe(ownSorted.length);
    for (let i = 0; i < own.length; i++) for (let k = 0; k < 4; k++) expect(mineSorted[i][k]).toBeCloseTo(ownSorted[i][k], 1);
  });

  it.each<[[number, number], number]>([[[0, 120], 0], [[-5, 10], 0], [[10, 40], 10], [[-40, -10], -10]])('stand on the axis at %j: %d', (domain, base) => {
    expect(barBase(domain)).toBe(base);
  });

  it('draw a dense bar series as one path and keep it in the tooltip\'s and legend\'s series', { timeout: 30000 }, () => {
    const options: WidgetOptions = { type: 'composed', config: {
      axis: { x: { hidden: false }, y: { hidden: false } }, layout: 'horizontal', categoryDataKey: 'c',
      bars: [{ dataKey: 'n', barSize: 2, fill: '#2563EB' }], lines: [{ dataKey: 'm', stroke: '#DC2626', type: 'linear' }], areas: [],
    } };
    const legend = (el: HTMLElement) => [...el.querySelectorAll('.recharts-legend-item')].map((i) => `${i.textContent} ${i.querySelector('path')?.getAttribute('fill')}`);
    const sparse = legend(draw(<WidgetView wid="w" kind="PostgreSQL" size={{ width: 300, height: 200 }} options={options}
      result={result(Array.from({ length: 20 }, (_, i) => [`k${i}`, i % 50, i % 30]), ['c', 'n', 'm'])} />));
    act(() => root?.unmount());
    const el = draw(<WidgetView wid="w" kind="PostgreSQL" size={{ width: 300, height: 200 }} options={options}
      result={result(Array.from({ length: 400 }, (_, i) => [`k${i}`, 1 + (i % 50), i % 30]), ['c', 'n', 'm'])} />);
    expect(el.querySelectorAll('.recharts-bar-rectangle').length).toBe(0);
    const dense = el.querySelectorAll('.dash-dense-bars path');
    expect(dense.length).toBe(1);
    expect(rects(dense[0].getAttribute('d')!).length).toBe(400);
    expect(dense[0].getAttribute('fill')).toBe('#2563EB');
    expect(legend(el)).toEqual(sparse);
    expect(sparse).toHaveLength(2);
  });
});
