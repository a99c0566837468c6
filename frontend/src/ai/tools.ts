// The six tools through which the model looks at the connected database. Every statement is
// built by the SQL dialect or the catalogue, except the two the model writes itself
// ("runSQLQuery", "generateChart"), which always wait for the user's approval. Values from the
// database are converted to what JSON can carry before the model (or the stored chat) sees them.
import { tool, type ToolSet } from 'ai';
import { z } from 'zod';
import type { Catalogue } from '../catalogue/catalogue';
import { capabilities, type SqlKind } from '../dialect/kinds';
import type { Entry } from '../dialect/quote';
import type { Value } from '../runtime/binary';
import type { SqlQueryResult } from '../runtime/rows';

export const toolNames = ['listDatabaseSchemas', 'getDatabaseSchema', 'getTableSchema', 'getColumnSampleValues', 'runSQLQuery', 'generateChart'] as const;
export type ToolName = (typeof toolNames)[number];
// Tools the user may let run without asking; the other two always ask.
export const autoApprovable: readonly ToolName[] = ['listDatabaseSchemas', 'getDatabaseSchema', 'getTableSchema', 'getColumnSampleValues'];

export const chartTypes = ['bar', 'line', 'area', 'pie'] as const;
export type ChartType = (typeof chartTypes)[number];

export const readOnlyRefusal = "Error: The current connection is 'Read-only' mode";
export const notReadOnlyChart = 'The SQL statement must be read-only';

// What the tools need of the window.
export interface ToolContext {
  kind: SqlKind;
  readOnly: boolean;
  catalogue: Pick<Catalogue, 'schemas' | 'tables' | 'schemaTables' | 'schemaForeignKeys' | 'columns' | 'foreignKeys' | 'indexes'>;
  samples(e: Entry, columns: readonly string[], n: number): Promise<Record<string, Value[]>>;
  query(sql: string): Promise<SqlQueryResult>;
  statementReadonly(kind: SqlKind, sql: string): Promise<boolean>;
  autoApprove(): Record<string, boolean>;
  random?: () => number;
}

export const hasSchemas = (kind: SqlKind): boolean => capabilities.schemas.has(kind);

export function activeTools(kind: SqlKind): ToolName[] {
  return toolNames.filter((n) => n !== 'listDatabaseSchemas' || hasSchemas(kind));
}

const maxSafe = BigInt(Number.MAX_SAFE_INTEGER);

// A database value as the model sees it: big integers within ±(2^53 − 1) become numbers and
// larger ones texts, bytes "[1,2,3]".
export function modelValue(v: Value): unknown {
  if (typeof v === 'bigint') return v <= maxSafe && v >= -maxSafe ? Number(v) : v.toString();
  if (v instanceof Uint8Array) return `[${Array.from(v).join(',')}]`;
  if (Array.isArray(v)) return v.map(modelValue);
  if (v !== null && typeof v === 'object') return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, modelValue(x)]));
  if (typeof v === 'number' && !Number.isFinite(v)) return String(v);
  return v;
}

const maxSampleText = 64;

export interface QueryOutput { columns: { name: string; datatype: string }[]; rows: unknown[][]; rows_affected: number | null; duration: number }
export interface SeriesFigures { colorIndex: number; min: number | 'N/A'; max: number | 'N/A'; avg: number | 'N/A'; sum: number | 'N/A' }
export interface ChartOutput { queryResult: { columns: { name: string; datatype: string }[]; rows: unknown[][] }; series: SeriesFigures[] }
export interface ChartInput { sql: string; chartTitle: string; chartType: ChartType; dimension: string; series: string[] }

export function queryOutput(r: SqlQueryResult): QueryOutput {
  const affected = r.rows_affected;
  return {
    columns: r.columns.map((c) => ({ name: c.name, datatype: c.datatype })),
    rows: r.rows.toValues().map((row) => row.map(modelValue)),
    rows_affected: affected === null || affected === undefined ? null : Number(affected),
    duration: r.duration,
  };
}

const round2 = (x: number): number | 'N/A' => (Number.isFinite(x) ? Math.round(x * 100) / 100 : 'N/A');

// Min, max, average and sum of one column taken as numbers; "N/A" for what is not a finite
// number (always for an empty result).
export function seriesFigures(values: readonly unknown[], colorIndex: number): SeriesFigures {
  const xs = values.map((v) => Number(v));
  if (xs.length === 0) return { colorIndex, min: 'N/A', max: 'N/A', avg: 'N/A', sum: 'N/A' };
  const sum = xs.reduce((a, b) => a + b, 0);
  return { colorIndex, min: round2(Math.min(...xs)), max: round2(Math.max(...xs)), avg: round2(sum / xs.length), sum: round2(sum) };
}

async function schemaOf(ctx: ToolContext, schemaName: string | undefined): Promise<string> {
  if (hasSchemas(ctx.kind) && schemaName) return schemaName;
  const tables = await ctx.catalogue.tables();
  return Object.keys(tables)[0] ?? 'main';
}

// For the parts of a schema the model is told besides the tables and columns (keys, indexes):
// an engine that cannot list them answers as one that has none, and the tool still answers.
const orEmpty = async <T,>(p: Promise<T>, empty: T): Promise<T> => {
  try { return await p; } catch { return empty; }
};

