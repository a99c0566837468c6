// How a cell's value is shown: its text and its colour class. Pure functions of the value, the
// column and the display settings of the page (number format, bytes format, transform rules).
import type { Value } from '../runtime/binary';
import type { BytesFormat } from '../runtime/settings';
import type { TransformRule, TransformType } from '../runtime/storage';
import { hex } from '../dialect';

export type Tone = 'text' | 'muted' | 'number' | 'boolean' | 'identifier' | 'code';
export interface Shown { text: string; tone: Tone; mono: boolean }

export const maxShownChars = 128; // longer texts are cut before they are measured or drawn
const maxShownBytes = 32;

// Column types whose texts are drawn in the monospaced font.
const monoTypes = new Set(['date', 'time', 'timetz', 'time_ns', 'datetime', 'timestamp', 'timestamptz', 'year',
  'bit', 'inet', 'cidr', 'varint', 'ipaddress', 'bignum', 'numeric']);
const idTypes = new Set(['uuid', 'guid']);

const units = ['B', 'KB', 'MB', 'GB', 'TB'];

// A size in bytes: divided by 1000 while at least 1000; one decimal below 10 but for plain bytes.
export function bytesSize(n: number): string {
  let v = n;
  let u = 0;
  while (v >= 1000 && u < units.length - 1) { v /= 1000; u++; }
  const text = v < 10 && u > 0 ? (Math.floor(v * 10) / 10).toFixed(1) : String(Math.floor(v));
  return `${text} ${units[u]}`;
}

export function bytesText(b: Uint8Array, format: BytesFormat): string {
  if (format === 'Hex') {
    if (b.length === 0) return 'EMPTY';
    return b.length > maxShownBytes ? `${hex(b.subarray(0, maxShownBytes))}…` : hex(b);
  }
  if (format === 'Binary') {
    const shown = Array.from(b.subarray(0, maxShownBytes)).join(',');
    return b.length > maxShownBytes ? `[${shown},…]` : `[${shown}]`;
  }
  return bytesSize(b.length);
}

const pad = (n: number, w = 2) => String(n).padStart(w, '0');

// "YYYY-MM-DD HH:MM:SS.mmm" of a moment, in local time or UTC.
export function dateTimeText(d: Date, utc: boolean, millis = true): string {
  const [y, mo, da, h, mi, s, ms] = utc
    ? [d.getUTCFullYear(), d.getUTCMonth() + 1, d.getUTCDate(), d.getUTCHours(), d.getUTCMinutes(), d.getUTCSeconds(), d.getUTCMilliseconds()]
    : [d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getHours(), d.getMinutes(), d.getSeconds(), d.getMilliseconds()];
  return `${pad(y, 4)}-${pad(mo)}-${pad(da)} ${pad(h)}:${pad(mi)}:${pad(s)}${millis ? `.${pad(ms, 3)}` : ''}`;
}

const maxEpochMs = 8_640_000_000_000_000; // the range a date can hold

// The date text of a transformed number, or null when the number can't be one.
export function transformText(v: number | bigint, type: TransformType): string | null {
  const n = Number(v);
  if (!Number.isFinite(n)) return null;
  const seconds = type.startsWith('S_');
  const ms = seconds ? n * 1000 : n;
  if (Math.abs(ms) > maxEpochMs) return null;
  const utc = type.endsWith('UTC');
  const text = dateTimeText(new Date(ms), utc, !seconds);
  return `${text}${utc ? 'Z' : ''} ${seconds ? 's' : 'ms'}=${String(v)}`;
}

function safeRegExp(source: string): RegExp | null {
  try { return new RegExp(source); } catch { return null; }
}

// The rule that applies to each column: the first whose column expression matches the name and
// whose table expression is empty or matches the table (a result without a table only takes
// rules without one). Empty or invalid column expressions and invalid table expressions skip.
export function columnTransforms(rules: readonly TransformRule[], columns: readonly string[], table: string | null): (TransformType | null)[] {
  const usable = rules.flatMap((r) => {
    if (r.column === '') return [];
    const column = safeRegExp(r.column);
    const tableRe = r.table === '' ? null : safeRegExp(r.table);
    if (!column || (r.table !== '' && !tableRe)) return [];
    return [{ column, table: tableRe, type: r.type }];
  });
  return columns.map((name) => {
    const rule = usable.find((r) => r.column.test(name) && (r.table === null || (table !== null && r.table.test(table))));
    return rule?.type ?? null;
  });
}

export interface DisplaySettings {
  formatNumber: (v: number | bigint) => string;
  bytesFormat: BytesFormat;
}

export function showValue(v: Value, datatype: string, transform: TransformType | null, s: DisplaySettings): Shown {
  if (v === null) return { text: 'NULL', tone: 'muted', mono: false };
  if (typeof v === 'string') {
    if (v === '') return { text: 'EMPTY', tone: 'muted', mono: false };
    const type = datatype.toLowerCase();
    const text = v.length > maxShownChars ? `${v.slice(0, maxShownChars)}…` : v;
    if (idTypes.has(type)) return { text, tone: 'identifier', mono: true };
    return { text, tone: 'text', mono: monoTypes.has(type) };
  }
  if (typeof v === 'number' || typeof v === 'bigint') {
    if (transform) {
      const t = transformText(v, transform);
      if (t !== null) return { text: t, tone: 'text', mono: false };
    }
    return { text: s.formatNumber(v), tone: 'number', mono: false };
  }
  if (typeof v === 'boolean') return { text: v ? 'true' : 'false', tone: 'boolean', mono: false };
  if (v instanceof Uint8Array) return { text: bytesText(v, s.bytesFormat), tone: v.length === 0 && s.bytesFormat === 'Hex' ? 'muted' : 'code', mono: true };
  const json = JSON.stringify(v, (_k, x) => (typeof x === 'bigint' ? x.toString() : x instanceof Uint8Array ? Array.from(x) : x));
  return { text: json.length > maxShownChars ? `${json.slice(0, maxShownChars)}…` : json, tone: 'code', mono: true };
}

// The PostgreSQL family answers its types by their internal names (int4, _text, timestamptz);
// the grid's header names them as the catalogue and the row editor do (integer, text[],
// timestamp with time zone). Other kinds' names are shown as they come.
const pgTypeNames: Record<string, string> = {
  int2: 'smallint', int4: 'integer', int8: 'bigint', float4: 'real', float8: 'double precision', bool: 'boolean',
  bpchar: 'character', varchar: 'character varying', timestamptz: 'timestamp with time zone',
  timestamp: 'timestamp without time zone', timetz: 'time with time zone', time: 'time without time zone', varbit: 'bit varying',
};
const pgFamily = new Set(['PostgreSQL', 'CockroachDB']);

export function typeLabel(kind: string, datatype: string): string {
  if (!pgFamily.has(kind)) return datatype;
  const array = datatype.startsWith('_');
  const base = array ? datatype.slice(1) : datatype;
  return `${pgTypeNames[base] ?? base}${array ? '[]' : ''}`;
}
