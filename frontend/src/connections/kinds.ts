// The connection kinds as the connection list page knows them: each kind's tag, the options a
// new connection starts with, the tabs of its form, its default port, whether its read-only
// mode is enforced by the engine or only by the interface, and its stage.

export type Options = Record<string, unknown>;
export interface ConnectionConfig { type: Kind; options: Options }
export interface ConnectionItem { cid: string; name: string; config: ConnectionConfig }
// A saved connection whose stored configuration does not open: its name and why, in place of a
// configuration. The store keeps its bytes until it is deleted or saved anew.
export interface UnreadableItem { cid: string; name: string; unreadable: string }
export const isUnreadable = (e: ConnectionItem | UnreadableItem): e is UnreadableItem => typeof (e as UnreadableItem).unreadable === 'string';

export const kinds = [
  'SQLite', 'SQLCipher', 'PostgreSQL', 'CockroachDB', 'QuestDB', 'MySQL', 'MariaDB', 'Manticore Search',
  'MSSQL', 'ClickHouse', 'Databend', 'BigQuery', 'Trino', 'Presto', 'Databricks', 'DuckDB', 'LibSQL',
  'Rqlite', 'Quenbase', 'Cloudflare D1', 'Workers Analytics Engine', 'R2 SQL', 'Cloudflare Workers KV',
  'Redis', 'S3',
] as const;
export type Kind = (typeof kinds)[number];

// The order of the "New Connection" menu.
export const menuOrder: readonly Kind[] = [
  'BigQuery', 'ClickHouse', 'Cloudflare D1', 'Cloudflare Workers KV', 'CockroachDB', 'Databend', 'Databricks',
  'DuckDB', 'Quenbase', 'LibSQL', 'Manticore Search', 'MariaDB', 'MSSQL', 'MySQL', 'PostgreSQL', 'Presto',
  'QuestDB', 'R2 SQL', 'Redis', 'Rqlite', 'S3', 'SQLCipher', 'SQLite', 'Trino', 'Workers Analytics Engine',
];

export type Tab = 'General' | 'Security' | 'Proxy' | 'Initial SQL';
export type Mode = 'enforced' | 'ui' | 'none';
export type Stage = 'beta' | 'dev' | null;

export interface KindInfo {
  tabs: Tab[]; // besides General
  port: string | null | { http: string; https: string }; // the port field's placeholder
  mode: Mode;
  stage: Stage;
  initialExample?: string; // the Initial SQL tab's example statement
}

const all: Tab[] = ['Security', 'Proxy', 'Initial SQL'];
const http = (h: string, s: string) => ({ http: h, https: s });

export const kindInfo: Record<Kind, KindInfo> = {
  SQLite: { tabs: all, port: null, mode: 'enforced', stage: null, initialExample: 'PRAGMA foreign_keys = ON;' },
  SQLCipher: { tabs: ['Security', 'Initial SQL'], port: null, mode: 'enforced', stage: null, initialExample: 'PRAGMA foreign_keys = ON;' },
  DuckDB: { tabs: ['Security', 'Initial SQL'], port: null, mode: 'enforced', stage: null, initialExample: "SET timezone = 'UTC';" },
  PostgreSQL: { tabs: all, port: '5432', mode: 'ui', stage: null, initialExample: 'SET search_path TO public;' },
  CockroachDB: { tabs: all, port: '26257', mode: 'ui', stage: null, initialExample: 'SET search_path TO public;' },
  QuestDB: { tabs: ['Security', 'Proxy'], port: '8812', mode: 'ui', stage: null },
  MySQL: { tabs: all, port: '3306', mode: 'ui', stage: null, initialExample: "SET time_zone = '+00:00';" },
  MariaDB: { tabs: all, port: '3306', mode: 'ui', stage: null, initialExample: "SET time_zone = '+00:00';" },
  'Manticore Search': { tabs: all, port: '9306', mode: 'enforced', stage: 'dev', initialExample: 'SET autocommit = 1;' },
  MSSQL: { tabs: ['Security', 'Initial SQL'], port: '1433', mode: 'ui', stage: null, initialExample: 'SET LANGUAGE us_english;' },
  ClickHouse: { tabs: ['Security', 'Proxy'], port: http('8123', '8443'), mode: 'ui', stage: null },
  Databend: { tabs: ['Security', 'Proxy'], port: http('8000', '443'), mode: 'ui', stage: 'beta' },
  Databricks: { tabs: ['Security', 'Proxy'], port: http('80', '443'), mode: 'ui', stage: 'beta' },
  Trino: { tabs: ['Security', 'Proxy'], port: http('8080', '443'), mode: 'ui', stage: 'beta' },
  Presto: { tabs: ['Security', 'Proxy'], port: http('8080', '443'), mode: 'ui', stage: 'dev' },
  BigQuery: { tabs: ['Security'], port: null, mode: 'ui', stage: null },
  LibSQL: { tabs: ['Security', 'Initial SQL'], port: null, mode: 'ui', stage: null, initialExample: 'PRAGMA foreign_keys = ON;' },
  Rqlite: { tabs: ['Security', 'Proxy'], port: '4001', mode: 'ui', stage: null },
  Quenbase: { tabs: all, port: '4567', mode: 'enforced', stage: 'beta', initialExample: 'PRAGMA foreign_keys = ON;' },
  'Cloudflare D1': { tabs: ['Security', 'Proxy'], port: null, mode: 'ui', stage: null },
  'Workers Analytics Engine': { tabs: [], port: null, mode: 'none', stage: null },
  'R2 SQL': { tabs: [], port: null, mode: 'none', stage: 'dev' },
  'Cloudflare Workers KV': { tabs: ['Security'], port: null, mode: 'enforced', stage: 'dev' },
  Redis: { tabs: ['Security', 'Proxy'], port: '6379', mode: 'ui', stage: 'dev' },
  S3: { tabs: ['Security'], port: null, mode: 'enforced', stage: 'dev' },
};

