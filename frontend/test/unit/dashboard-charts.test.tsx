// The charts of long results: narrow pie slices drawn in runs and dense bars drawn as one path
// a series must show what the chart's own sectors and bars would, and the pointer must find
// the row under it.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { Bar, ComposedChart, XAxis, YAxis } from 'recharts';
import { afterEach, describe, expect, it } from 'vitest';
import { WidgetView } from '../../src/dashboard/charts';
import {
  barBase, barStairs, denseBarRects, isRun, pieEntries, pointAngle, reducedRows, rowAt, sliceAngles, sliceAt, wedgePaths,
  type BarRect, type PieSlice,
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
    const b = scale(barBase([0, 100]));
    const mine = denseBarRects(data, ['a', 'b'], plot, horizontal, scale, barBase([0, 100])).flat()
      .map((r) => (horizontal ? [r.at, Math.min(r.end, b), r.size, Math.abs(r.end - b)] : [Math.min(r.end, b), r.at, Math.abs(r.end - b), r.size]));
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
    // At most a staircase a pixel column: fewer pieces than bars.
    const pieces = (dense[0].getAttribute('d')!.match(/M/g) ?? []).length;
    expect(pieces).toBeGreaterThan(100);
    expect(pieces).toBeLessThanOrEqual(232);
    expect(dense[0].getAttribute('fill')).toBe('#2563EB');
    expect(legend(el)).toEqual(sparse);
    expect(sparse).toHaveLength(2);
  });
});

// How much of each pixel (of `pixel` × `pixel`) a set of polygons covers, by clipping each
// polygon to each pixel: what an anti-aliased renderer paints.
function coverage(polygons: [number, number][][], pixel: number): Map<string, number> {
  const out = new Map<string, number>();
  const clip = (poly: [number, number][], inside: (p: [number, number]) => boolean, cut: (a: [number, number], b: [number, number]) => [number, number]) => {
    const res: [number, number][] = [];
    for (let i = 0; i < poly.length; i++) {
      const a = poly[i], b = poly[(i + 1) % poly.length];
      if (inside(b)) { if (!inside(a)) res.push(cut(a, b)); res.push(b); } else if (inside(a)) res.push(cut(a, b));
    }
    return res;
  };
  const atX = (x: number) => (a: [number, number], b: [number, number]): [number, number] => [x, a[1] + ((b[1] - a[1]) * (x - a[0])) / (b[0] - a[0])];
  const atY = (y: number) => (a: [number, number], b: [number, number]): [number, number] => [a[0] + ((b[0] - a[0]) * (y - a[1])) / (b[1] - a[1]), y];
  for (const poly of polygons) {
    const xs = poly.map((p) => p[0]), ys = poly.map((p) => p[1]);
    for (let cx = Math.floor(Math.min(...xs) / pixel); cx * pixel < Math.max(...xs); cx++) {
      for (let cy = Math.floor(Math.min(...ys) / pixel); cy * pixel < Math.max(...ys); cy++) {
        const x0 = cx * pixel, x1 = x0 + pixel, y0 = cy * pixel, y1 = y0 + pixel;
        let p = clip(poly, (q) => q[0] >= x0, atX(x0));
        p = clip(p, (q) => q[0] <= x1, atX(x1));
        p = clip(p, (q) => q[1] >= y0, atY(y0));
        p = clip(p, (q) => q[1] <= y1, atY(y1));
        let area = 0;
        for (let i = 0; i < p.length; i++) area += p[i][0] * p[(i + 1) % p.length][1] - p[(i + 1) % p.length][0] * p[i][1];
        const key = `${cx},${cy}`;
        if (Math.abs(area) > 0) out.set(key, (out.get(key) ?? 0) + Math.abs(area) / 2 / (pixel * pixel));
      }
    }
  }
  return out;
}

