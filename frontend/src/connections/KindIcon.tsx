// Each kind's mark: a rounded badge in the kind's colour with a short monogram, so the list
// reads at a glance in both themes.
import type { Kind } from './kinds';

const marks: Record<Kind, [string, string]> = {
  SQLite: ['SL', '#2f7dbf'], SQLCipher: ['SC', '#3d5a80'], DuckDB: ['Du', '#c9a400'], PostgreSQL: ['Pg', '#336791'],
  CockroachDB: ['Cr', '#6933ff'], QuestDB: ['Qu', '#d14671'], MySQL: ['My', '#00758f'], MariaDB: ['Ma', '#a0522d'],
  'Manticore Search': ['Mn', '#1e8c72'], MSSQL: ['MS', '#b8322a'], ClickHouse: ['CH', '#d6a000'], Databend: ['Db', '#0c7bdc'],
  Databricks: ['Dk', '#e8422f'], Trino: ['Tr', '#dd00a1'], Presto: ['Pr', '#5890ff'], BigQuery: ['BQ', '#4386fa'],
  LibSQL: ['Li', '#15a66c'], Rqlite: ['Rq', '#4a6fa5'], Quenbase: ['Qb', '#7c4dff'], 'Cloudflare D1': ['D1', '#f38020'],
  'Workers Analytics Engine': ['AE', '#f6821f'], 'R2 SQL': ['R2', '#e26a17'], 'Cloudflare Workers KV': ['KV', '#fbad41'],
  Redis: ['Rd', '#d82c20'], S3: ['S3', '#3f8624'],
};

export function KindIcon({ kind, size = 20 }: { kind: Kind; size?: number }) {
  const [text, colour] = marks[kind] ?? ['?', '#888'];
  return (
    <span className="kind-icon" aria-hidden style={{ width: size, height: size, background: colour, fontSize: size * 0.45 }}>{text}</span>
  );
}
