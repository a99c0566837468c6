// The backup page's data: the backup description the native side reads (BackupConfig), how it
// is first derived from the window's connection, the output path and its placeholders, the
// tag lists and table choice of the form, and the log that progress events become. Plain data
// and pure functions only; the page applies them.

type O = Record<string, any>;

export type BackupKind = 'SQLite' | 'DuckDB' | 'PostgreSQL' | 'MySQL' | 'Redis';
export interface BackupConfig { type: BackupKind; options: O }

export const toolPlaceholders: Record<BackupKind, string> = {
  SQLite: 'sqlite3', DuckDB: 'duckdb', PostgreSQL: 'pg_dump', MySQL: 'mysqldump', Redis: 'redis-cli',
};
export const toolKeys: Record<BackupKind, string> = {
  SQLite: 'sqlite3_path', DuckDB: 'duckdb_path', PostgreSQL: 'pg_dump_path', MySQL: 'mysqldump_path', Redis: 'redis_cli_path',
};

export const pgFlags = ['--if-exists', '--clean', '--create', '--data-only', '--schema-only', '--no-owner', '--no-privileges'];
// The native side always asks for routines and events (a restore needs them): no switch for them.
export const mysqlFlags = ['--complete-insert', '--hex-blob', '--no-create-info', '--no-data', '--no-tablespaces',
  '--skip-extended-insert', '--single-transaction'];
export const pgFormats = ['Plain', 'Custom', 'Tar'];
export const pgStatements = ['Copy', 'Column Insert', 'Insert'];

const portText = (port: unknown, fallback: string) => (typeof port === 'number' ? String(port) : fallback);
const hostText = (host: unknown) => (typeof host === 'string' && host !== '' ? host : 'localhost');

// The first description for a connection ({type, options} as stored), or null for a kind that
// has no dump tool.
export function initialConfig(connection: { type: string; options: O }, tool: string): BackupConfig | null {
  const o = connection.options ?? {};
  switch (connection.type) {
    case 'SQLite':
      return { type: 'SQLite', options: { sqlite3_path: tool, database_path: o.path ?? '', tables: [] } };
    case 'DuckDB':
      return { type: 'DuckDB', options: { duckdb_path: tool, database_path: o.path ?? '', tables: [] } };
    case 'PostgreSQL':
      return {
        type: 'PostgreSQL',
        options: {
          pg_dump_path: tool, host: hostText(o.host), port: portText(o.port, '5432'), username: o.user ?? '',
          password: o.password ?? '', database: o.database ?? '', format: 'Plain', statement: 'Copy',
          schemas: [], exclude_schemas: [], tables: [], exclude_tables: [], flags: [], custom: '', proxy: o.proxy ?? null,
        },
      };
    case 'MySQL':
      return {
        type: 'MySQL',
        options: {
          mysqldump_path: tool, host: hostText(o.host), port: portText(o.port, '3306'), username: o.user ?? '',
          password: o.password ?? null, databases: o.database ? [o.database] : [], tables: [], ignore_tables: [],
          flags: [], custom: '', proxy: o.proxy ?? null,
        },
      };
    case 'Redis':
      return {
        type: 'Redis',
        options: {
          redis_cli_path: tool, host: hostText(o.host), port: portText(o.port, '6379'), username: o.username ?? null,
          password: o.password ?? null,
          tls: o.tls ? { enabled: !!o.tls.enabled, insecure: !!o.tls.insecure } : null, proxy: o.proxy ?? null,
        },
      };
    default:
      return null;
  }
}

export const suffixOf = (kind: BackupKind) => (kind === 'Redis' ? 'rdb' : 'sql');
// The home folder's Downloads, as the native side expands "~".
export const defaultPath = (kind: BackupKind) => `~/Downloads/{name}_{datetime}.${suffixOf(kind)}`;
export const folderPath = (folder: string, kind: BackupKind) =>
  `${folder.replace(/\/+$/, '')}/{name}_{datetime}.${suffixOf(kind)}`;

const two = (n: number) => String(n).padStart(2, '0');
export const datetimeText = (d: Date) =>
  `${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}_${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}`;

// Longest part of a connection's name a file name takes, in characters: a long name stays well
// within the 255 bytes a file name may have, with room for the date and suffix around it.
const maxNameInFile = 100;

// A connection's name as one file-name segment: a name is the user's label, not a path, so it
// can neither climb out of the chosen folder ("../..") nor open a folder of its own. Slashes,
// backslashes and control characters become "_"; so do leading dots (no "..", no hidden file)
// and a leading "~" (which would stand for the home folder at the path's start).
export function fileNameSegment(name: string): string {
  // eslint-disable-next-line no-control-regex
  const plain = [...name.replace(/[/\\\u0000-\u001f\u007f]/g, '_').trim()].slice(0, maxNameInFile).join('');
  const safe = plain.replace(/^[.~]+/, (lead) => '_'.repeat(lead.length));
  return safe === '' ? '_' : safe;
}

// The path handed to start_backup: the field's text or the default, placeholders filled in one
// pass (a name holding "{datetime}" stays as written), trimmed.
export function resolvePath(text: string, kind: BackupKind, name: string, now: Date): string {
  const path = text === '' ? defaultPath(kind) : text;
  const segment = fileNameSegment(name);
  const datetime = datetimeText(now);
  return path.replace(/\{name\}|\{datetime\}/g, (p) => (p === '{name}' ? segment : datetime)).trim();
}

// start_backup's refusal of a path that names an existing file it was not told to replace.
export const outputExists = 'The output file already exists';