// The polygons of a path of M, H, V and Z commands.
function polygons(d: string): [number, number][][] {
  const out: [number, number][][] = [];
  let cur: [number, number][] = [];
  for (const [, cmd, args] of d.matchAll(/([MHVZ])([^MHVZ]*)/g)) {
    const n = args.split(',').map(Number);
    const last = cur[cur.length - 1];
    if (cmd === 'M') cur = [[n[0], n[1]]];
    else if (cmd === 'H') cur.push([n[0], last[1]]);
    else if (cmd === 'V') cur.push([last[0], n[0]]);
    else out.push(cur);
  }
  return out;
}

describe('dense bars drawn as staircases', () => {
  const random = (seed: number) => () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
  it.each<[string, number, number, number, boolean]>([
    // [case, bars, pixel, base, horizontal]
    ['rising bars, many a pixel', 300, 1, 180.5, true],
    ['bars either side of a base inside a pixel', 257, 1, 100.37, true],
    ['two device pixels a point', 120, 0.5, 90.25, true],
    ['vertical layout', 200, 1, 60.6, false],
  ])('cover every pixel as the bars do: %s', (name, count, pixel, base, horizontal) => {
    const next = random(count);
    // Bars of a category band narrower than a pixel, straddling pixel edges.
    const band = 0.37 * pixel, size = band * 0.9;
    const rects: BarRect[] = Array.from({ length: count }, (_, i) => ({
      at: 10.2 + i * band, size,
      end: name.startsWith('rising') ? base - i * 0.5 : base + (next() - 0.5) * 160,
    }));
    const own = rects.map((r): [number, number][] => {
      const lo = Math.min(r.end, base), hi = Math.max(r.end, base);
      return horizontal ? [[r.at, lo], [r.at + r.size, lo], [r.at + r.size, hi], [r.at, hi]] : [[lo, r.at], [hi, r.at], [hi, r.at + r.size], [lo, r.at + r.size]];
    });
    const d = barStairs(rects, base, horizontal, pixel);
    const stairs = polygons(d);
    // Far fewer pieces than bars: one a pixel column and side of the base.
    expect(stairs.length).toBeLessThanOrEqual(2 * Math.ceil((count * band) / pixel) + 2);
    expect(stairs.length).toBeLessThan(count);
    const want = coverage(own, pixel), got = coverage(stairs, pixel);
    for (const key of new Set([...want.keys(), ...got.keys()])) {
      // The path's coordinates are rounded to hundredths of a pixel.
      expect(Math.abs((got.get(key) ?? 0) - (want.get(key) ?? 0)), key).toBeLessThan(0.02 / pixel);
    }
  });
});