// A local LibSQL file is read-only by the engine; a remote database only by the interface.
export function modeOf(config: ConnectionConfig): Mode {
  if (config.type === 'LibSQL') {
    const db = config.options.database as { type?: string } | undefined;
    return db?.type === 'file' ? 'enforced' : 'ui';
  }
  return kindInfo[config.type].mode;
}

export const tlsNone = () => ({ cert: null, key: null, ca: null });

// The options record of a new connection, by kind.
export function defaultOptions(kind: Kind): Options {
  const pg = () => ({ host: null, port: null, user: '', password: '', database: '', readonly: false, initial: null, tls: { mode: 'Preferred', config: tlsNone() }, proxy: null });
  const my = () => ({ host: null, port: null, user: '', password: null, database: null, readonly: false, initial: null, tls: { mode: 'Disabled', config: tlsNone() }, proxy: null });
  const ch = () => ({ protocol: 'http', host: '', port: null, user: '', password: '', database: '', readonly: false, proxy: null });
  const trino = () => ({ protocol: 'http', host: '', port: null, user: '', auth: { type: 'none' }, catalog: '', schema: '', allow_invalid_certs: false, readonly: false, proxy: null });
  switch (kind) {
    case 'SQLite': case 'DuckDB': return { path: '', readonly: false, initial: null };
    case 'SQLCipher': return { path: '', readonly: false, key: '', initial: null };
    case 'PostgreSQL': case 'CockroachDB': return pg();
    case 'QuestDB': return { protocol: 'pgwire', host: null, port: null, user: '', password: '', readonly: false, tls: { mode: 'Preferred', config: tlsNone() }, proxy: null };
    case 'MySQL': case 'MariaDB': return my();
    case 'Manticore Search': return { host: null, port: null, readonly: false, initial: null, tls: { mode: 'Disabled', config: tlsNone() }, proxy: null };
    case 'MSSQL': return { host: null, port: null, auth: { type: 'sqlserver', options: { user: '', password: '' } }, database: '', readonly: false, initial: null };
    case 'ClickHouse': case 'Databend': return ch();
    case 'Trino': case 'Presto': return trino();
    case 'Databricks': return { protocol: 'https', host: '', port: null, http_path: '', auth: { type: 'token', options: { token: '' } }, catalog: null, schema: null, allow_invalid_certs: false, readonly: false, proxy: null };
    case 'BigQuery': return { project_id: null, dataset: null, auth: { type: 'jsonkey', options: { content: null } }, readonly: false };
    case 'LibSQL': return { database: { type: 'remote', options: { url: '', token: '' } }, readonly: false, initial: null };
    case 'Rqlite': return { https: false, host: null, port: null, user: null, password: null, allow_invalid_certs: false, readonly: false, proxy: null };
    case 'Quenbase': return { host: null, port: null, path: '', password: '', readonly: false, initial: null, proxy: null };
    case 'Cloudflare D1': return { account_id: '', database_id: '', api_token: '', api_origin: null, readonly: false };
    case 'Workers Analytics Engine': return { account_id: '', api_token: '', readonly: false };
    case 'R2 SQL': return { account_id: '', bucket_name: '', api_token: '', readonly: false };
    case 'Cloudflare Workers KV': return { account_id: '', api_token: '', default_namespace: '', readonly: false };
    case 'Redis': return { host: null, port: null, username: null, password: null, readonly: false, tls: { enabled: false, insecure: false, config: tlsNone() }, proxy: null };
    case 'S3': return { access_key: '', secret_key: '', endpoint: '', region: '', default_bucket: '', list_all_buckets: false, readonly: false };
  }
}

// The new, unsaved connection item of a kind.
export function createConnectionConfig(kind: Kind): ConnectionItem {
  return { cid: '', name: `New ${kind}`, config: { type: kind, options: defaultOptions(kind) } };
}

export const isKind = (t: unknown): t is Kind => typeof t === 'string' && (kinds as readonly string[]).includes(t);

// A port typed in a form: an integer from 0 to 65535, anything else absent.
export function parsePort(text: string): number | null {
  const t = text.trim();
  if (!/^\d{1,5}$/.test(t)) return null;
  const n = Number(t);
  return n <= 65535 ? n : null;
}

// The TLS modes each kind's "SSL Mode" choice offers.
export const postgresTlsModes = ['Disabled', 'Allow', 'Preferred', 'Required', 'VerifyCa', 'VerifyFull'];
export const mysqlTlsModes = ['Disabled', 'Required', 'RequiredVerify'];

export const deepCopy = <T,>(v: T): T => structuredClone(v);
