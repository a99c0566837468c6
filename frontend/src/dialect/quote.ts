// Names and values written as SQL text for one kind. Every name and every value a page puts
// into a statement passes through here; nothing else pastes text into SQL.
import { booleanForm, bytesForm, capabilities, nameQuote, sqliteGroup, textForm, type SqlKind } from './kinds';

// The cell value meaning "the column's default".
export const DEFAULT: unique symbol = Symbol('DEFAULT');

export type Value = typeof DEFAULT | null | string | number | bigint | boolean | Uint8Array;
// A value typed into the grid: raw true takes `value` as an SQL expression, as written.
export type EditValue = Value | { raw: boolean; value: Value };

export interface Entry { schema: string; table: string }
export interface Pair { column: string; value: Value }
export type Condition = readonly Pair[];

export class UnsupportedError extends Error {
  constructor() { super('Unsupported'); }
}

export function id(kind: SqlKind, name: string): string {
  switch (nameQuote(kind)) {
    case 'backtick': return `\`${name.replaceAll('`', '``')}\``;
    case 'bracket': return `[${name.replaceAll(']', ']]')}]`;
    case 'none': return name;
    default: return `"${name.replaceAll('"', '""')}"`;
  }
}

// Characters that a backslash-escaping kind writes as an escape sequence.
const mysqlEscapes: Record<string, string> = { '\\': '\\\\', '\0': '\\0', '\n': '\\n', '\r': '\\r', '\x1a': '\\Z', "'": "''" };
const backslashEscapes: Record<string, string> = { '\\': '\\\\', "'": "\\'" };

export function text(kind: SqlKind, s: string): string {
  switch (textForm(kind)) {
    case 'mysql': return `'${s.replace(/[\\\0\n\r\x1a']/g, (c) => mysqlEscapes[c])}'`;
    case 'backslash': return `'${s.replace(/[\\']/g, (c) => backslashEscapes[c])}'`;
    case 'nchar': return `N'${s.replaceAll("'", "''")}'`;
    default:
      // SQLite reads a statement only up to its first NUL, so a NUL inside a literal would cut
      // the statement short; the NUL is joined in with char(0) instead.
      if (sqliteGroup.includes(kind) && s.includes('\0')) {
        return `(${s.split('\0').map((p) => `'${p.replaceAll("'", "''")}'`).join(' || char(0) || ')})`;
      }
      return `'${s.replaceAll("'", "''")}'`;
  }
}

export function hex(bytes: Uint8Array): string {
  let s = '';
  for (const b of bytes) s += b.toString(16).padStart(2, '0');
  return s;
}

export function value(kind: SqlKind, v: Value): string {
  if (v === DEFAULT) return 'DEFAULT';
  if (v === null || v === undefined) return 'NULL';
  if (typeof v === 'string') return text(kind, v);
  if (typeof v === 'number' || typeof v === 'bigint') return String(v);
  if (typeof v === 'boolean') return booleanForm(kind)![v ? 0 : 1];
  if (v instanceof Uint8Array) return bytesForm(kind)!(hex(v));
  throw new TypeError('not a cell value');
}

// Whether the kind places tables inside schemas (and so writes schema.table).
export const hasSchemas = (kind: SqlKind) => capabilities.schemas.has(kind);

export function entry(kind: SqlKind, e: Entry): string {
  const table = id(kind, e.table);
  // A table known only by its name (no schema) is the one the connection's search path finds.
  return hasSchemas(kind) && e.schema !== '' ? `${id(kind, e.schema)}.${table}` : table;
}

const isRaw = (v: EditValue): v is { raw: boolean; value: Value } =>
  typeof v === 'object' && v !== null && !(v instanceof Uint8Array) && 'raw' in v;

export function editValue(kind: SqlKind, v: EditValue): string {
  if (isRaw(v)) return v.raw ? String(v.value) : value(kind, v.value);
  return value(kind, v);
}

export function where(kind: SqlKind, condition: Condition): string {
  return condition
    .map((p) => (p.value === null ? `${id(kind, p.column)} IS NULL` : `${id(kind, p.column)} = ${value(kind, p.value)}`))
    .join(' AND ');
}

export const filterTypes = ['IsNull', 'IsNotNull', 'Equal', 'NotEqual', 'GreaterThan', 'GreaterThanOrEqual', 'LessThan', 'LessThanOrEqual'] as const;
export type FilterType = (typeof filterTypes)[number];
export interface Filter { type: FilterType | number; value: Value }
const operators: Record<FilterType, string> = {
  IsNull: 'IS NULL', IsNotNull: 'IS NOT NULL', Equal: '=', NotEqual: '!=', GreaterThan: '>', GreaterThanOrEqual: '>=', LessThan: '<', LessThanOrEqual: '<=',
};

export function filter(kind: SqlKind, column: string, f: Filter): string {
  const type = typeof f.type === 'number' ? filterTypes[f.type] : f.type;
  if (type === undefined) throw new TypeError(`unknown filter ${f.type}`);
  const head = `${id(kind, column)} ${operators[type]}`;
  return type === 'IsNull' || type === 'IsNotNull' ? head : `${head} ${value(kind, f.value)}`;
}