describe('lines and areas over more rows than pixels', () => {
  const drawn = (v: number | string | undefined) => (v === undefined ? Number.NaN : Number(v));
  it.each<[string, (number | string)[], number]>([
    // [case, values of one series, pixel columns]
    ['rising', Array.from({ length: 1000 }, (_, i) => i), 10],
    ['zigzag with spikes inside columns', Array.from({ length: 997 }, (_, i) => ((i * 7919) % 101) - (i === 500 ? 900 : 0)), 13],
    ['gaps of texts, with empty texts drawn as 0', Array.from({ length: 600 }, (_, i) => (i % 97 < 5 ? 'n/a' : i % 89 === 0 ? '' : 50 + (i % 13))), 7],
    ['fewer rows than columns keep every row', [3, 1, 2], 10],
  ])('keep each column\'s ends, extremes and gap edges: %s', (_, values, columns) => {
    const data = values.map((v, i) => ({ v, w: (i * 31) % 17 }));
    const kept = reducedRows(data, ['v', 'w'], columns);
    const n = data.length;
    expect(kept).toEqual([...kept].sort((a, b) => a - b));
    const keptSet = new Set(kept);
    const columnOf = (i: number) => Math.min(columns - 1, Math.floor((i * columns) / (n - 1)));
    for (const key of ['v', 'w'] as const) {
      for (let c = 0; c < columns; c++) {
        const rows = data.map((_, i) => i).filter((i) => columnOf(i) === c);
        if (rows.length === 0) continue;
        expect(keptSet.has(rows[0]) && keptSet.has(rows[rows.length - 1])).toBe(true);
        const vals = (list: number[]) => list.map((i) => drawn(data[i][key])).filter((x) => !Number.isNaN(x));
        const all = vals(rows), mine = vals(rows.filter((i) => keptSet.has(i)));
        expect([Math.min(...mine), Math.max(...mine)]).toEqual([Math.min(...all), Math.max(...all)]);
      }
      // Every place where the line breaks or resumes is drawn.
      for (let i = 1; i < n; i++) {
        if (Number.isNaN(drawn(data[i][key])) !== Number.isNaN(drawn(data[i - 1][key]))) expect(keptSet.has(i) && keptSet.has(i - 1)).toBe(true);
      }
    }
    if (n > 4 * columns * 3) expect(kept.length).toBeLessThan(n / 3);
  });

  it('finds the nearest row along the axis, and none off it', () => {
    expect([0, 0.4, 50, 99.6, 100, -1, 100.5].map((x) => rowAt(x, 100, 11))).toEqual([0, 0, 5, 10, 10, -1, -1]);
  });

  it('shows the real row under the pointer, with its values, a cursor and a dot on each line', { timeout: 30000 }, () => {
    const n = 5000;
    const options: WidgetOptions = { type: 'composed', config: {
      axis: { x: { hidden: false }, y: { hidden: false } }, layout: 'horizontal', categoryDataKey: 'c',
      bars: [], lines: [{ dataKey: 'm', stroke: '#DC2626', type: 'monotone' }], areas: [{ dataKey: 'n', fill: '#16A34A', type: 'linear' }],
    } };
    const el = draw(<WidgetView wid="w" kind="PostgreSQL" size={{ width: 300, height: 200 }} options={options}
      result={result(Array.from({ length: n }, (_, i) => [`k${i}`, (i * 37) % 101, i % 30]), ['c', 'n', 'm'])} />);
    // Fewer points than rows are drawn.
    const line = el.querySelector('.recharts-line-curve')!.getAttribute('d')!;
    expect((line.match(/[LC]/g) ?? []).length).toBeLessThan(n / 2);
    // Every n-th category is marked on the axis, at its own place, as before: n from 56 pixels a label.
    const every = Math.ceil((n * 56) / 248);
    const ticks = [...el.querySelectorAll('.recharts-xAxis .recharts-cartesian-axis-tick-line')].map((t) => Number(t.getAttribute('x1')));
    expect(ticks).toHaveLength(Math.ceil(n / every));
    ticks.forEach((x, k) => expect(x).toBeCloseTo(56 + (232 * k * every) / (n - 1), 5));
    const svg = el.querySelector('svg.recharts-surface')!;
    const height = Number(svg.getAttribute('height'));
    svg.getBoundingClientRect = () => ({ left: 0, top: 0, width: 300, height, right: 300, bottom: height, x: 0, y: 0, toJSON: () => ({}) });
    const box = el.querySelector<HTMLElement>('.dash-dense')!;
    const at = (x: number, y = 60) => {
      act(() => box.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: x, clientY: y })));
      return el.querySelector('.dash-chart-tooltip')?.textContent ?? null;
    };
    // The plot runs from 56 (margin and value axis) over 232 pixels.
    const row = (x: number) => Math.round(((x - 56) / 232) * (n - 1));
    for (const x of [56, 100.3, 171, 288]) {
      const i = row(x);
      expect(at(x)).toBe(`k${i}n : ${(i * 37) % 101}m : ${i % 30}`);
      const cursor = el.querySelector('.dash-dense-cursor .recharts-tooltip-cursor')!.getAttribute('d')!;
      expect(Number(cursor.slice(1).split(',')[0])).toBeCloseTo(56 + (232 * i) / (n - 1), 5);
      expect(el.querySelectorAll('.dash-dense-cursor .recharts-active-dot circle')).toHaveLength(1);
    }
    expect(at(20)).toBeNull(); // over the value axis
  });
});
