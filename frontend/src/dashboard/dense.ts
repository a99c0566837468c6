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
  for (let i = from; i < to; i++) {
    const a0 = angles[i], a1 = angles[i + 1];
    if (!(a1 > a0)) continue;
    let parts = byFill.get(slices[i].fill);
    if (!parts) byFill.set(slices[i].fill, (parts = []));
    parts.push(`M${round(cx)},${round(cy)}L${at(a0)}A${round(r)},${round(r)},0,${a1 - a0 > 180 ? 1 : 0},0,${at(a1)}Z`);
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

// Each bar series over dense categories as one path, placed as the chart places bars whose
// widths do not fit their category: side by side, each 0.9 of its share of the category.
export function denseBarPaths(data: readonly ChartRecord[], dataKeys: readonly string[], plot: PlotArea, horizontal: boolean,
  valueAt: (v: number) => number, base: number): string[] {
  const n = data.length;
  const band = (horizontal ? plot.width : plot.height) / n;
  const size = (band / Math.max(1, dataKeys.length)) * 0.9;
  const offset = Math.round((band - dataKeys.length * size) / 2);
  const b = valueAt(base);
  return dataKeys.map((key, k) => {
    const parts: string[] = [];
    for (let i = 0; i < n; i++) {
      const v = data[i][key];
      if (typeof v !== 'number') continue;
      const at = valueAt(v);
      // A bar of no height is not drawn.
      if (!Number.isFinite(at) || at === b) continue;
      const c = (horizontal ? plot.x : plot.y) + i * band + offset + k * size;
      const lo = round(Math.min(at, b)), len = round(Math.abs(at - b));
      parts.push(horizontal ? `M${round(c)},${lo}h${round(size) || 0.01}v${len}h${-(round(size) || 0.01)}Z`
        : `M${lo},${round(c)}h${len}v${round(size) || 0.01}h${-len}Z`);
    }
    return parts.join('');
  });
}