export function buildTools(ctx: ToolContext): ToolSet {
  const schemaField: Record<string, z.ZodString> = hasSchemas(ctx.kind) ? { schemaName: z.string().describe('The schema name') } : {};
  // The shapes depend on the kind, so their types are given rather than inferred.
  const shape = <T,>(fields: z.ZodRawShape, strict = true) => (strict ? z.strictObject(fields) : z.object(fields)) as unknown as z.ZodType<T>;
  const asks = (name: ToolName) => () => ctx.autoApprove()[name] !== true;
  const entryOf = async (input: { schemaName?: string; tableName: string }): Promise<Entry> =>
    ({ schema: await schemaOf(ctx, input.schemaName), table: input.tableName });

  return {
    listDatabaseSchemas: tool({
      description: 'Get all available schemas/databases in the current database connection.',
      inputSchema: z.strictObject({}),
      needsApproval: asks('listDatabaseSchemas'),
      execute: async () => ctx.catalogue.schemas(),
    }),
    getDatabaseSchema: tool({
      description: 'Get the database schema information including tables and their columns, foreign keys.',
      inputSchema: shape<{ schemaName?: string }>({ ...schemaField }, false),
      needsApproval: asks('getDatabaseSchema'),
      execute: async (input: { schemaName?: string }) => {
        const schema = await schemaOf(ctx, input.schemaName);
        const [tables, keys] = await Promise.all([ctx.catalogue.schemaTables(schema), orEmpty(ctx.catalogue.schemaForeignKeys(schema), [])]);
        return {
          tables,
          foreignKeys: keys.map((k) => ({ table: k.fromTable, column: k.fromColumn, referencedTable: k.toTable, referencedColumn: k.toColumn })),
        };
      },
    }),
    getTableSchema: tool({
      description: 'Get the table schema information including columns, foreign keys, and indexes.',
      inputSchema: shape<{ schemaName?: string; tableName: string }>({ ...schemaField, tableName: z.string().describe('The table name') }),
      needsApproval: asks('getTableSchema'),
      execute: async (input: { schemaName?: string; tableName: string }) => {
        const e = await entryOf(input);
        const [columns, keys, indexes] = await Promise.all([
          ctx.catalogue.columns(e), orEmpty(ctx.catalogue.foreignKeys(e), {}), orEmpty(ctx.catalogue.indexes(e), []),
        ]);
        return {
          columns: columns.map((c) => ({
            ...c,
            foreignKeys: (keys[c.name] ?? []).map((k) => ({ referencedSchema: k.toTable.schema, referencedTable: k.toTable.table, referencedColumn: k.toColumn })),
          })),
          indexs: indexes.map((i) => ({ indexName: i.name, unique: i.option.unique, columns: i.columns.map((c) => c.name) })),
        };
      },
    }),
    getColumnSampleValues: tool({
      description: 'Get distinct sample values from columns to understand their value distribution and value format.',
      inputSchema: shape<{ schemaName?: string; tableName: string; columns: string[]; limit?: number }>({
        ...schemaField,
        tableName: z.string().describe('The table name'),
        columns: z.array(z.string()).describe('The column names'),
        limit: z.number().optional().describe('The maximum number of sample values to retrieve (1-20), default: 5'),
      }),
      needsApproval: asks('getColumnSampleValues'),
      execute: async (input: { schemaName?: string; tableName: string; columns: string[]; limit?: number }) => {
        const n = Math.min(20, Math.max(1, Math.trunc(Number.isFinite(input.limit) ? input.limit! : 5)));
        const samples = await ctx.samples(await entryOf(input), input.columns, n);
        return Object.fromEntries(Object.entries(samples).map(([c, values]) => [c, values.map((v) => {
          const m = modelValue(v);
          return typeof m === 'string' ? [...m].slice(0, maxSampleText).join('') : m;
        })]));
      },
    }),
    runSQLQuery: tool({
      description: 'Run an SQL query and display the result.',
      inputSchema: z.strictObject({ sql: z.string().describe('The SQL query to run') }),
      needsApproval: true,
      execute: async ({ sql }: { sql: string }) => {
        if (ctx.readOnly && !(await ctx.statementReadonly(ctx.kind, sql))) throw new Error(readOnlyRefusal);
        return queryOutput(await ctx.query(sql));
      },
    }),
    generateChart: tool({
      description: 'Run an SQL query on the database and retrieve the query result to generate a chart.',
      inputSchema: z.strictObject({
        sql: z.string().describe('A read-only SQL query whose result feeds the chart'),
        chartTitle: z.string().describe('The title of the chart'),
        chartType: z.enum(chartTypes).describe('The type of the chart'),
        dimension: z.string().describe('The column of the result along the axis (or naming the slices)'),
        series: z.array(z.string()).describe('The columns of the result drawn as series'),
      }),
      needsApproval: true,
      execute: async (input: ChartInput): Promise<ChartOutput> => {
        if (!(await ctx.statementReadonly(ctx.kind, input.sql))) throw new Error(notReadOnlyChart);
        const r = queryOutput(await ctx.query(input.sql));
        const random = ctx.random ?? Math.random;
        const series = input.series.map((name) => {
          const at = r.columns.findIndex((c) => c.name === name);
          if (at < 0) throw new Error(`Series column "${name}" not found in query result`);
          return seriesFigures(r.rows.map((row) => row[at]), Math.floor(random() * 100));
        });
        return { queryResult: { columns: r.columns, rows: r.rows }, series };
      },
    }),
  };
}
