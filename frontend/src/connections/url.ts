// The connection URL: one text form of a saved connection, kind by kind. URL syntax itself is
// the native codec's (`encode_url`, `decode_url`); this module only maps options to URL parts
// and back.
import { decodeUrl, encodeUrl, type UrlOption } from './commands';
import { createConnectionConfig, type ConnectionItem, type Kind, type Options } from './kinds';

export { decodeUrl, encodeUrl, type UrlOption } from './commands';

export type Encode = (option: UrlOption) => Promise<string>;
export type Decode = (url: string) => Promise<UrlOption>;

export const unsupportedProtocol = 'Unsupported protocol';

type O = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

const orLocalhost = (h: unknown) => (typeof h === 'string' ? h : 'localhost');
const orLocalhostIfEmpty = (h: unknown) => (typeof h === 'string' && h !== '' ? h : 'localhost');
const port = (p: unknown) => (typeof p === 'number' ? p : null);

// Fills the URL parts of one kind's options (everything but "name" and "mode").
function fill(kind: Kind, o: O, u: UrlOption): void {
  const q = u.query;
  const server = (host: string, user = '', password: string | null = null) => {
    u.host = host; u.port = port(o.port); u.username = user; u.password = password;
  };
  switch (kind) {
    case 'SQLite': u.scheme = 'sqlite'; u.path = o.path; break;
    case 'DuckDB': u.scheme = 'duckdb'; u.path = o.path; break;
    case 'SQLCipher': u.scheme = 'sqlcipher'; u.path = o.path; q.key = o.key; break;
    case 'LibSQL':
      u.scheme = 'libsql';
      if (o.database?.type === 'file') { u.path = o.database.options.path; q.type = 'local'; }
      else { q.url = o.database?.options?.url ?? ''; q.token = o.database?.options?.token ?? ''; q.type = 'remote'; }
      break;
    case 'PostgreSQL': case 'CockroachDB':
      u.scheme = kind === 'PostgreSQL' ? 'postgresql' : 'cockroach';
      server(orLocalhost(o.host), o.user, o.password); u.path = o.database; break;
    case 'QuestDB': u.scheme = 'questdb'; server(orLocalhost(o.host), o.user, o.password); break;
    case 'MySQL': case 'MariaDB':
      u.scheme = kind.toLowerCase(); server(orLocalhost(o.host), o.user, o.password ?? null);
      if (o.database != null) u.path = o.database;
      break;
    case 'Manticore Search': u.scheme = 'manticoresearch'; server(orLocalhost(o.host)); break;
    case 'MSSQL':
      u.scheme = 'sqlserver';
      if (o.auth?.type === 'sqlserver') server(orLocalhost(o.host), o.auth.options.user, o.auth.options.password);
      else server(orLocalhost(o.host));
      u.path = o.database; q.auth = o.auth?.type; break;
    case 'ClickHouse': case 'Databend':
      u.scheme = kind.toLowerCase(); server(orLocalhostIfEmpty(o.host), o.user, o.password);
      u.path = o.database; q.protocol = o.protocol; break;
    case 'Trino': case 'Presto':
      u.scheme = kind.toLowerCase();
      server(orLocalhostIfEmpty(o.host), o.user, o.auth?.type === 'password' ? o.auth.options.password : null);
      q.auth = o.auth?.type;
      if (o.auth?.type === 'jwt') q.token = o.auth.options.token;
      q.protocol = o.protocol; q.catalog = o.catalog; q.schema = o.schema; break;
    case 'Databricks':
      u.scheme = 'databricks'; server(orLocalhostIfEmpty(o.host)); u.path = o.http_path;
      q.protocol = o.protocol; q.token = o.auth?.options?.token ?? '';
      if (o.catalog != null) q.catalog = o.catalog;
      if (o.schema != null) q.schema = o.schema;
      break;
    case 'BigQuery':
      u.scheme = 'bigquery';
      if (o.project_id != null) q.project_id = o.project_id;
      if (o.dataset != null) q.dataset = o.dataset;
      break;
    case 'Rqlite':
      u.scheme = 'rqlite'; server(orLocalhost(o.host), o.user ?? '', o.password ?? null);
      q.protocol = o.https ? 'https' : 'http'; break;
    case 'Quenbase': u.scheme = 'quenbase'; server(orLocalhost(o.host), '', o.password); u.path = o.path; break;
    case 'Cloudflare D1':
      u.scheme = 'd1'; u.path = o.database_id; q.account = o.account_id; q.token = o.api_token;
      if (o.api_origin != null) q.origin = o.api_origin;
      break;
    case 'Workers Analytics Engine': u.scheme = 'workers-analytics-engine'; q.account = o.account_id; q.token = o.api_token; break;
    case 'R2 SQL': u.scheme = 'r2sql'; u.path = o.bucket_name; q.account = o.account_id; q.token = o.api_token; break;
    case 'Cloudflare Workers KV': u.scheme = 'workers-kv'; u.path = o.default_namespace; q.account = o.account_id; q.token = o.api_token; break;
    case 'Redis': u.scheme = 'redis'; server(orLocalhost(o.host), o.username ?? '', o.password ?? null); break;
    case 'S3':
      u.scheme = 's3'; u.path = o.default_bucket;
      q.access_key = o.access_key; q.secret_key = o.secret_key; q.endpoint = o.endpoint; q.region = o.region;
      if (o.list_all_buckets) q.list_all_buckets = 'enabled';
      break;
  }
}

