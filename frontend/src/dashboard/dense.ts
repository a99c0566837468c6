// Charts of long results drawn cheaply without changing what they show. A pie of thousands of
// rows has slices far narrower than a pixel, and a bar series over more categories than its
// axis has pixels has bars narrower than one: drawing each as an element of its own costs
// seconds. Such slices and bars are drawn as a few paths of the same geometry and colours,
// and the pointer is matched to the row under it from the same layout.
import type { ChartRecord, ChartValue } from './model';

export interface PieSlice { name: ChartValue; value: ChartValue; fill: string }
// Consecutive narrow slices, drawn together; `from`..`to` (exclusive) index the slices.
export interface PieRun { name: ''; value: number; fill: 'none'; run: { from: number; to: number } }
export type PieEntry = PieSlice | PieRun;

// Degrees: a slice narrower than this is drawn within a run of its neighbours. It is far
// below the angle a slice needs for its texts, so no text is lost with it.
export const narrowSliceAngle = 1;

const chartNumber = (v: ChartValue): number => (typeof v === 'number' && !Number.isNaN(v) ? v : 0);

// Where each slice starts and ends, in degrees counter-clockwise from three o'clock, as the
// pie lays them out without a minimum angle: `angles[i]` to `angles[i + 1]`. Null when the
// values cannot be laid out that way (nothing to share, or a negative value, which the pie
// draws backwards).
export function sliceAngles(slices: readonly PieSlice[]): Float64Array | null {
  let sum = 0;
  for (const s of slices) {
    const v = chartNumber(s.value);
    if (v < 0) return null;
    sum += v;
  }
  if (!(sum > 0)) return null;
  const angles = new Float64Array(slices.length + 1);
  let before = 0;
  for (let i = 0; i < slices.length; i++) {
    before += chartNumber(slices[i].value);
    angles[i + 1] = (before / sum) * 360;
  }
  return angles;
}

// The entries the pie draws: wide slices as they are, every stretch of two or more narrow
// slices as one run of the same total. Only without a minimum angle, which would widen the
// narrow slices and move every other one.
export function pieEntries(slices: readonly PieSlice[], angles: Float64Array | null, minAngle: number): PieEntry[] {
  if (!angles || minAngle > 0) return [...slices];
  const out: PieEntry[] = [];
  let i = 0;
  while (i < slices.length) {
    let j = i;
    while (j < slices.length && angles[j + 1] - angles[j] < narrowSliceAngle) j++;
    if (j - i >= 2) {
      let value = 0;
      for (let k = i; k < j; k++) value += chartNumber(slices[k].value);
      out.push({ name: '', value, fill: 'none', run: { from: i, to: j } });
    } else {
      for (let k = i; k < j; k++) out.push(slices[k]);
    }
    if (j < slices.length) out.push(slices[j]);
    i = j + 1;
  }
  return out;
}

export const isRun = (e: PieEntry): e is PieRun => 'run' in e;

// The slice under a point at `angle` degrees (counter-clockwise from three o'clock), or -1.
export function sliceAt(angles: Float64Array, angle: number): number {
  const a = ((angle % 360) + 360) % 360;
  let lo = 0, hi = angles.length - 2;
  if (hi < 0) return -1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (angles[mid] <= a) lo = mid; else hi = mid - 1;
  }
  // A slice of no width is never under the pointer: the next one with width is.
  while (lo < angles.length - 1 && angles[lo + 1] - angles[lo] <= 0) lo++;
  return lo < angles.length - 1 ? lo : -1;
}

// The angle of a point seen from the pie's centre, in the pie's sense (y grows downwards).
export const pointAngle = (x: number, y: number, cx: number, cy: number) => (Math.atan2(cy - y, x - cx) * 180) / Math.PI;

const round = (v: number) => Math.round(v * 100) / 100;

// The slices `from`..`to` as one path per colour: wedges from the centre, with the geometry
// of the pie's own sectors.
export function wedgePaths(slices: readonly PieSlice[], angles: Float64Array, from: number, to: number,
  cx: number, cy: number, r: number): { fill: string; d: string }[] {
  const byFill = new Map<string, string[]>();
  const at = (deg: number) => `${round(cx + r * Math.cos((-deg * Math.PI) / 180))},${round(cy + r * Math.sin((-deg * Math.PI) / 180))}`;
  const centre = `M${round(cx)},${round(cy)}L`, arc = `A${round(r)},${round(r)},0,`;
  // Each slice ends where the next starts: every point on the rim is worked out once.
  let start = at(angles[from]);
  for (let i = from; i < to; i++) {
    const a0 = angles[i], a1 = angles[i + 1];
    const end = a1 === a0 ? start : at(a1);
    if (a1 > a0) {
      let parts = byFill.get(slices[i].fill);
      if (!parts) byFill.set(slices[i].fill, (parts = []));
      parts.push(`${centre}${start}${arc}${a1 - a0 > 180 ? 1 : 0},0,${end}Z`);
    }
    start = end;
  }
  return [...byFill].map(([fill, parts]) => ({ fill, d: parts.join('') }));
}