// Adds the names of `text` split at blanks, skipping empty pieces and names already listed.
export function addTags(list: string[], text: string): string[] {
  const out = [...list];
  for (const piece of text.split(' ')) if (piece !== '' && !out.includes(piece)) out.push(piece);
  return out;
}

// Switching a flag: on appends it (flags keep the order they were switched on), off removes it.
export const toggleFlag = (flags: string[], flag: string, on: boolean) =>
  (on ? (flags.includes(flag) ? flags : [...flags, flag]) : flags.filter((f) => f !== flag));

// The table picker: an empty list means every table ("Select All").
export function clickTable(selected: string[], all: string[], table: string): string[] {
  if (selected.length === 0) return all.filter((t) => t !== table);
  const next = selected.includes(table) ? selected.filter((t) => t !== table) : [...selected, table];
  return all.every((t) => next.includes(t)) ? [] : next;
}

const units = ['B', 'KB', 'MB', 'GB', 'TB'];
export function formatBytes(n: number): string {
  let unit = 0;
  let v = n;
  while (v >= 1000 && unit < units.length - 1) { v /= 1000; unit += 1; }
  if (unit === 0) return `${n} B`;
  return `${v < 10 ? (Math.floor(v * 10) / 10).toFixed(1) : Math.floor(v)} ${units[unit]}`;
}

// ---- the log ----

export type LogKind = 'info' | 'error' | 'success';
export interface LogLine { time: string; message: string; kind: LogKind }

export const clockText = (d: Date) =>
  `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}.${String(d.getMilliseconds()).padStart(3, '0')}`;

export type BackupEvent =
  | { type: 'stdout'; value: number }
  | { type: 'stdoutcompleted' }
  | { type: 'stderr'; value: string }
  | { type: 'exit'; value: number }
  | { type: 'exitwithkill' }
  | { type: 'ioerror'; value: string };

// `total`: the database's size on disk when it could be read, what the bytes written are shown
// against; `cancelled`: the user asked the run to stop.
export interface RunState { running: boolean; bytes: number | null; total?: number | null; cancelled?: boolean; log: LogLine[] }

// The progress text: the bytes written, against the database's size while they are below it
// (a dump can come out larger than the database it was read from).
export function progressText(state: Pick<RunState, 'bytes' | 'total'>, t: (key: string, o?: O) => string): string {
  if (state.bytes === null) return '';
  const written = formatBytes(state.bytes);
  return state.total && state.bytes <= state.total ? t('backup_progressOf', { written, total: formatBytes(state.total) }) : written;
}

// The connection the size of a backup's database is read through: the window's connection, on
// the database the description names; null when it names none or several, or a kind without a
// way to ask.
export function sizeConnection(connection: { type: string; options: O }, config: BackupConfig): { type: string; options: O } | null {
  const o = config.options;
  switch (config.type) {
    case 'PostgreSQL':
      return { ...connection, options: { ...connection.options, ...(o.database ? { database: o.database } : {}) } };
    case 'MySQL':
      return Array.isArray(o.databases) && o.databases.length === 1 ? { ...connection, options: { ...connection.options, database: o.databases[0] } } : null;
    case 'SQLite':
      return o.database_path ? { ...connection, options: { ...connection.options, path: o.database_path } } : null;
    default:
      return null;
  }
}

// A failed run's tool lines, now read as its errors.
const failed = (log: LogLine[]): LogLine[] => log.map((l) => (l.kind === 'info' ? { ...l, kind: 'error' } : l));

// Bytes a second over the samples of the last `window` ms: each sample is [ms, bytes so far].
export function rateOf(samples: readonly [number, number][], window = 1000): number | null {
  if (samples.length < 2) return null;
  const [lastAt, lastBytes] = samples[samples.length - 1];
  const first = samples.find(([at]) => lastAt - at <= window) ?? samples[0];
  const span = lastAt - first[0];
  return span > 0 ? ((lastBytes - first[1]) * 1000) / span : null;
}

// What one event does to the run: the progress text, a log line, whether the run has ended.
export function applyEvent(state: RunState, e: BackupEvent, path: string, t: (key: string, o?: O) => string, now: Date): RunState {
  const line = (message: string, kind: LogKind): LogLine => ({ time: clockText(now), message, kind });
  switch (e.type) {
    case 'stdout':
      return { ...state, bytes: e.value };
    case 'stdoutcompleted':
      return { ...state, running: false, log: [...state.log, line(t('backup_completed', { path }), 'success')] };
    case 'stderr':
      // Tools tell their progress on their error output too (redis-cli always does): a line is
      // an error only once the run has failed.
      return { ...state, log: [...state.log, line(t('backup_stderr', { line: e.value }), 'info')] };
    case 'exit':
      // A tool that said 0 after writing has not finished until its file is in place
      // ("stdoutcompleted" or an I/O error follow); one that wrote nothing has.
      return { ...state, running: e.value === 0 && state.bytes !== null ? state.running : false,
        log: [...(e.value === 0 ? state.log : failed(state.log)), line(t('backup_exit', { code: e.value }), e.value === 0 ? 'success' : 'error')] };
    case 'exitwithkill':
      // Cancel ends the tool this way, and the part file goes with it; only an end nobody asked
      // for is a failure.
      // A run cancelled before its first byte had no file to remove, and says so.
      return { ...state, running: false, log: state.cancelled
        ? [...state.log, line(t(state.bytes === null ? 'backup_cancelledEmpty' : 'backup_cancelled'), 'info')]
        : [...failed(state.log), line(t('backup_killed'), 'error')] };
    case 'ioerror':
      return { ...state, running: false, log: [...failed(state.log), line(t('backup_ioError', { message: e.value }), 'error')] };
    default:
      return state;
  }
}