// The UrlOption of a connection item, before the codec writes it.
export function urlOptionOf(item: ConnectionItem): UrlOption {
  const u: UrlOption = { scheme: '', host: null, username: '', password: null, port: null, path: '', query: {} };
  u.query.name = item.name;
  if (item.config.options.readonly === true) u.query.mode = 'r';
  fill(item.config.type, item.config.options as O, u);
  return u;
}

// The connection URL of an item, or a rejection with the codec's failure.
export function toConnectionURL(item: ConnectionItem, encode: Encode = encodeUrl): Promise<string> {
  return encode(urlOptionOf(item));
}

const schemes: Record<string, Kind> = {
  sqlite: 'SQLite', sqlcipher: 'SQLCipher', duckdb: 'DuckDB', rqlite: 'Rqlite', quenbase: 'Quenbase',
  d1: 'Cloudflare D1', 'workers-analytics-engine': 'Workers Analytics Engine', r2sql: 'R2 SQL', libsql: 'LibSQL',
  postgres: 'PostgreSQL', postgresql: 'PostgreSQL', cockroach: 'CockroachDB', cockroachdb: 'CockroachDB',
  questdb: 'QuestDB', mysql: 'MySQL', mariadb: 'MariaDB', manticore: 'Manticore Search',
  manticoresearch: 'Manticore Search', mssql: 'MSSQL', sqlserver: 'MSSQL', microsoftsqlserver: 'MSSQL',
  clickhouse: 'ClickHouse', databend: 'Databend', trino: 'Trino', presto: 'Presto', databricks: 'Databricks',
  bigquery: 'BigQuery', 'workers-kv': 'Cloudflare Workers KV', redis: 'Redis', rediss: 'Redis', s3: 'S3',
};

export const kindOfScheme = (scheme: string): Kind | undefined =>
  Object.prototype.hasOwnProperty.call(schemes, scheme) ? schemes[scheme] : undefined;

function pct(text: string): string {
  try { return decodeURIComponent(text); } catch { return text; }
}

const httpProtocol = (q: Record<string, string>, fallback: string) =>
  (q.protocol === 'http' || q.protocol === 'https' ? q.protocol : fallback);