// ---- bars ----

export interface PlotArea { x: number; y: number; width: number; height: number }

// Whether the bars over `count` categories are narrower than a pixel: more categories than
// the category axis has pixels.
export const denseBars = (count: number, plot: PlotArea, horizontal: boolean) =>
  count > 0 && (horizontal ? plot.width : plot.height) / count < 1;

// The value the bars stand on: zero when the value axis shows it, else its nearer end.
export function barBase(domain: readonly unknown[] | undefined): number {
  const lo = Math.min(Number(domain?.[0]), Number(domain?.[1])), hi = Math.max(Number(domain?.[0]), Number(domain?.[1]));
  if (!Number.isFinite(lo) || !Number.isFinite(hi) || (lo <= 0 && hi >= 0)) return 0;
  return hi < 0 ? hi : lo;
}

// A bar: `at` to `at + size` along the category axis, from the base to `end` on the value axis
// (in pixels).
export interface BarRect { at: number; size: number; end: number }

// The bars of each series over dense categories, placed as the chart places bars whose widths
// do not fit their category: side by side, each 0.9 of its share of the category. A bar of no
// height is no bar.
export function denseBarRects(data: readonly ChartRecord[], dataKeys: readonly string[], plot: PlotArea, horizontal: boolean,
  valueAt: (v: number) => number, base: number): BarRect[][] {
  const n = data.length;
  const band = (horizontal ? plot.width : plot.height) / n;
  const size = (band / Math.max(1, dataKeys.length)) * 0.9;
  const offset = Math.round((band - dataKeys.length * size) / 2);
  const b = valueAt(base);
  return dataKeys.map((key, k) => {
    const out: BarRect[] = [];
    for (let i = 0; i < n; i++) {
      const v = data[i][key];
      if (typeof v !== 'number') continue;
      const end = valueAt(v);
      if (!Number.isFinite(end) || end === b) continue;
      out.push({ at: (horizontal ? plot.x : plot.y) + i * band + offset + k * size, size, end });
    }
    return out;
  });
}

// One series' bars as one path that covers every pixel as much as the bars do, with far fewer
// edges: the bars within a column of pixels (`pixel` wide) are stood side by side from the
// column's edge, shortest last, as a staircase, and bars ending within the same row of pixels
// become one step ending where it leaves that row covered as much as they did. The chart's
// bars over thousands of categories make a path the renderer takes a second over; the
// staircases draw the same picture at once.
export function barStairs(rects: readonly BarRect[], base: number, horizontal: boolean, pixel: number): string {
  const out: string[] = [];
  // The current column's steps, one for each side of the base and row of pixels the bars end
  // in: that row (signed by the side), the bars' total width there and their ends' moment. The
  // bars come in order along the axis, so the columns do too.
  let column = Number.NaN;
  const rows: number[] = [], widths: number[] = [], moments: number[] = [];
  const flush = () => {
    if (rows.length === 0) return;
    // By side, then distance from the base.
    const order = rows.map((_, i) => i).sort((p, q) => Math.sign(rows[p]) - Math.sign(rows[q]) || Math.abs(rows[p]) - Math.abs(rows[q]));
    const x0 = column * pixel;
    for (let i = 0; i < order.length;) {
      const side = Math.sign(rows[order[i]]);
      let j = i, total = 0;
      for (; j < order.length && Math.sign(rows[order[j]]) === side; j++) total += widths[order[j]];
      let d = horizontal ? `M${round(x0)},${round(base)}H${round(x0 + total)}` : `M${round(base)},${round(x0)}V${round(x0 + total)}`;
      let left = total;
      for (; i < j; i++) {
        const k = order[i];
        left -= widths[k];
        const end = moments[k] / widths[k];
        d += horizontal ? `V${round(end)}H${round(x0 + left)}` : `H${round(end)}V${round(x0 + left)}`;
      }
      out.push(`${d}Z`);
    }
    rows.length = widths.length = moments.length = 0;
  };
  for (const r of rects) {
    const first = Math.floor(r.at / pixel), last = Math.ceil((r.at + r.size) / pixel) - 1;
    // Rows are counted from the base outwards, from 1, on either side.
    const away = r.end > base ? 1 : -1;
    const row = away * (Math.abs(Math.floor(r.end / pixel) - Math.floor(base / pixel)) + 1);
    for (let c = first; c <= last; c++) {
      const w = Math.min(r.at + r.size, (c + 1) * pixel) - Math.max(r.at, c * pixel);
      if (!(w > 0)) continue;
      if (c !== column) {
        flush();
        column = c;
      }
      let g = rows.length - 1;
      while (g >= 0 && rows[g] !== row) g--;
      if (g < 0) {
        g = rows.length;
        rows.push(row);
        widths.push(0);
        moments.push(0);
      }
      widths[g] += w;
      moments[g] += w * r.end;
    }
  }
  flush();
  return out.join('');
}

