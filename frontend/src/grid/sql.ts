// The SQL texts the grid writes itself: the bytes literal of the Text and CSV copy forms and the
// multi-row INSERT of "INSERT SQL" copies and SQL exports. They belong to the page's SQL dialect;
// the grid reaches them only through `gridSql`, which the dialect replaces with its own writer
// (`setGridSqlWriter`) so that one module decides how every kind quotes names and values.
import type { Value } from '../runtime/binary';

export interface Entry { schema: string; table: string }

export interface GridSqlWriter {
  // The SQL literal of bytes for the connected kind (lower-case hex digits in the kind's form).
  bytesLiteral(kind: string, bytes: Uint8Array): string;
  // "INSERT INTO {entry} (cols) VALUES" + a line break + one "(values)" per row joined by "," and
  // a line break, then ";".
  insertRows(kind: string, entry: Entry, columns: readonly string[], rows: readonly (readonly Value[])[]): string;
}

type Quote = 'double' | 'backtick' | 'bracket' | 'none';

// How each kind quotes a name; kinds not listed use double quotes.
const quoteOf: Record<string, Quote> = {
  MySQL: 'backtick', MariaDB: 'backtick', 'Manticore Search': 'backtick', BigQuery: 'backtick', Databricks: 'backtick',
  MSSQL: 'bracket', 'R2 SQL': 'none',
};

// The bytes literal of each kind; kinds not listed write X'hex'.
const bytesOf: Record<string, (hex: string) => string> = {
  PostgreSQL: (h) => `'\\x${h}'`,
  CockroachDB: (h) => `x'${h}'`,
  MSSQL: (h) => `0x${h}`, QuestDB: (h) => `0x${h}`,
  DuckDB: (h) => `from_hex('${h}')`, BigQuery: (h) => `from_hex('${h}')`, Databend: (h) => `from_hex('${h}')`,
};

// Kinds whose tables have no schema in front of them.
const sqliteGroup = ['SQLite', 'SQLCipher', 'LibSQL', 'Rqlite', 'Quenbase', 'Cloudflare D1'];
const tableOnly = new Set([...sqliteGroup, 'Workers Analytics Engine', 'QuestDB', 'Manticore Search']);

export function hex(bytes: Uint8Array): string {
  let s = '';
  for (const b of bytes) s += b.toString(16).padStart(2, '0');
  return s;
}

export function quoteId(kind: string, name: string): string {
  switch (quoteOf[kind] ?? 'double') {
    case 'backtick': return `\`${name.replaceAll('`', '``')}\``;
    case 'bracket': return `[${name.replaceAll(']', ']]')}]`;
    case 'none': return name;
    default: return `"${name.replaceAll('"', '""')}"`;
  }
}

export function entryText(kind: string, entry: Entry): string {
  const table = quoteId(kind, entry.table);
  return tableOnly.has(kind) ? table : `${quoteId(kind, entry.schema)}.${table}`;
}

const builtinBytes = (kind: string, bytes: Uint8Array) => (bytesOf[kind] ?? ((h: string) => `X'${h}'`))(hex(bytes));

export function valueLiteral(kind: string, v: Value): string {
  if (v === null) return 'NULL';
  if (typeof v === 'string') return `'${v.replaceAll("'", "''")}'`;
  if (typeof v === 'number' || typeof v === 'bigint') return String(v);
  if (typeof v === 'boolean') return v ? 'true' : 'false';
  if (v instanceof Uint8Array) return gridSql().bytesLiteral(kind, v);
  return `'${JSON.stringify(v, (_k, x) => (typeof x === 'bigint' ? x.toString() : x)).replaceAll("'", "''")}'`;
}

const builtin: GridSqlWriter = {
  bytesLiteral: builtinBytes,
  insertRows(kind, entry, columns, rows) {
    const head = `INSERT INTO ${entryText(kind, entry)} (${columns.map((c) => quoteId(kind, c)).join(', ')}) VALUES`;
    const body = rows.map((r) => `(${r.map((v) => valueLiteral(kind, v)).join(', ')})`).join(',\n');
    return `${head}\n${body};`;
  },
};

let writer: GridSqlWriter = builtin;

export const gridSql = (): GridSqlWriter => writer;

// The dialect installs its own writer here once the page has one.
export function setGridSqlWriter(w: GridSqlWriter): void {
  writer = w;
}