// The query members each kind's import reads, besides "name" and "mode": those its URL is
// written with, and those other programs write for the same settings (the TLS mode and, for
// kinds with a login, "user" and "password" beside an empty user part).
const login = ['user', 'password'];
const queryMembers: Partial<Record<Kind, readonly string[]>> = {
  SQLCipher: ['key'],
  LibSQL: ['type', 'url', 'token'],
  PostgreSQL: ['sslmode', ...login], CockroachDB: ['sslmode', ...login], QuestDB: ['sslmode', ...login],
  MySQL: ['ssl-mode', 'sslmode', ...login], MariaDB: ['ssl-mode', 'sslmode', ...login],
  MSSQL: ['auth', ...login],
  ClickHouse: ['protocol', ...login], Databend: ['protocol', ...login],
  Trino: ['auth', 'token', 'protocol', 'catalog', 'schema'], Presto: ['auth', 'token', 'protocol', 'catalog', 'schema'],
  Databricks: ['protocol', 'token', 'catalog', 'schema'],
  BigQuery: ['project_id', 'dataset'],
  Rqlite: ['protocol', ...login],
  'Cloudflare D1': ['account', 'token', 'origin'],
  'Workers Analytics Engine': ['account', 'token'], 'R2 SQL': ['account', 'token'], 'Cloudflare Workers KV': ['account', 'token'],
  Redis: login,
  S3: ['access_key', 'secret_key', 'endpoint', 'region', 'list_all_buckets'],
};

// The TLS modes a URL's "sslmode" (PostgreSQL's names) or "ssl-mode" (MySQL's) names. A URL that
// asks for a verified or required connection must never become one that may fall back to
// plain text.
const pgTlsModes: Record<string, string> = {
  disable: 'Disabled', allow: 'Allow', prefer: 'Preferred', require: 'Required', 'verify-ca': 'VerifyCa', 'verify-full': 'VerifyFull',
};
const mysqlTlsModes: Record<string, string> = {
  disabled: 'Disabled', preferred: 'Required', required: 'Required', verify_ca: 'RequiredVerify', verify_identity: 'RequiredVerify',
};

const has = (q: Record<string, string>, key: string) => Object.prototype.hasOwnProperty.call(q, key);

// A new, unsaved connection item from a URL text, or a rejection with the failure text.
export async function parseConnectionURL(text: string, decode: Decode = decodeUrl): Promise<ConnectionItem> {
  return (await importConnectionURL(text, decode)).item;
}