// Each bar series over dense categories as one path.
export function denseBarPaths(data: readonly ChartRecord[], dataKeys: readonly string[], plot: PlotArea, horizontal: boolean,
  valueAt: (v: number) => number, base: number, pixel = 1): string[] {
  const b = valueAt(base);
  return denseBarRects(data, dataKeys, plot, horizontal, valueAt, base).map((rects) => barStairs(rects, b, horizontal, pixel));
}

// ---- lines and areas ----

// A value as the chart draws it: numbers and numeric texts as numbers, the empty text as 0;
// anything else (NaN) is a gap in the line.
const drawnValue = (v: ChartValue | undefined) => (v === undefined ? Number.NaN : Number(v));

// The rows worth drawing of a chart over more categories than its axis has pixel columns: in
// each column its first and last row and, for every series, the rows of its least and greatest
// value and the edges of every gap (with the rows beside them). A line or an area through these
// rows covers the pixels one through every row covers, with the same ends and gaps, and the value
// axis finds the same extremes. Row i lies in column ⌊i · columns / (n − 1)⌋, as the chart
// spreads n categories evenly from the axis's start to its end.
export function reducedRows(data: readonly ChartRecord[], keys: readonly string[], columns: number): number[] {
  const n = data.length;
  const cols = Math.max(1, Math.floor(columns));
  const keep = new Uint8Array(n);
  const k = keys.length;
  const lo = new Float64Array(k), hi = new Float64Array(k);
  const loAt = new Int32Array(k).fill(-1), hiAt = new Int32Array(k).fill(-1);
  const gap = new Uint8Array(k); // whether the row before was a gap, a series
  const span = Math.max(1, n - 1);
  let start = 0, column = 0;
  const close = (end: number) => {
    keep[start] = 1;
    keep[end - 1] = 1;
    for (let s = 0; s < k; s++) {
      if (loAt[s] >= 0) keep[loAt[s]] = 1;
      if (hiAt[s] >= 0) keep[hiAt[s]] = 1;
      loAt[s] = hiAt[s] = -1;
    }
  };
  for (let i = 0; i < n; i++) {
    const c = Math.min(cols - 1, Math.floor((i * cols) / span));
    if (c !== column) {
      close(i);
      start = i;
      column = c;
    }
    const row = data[i];
    for (let s = 0; s < k; s++) {
      const v = drawnValue(row[keys[s]]);
      const isGap = Number.isNaN(v);
      // A gap starts or ends here: both rows at its edge are kept.
      if (i > 0 && isGap !== (gap[s] === 1)) keep[i] = keep[i - 1] = 1;
      else if (i === 0 && isGap) keep[0] = 1;
      gap[s] = isGap ? 1 : 0;
      if (isGap) continue;
      if (loAt[s] < 0 || v < lo[s]) { lo[s] = v; loAt[s] = i; }
      if (hiAt[s] < 0 || v > hi[s]) { hi[s] = v; hiAt[s] = i; }
    }
  }
  if (n > 0) close(n);
  const out: number[] = [];
  for (let i = 0; i < n; i++) if (keep[i]) out.push(i);
  return out;
}

// The row under a point `at` pixels along a category axis of `length` pixels over `n` evenly
// spread categories: the nearest one, or -1 off the axis.
export function rowAt(at: number, length: number, n: number): number {
  if (n <= 0 || !(at >= 0) || at > length) return -1;
  if (n === 1) return 0;
  return Math.min(n - 1, Math.max(0, Math.round((at / Math.max(1e-9, length)) * (n - 1))));
}