// The item, and the query members of the URL that it could not use (an unknown member, or a
// value the member does not take), so that the import can say what it left out.
export async function importConnectionURL(text: string, decode: Decode = decodeUrl): Promise<{ item: ConnectionItem; unused: string[] }> {
  const u = await decode(text);
  const kind = kindOfScheme(u.scheme);
  if (!kind) throw new Error(unsupportedProtocol);
  const item = createConnectionConfig(kind);
  const q = u.query ?? {};
  if (has(q, 'name')) item.name = q.name;
  const o = item.config.options as O;
  if (q.mode === 'r') o.readonly = true;
  const known = new Set(['name', 'mode', ...(queryMembers[kind] ?? [])]);
  const unused = Object.keys(q).filter((k) => !known.has(k));
  const takesLogin = queryMembers[kind]?.includes('user') === true;
  const userPart = pct(u.username ?? '');
  const user = userPart === '' && takesLogin && has(q, 'user') ? q.user : userPart;
  const password = u.password != null ? pct(u.password) : takesLogin && has(q, 'password') ? q.password : null;
  // The TLS mode the URL names; a name the kind does not know is left out and said so.
  const tlsMode = (table: Record<string, string>, ...keys: string[]) => {
    for (const key of keys) {
      if (!has(q, key)) continue;
      const mode = table[q[key].toLowerCase()];
      if (mode) o.tls = { ...o.tls, mode };
      else unused.push(key);
    }
  };
  const path = pct(u.path ?? '');
  const tail = path.slice(1); // the path without its leading "/"
  const host = u.host ?? null;
  const setHostPort = () => { o.host = host; o.port = u.port ?? null; };
  switch (kind) {
    case 'SQLite': case 'DuckDB': o.path = path; break;
    case 'SQLCipher': o.path = path; o.key = q.key ?? ''; break;
    case 'Rqlite': setHostPort(); o.user = user === '' ? null : user; o.password = password; o.https = q.protocol === 'https'; break;
    case 'Quenbase': setHostPort(); o.path = path; o.password = password ?? ''; break;
    case 'Cloudflare D1': o.database_id = tail; o.account_id = q.account ?? ''; o.api_token = q.token ?? ''; o.api_origin = q.origin ?? null; break;
    case 'Workers Analytics Engine': o.account_id = q.account ?? ''; o.api_token = q.token ?? ''; break;
    case 'R2 SQL': o.account_id = q.account ?? ''; o.api_token = q.token ?? ''; o.bucket_name = tail; break;
    case 'LibSQL':
      if (q.type === 'local') o.database = { type: 'file', options: { path } };
      else if (q.type === 'remote') o.database = { type: 'remote', options: { url: q.url ?? '', token: q.token ?? '' } };
      break;
    case 'PostgreSQL': case 'CockroachDB': setHostPort(); o.user = user; o.password = password ?? ''; o.database = tail; break;
    case 'QuestDB': setHostPort(); o.user = user; o.password = password ?? ''; break;
    case 'MySQL': case 'MariaDB': setHostPort(); o.user = user; o.password = password; o.database = tail === '' ? null : tail; break;
    case 'Manticore Search': setHostPort(); break;
    case 'MSSQL':
      setHostPort(); o.database = tail;
      if (q.auth === 'sqlserver') o.auth = { type: 'sqlserver', options: { user, password: password ?? '' } };
      else if (q.auth === 'integrated') o.auth = { type: 'integrated' };
      break;
    case 'ClickHouse': case 'Databend':
      o.host = host ?? ''; o.port = u.port ?? null; o.user = user; o.password = password ?? ''; o.database = tail;
      o.protocol = httpProtocol(q, o.protocol as string); break;
    case 'Trino': case 'Presto':
      o.host = host ?? ''; o.port = u.port ?? null; o.user = user;
      if (q.auth === 'password') o.auth = { type: 'password', options: { password: password ?? '' } };
      else if (q.auth === 'jwt') o.auth = { type: 'jwt', options: { token: q.token ?? '' } };
      else o.auth = password ? { type: 'password', options: { password } } : { type: 'none' };
      o.catalog = q.catalog ?? ''; o.schema = q.schema ?? ''; o.protocol = httpProtocol(q, o.protocol as string); break;
    case 'Databricks':
      o.host = host ?? ''; o.port = u.port ?? null; o.http_path = path;
      o.auth = { type: 'token', options: { token: q.token ?? '' } };
      o.catalog = q.catalog ?? null; o.schema = q.schema ?? null; o.protocol = httpProtocol(q, o.protocol as string); break;
    case 'BigQuery': o.project_id = q.project_id ?? null; o.dataset = q.dataset ?? null; break;
    case 'Cloudflare Workers KV': o.account_id = q.account ?? ''; o.api_token = q.token ?? ''; o.default_namespace = tail; break;
    case 'Redis': setHostPort(); o.username = user === '' ? null : user; o.password = password; break;
    case 'S3':
      o.access_key = q.access_key ?? ''; o.secret_key = q.secret_key ?? ''; o.endpoint = q.endpoint ?? ''; o.region = q.region ?? '';
      o.list_all_buckets = q.list_all_buckets === 'enabled'; o.default_bucket = tail; break;
  }
  if (kind === 'PostgreSQL' || kind === 'CockroachDB' || kind === 'QuestDB') tlsMode(pgTlsModes, 'sslmode');
  if (kind === 'MySQL' || kind === 'MariaDB') tlsMode(mysqlTlsModes, 'sslmode', 'ssl-mode');
  // "rediss" is Redis over TLS: a login meant for TLS is never sent in the clear.
  if (kind === 'Redis' && u.scheme === 'rediss') o.tls = { ...o.tls, enabled: true };
  return { item, unused };
}

// What the import dialog takes from the clipboard: a text of at most 2,048 characters that
// starts, after optional white space, with a scheme and ":".
export const clipboardLimit = 2048;
export function clipboardCandidate(text: string | null | undefined): string {
  if (!text || text.length > clipboardLimit) return '';
  return /^\s*[A-Za-z0-9-]+:/.test(text) ? text : '';
}

export type { Options };
