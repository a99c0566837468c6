// The records the key-value commands answer with, as the pages read them, and the pure rules the
// key browser, key detail and console draw them by. Every key-value kind (Redis, S3, Workers KV)
// answers in these same records; what differs by kind is kept in the few tables below.
import type { Kind } from '../connections/kinds';
import { bytesSize, dateTimeText } from '../grid/display';

export interface NameSpace { id: string; title: string | null }
export type KeyType = 'string' | 'bytes';
export interface Key { type: KeyType; value: string }
export type Cursor = { type: 'number'; value: number } | { type: 'string'; value: string };
// `scanned` and `total`: keys the page looked through and keys the namespace holds, where the
// store says (Redis).
export interface KeysPage { keys: Key[]; cursor: Cursor | null; scanned?: number | null; total?: number | null }

export type RedisValue =
  | { type: 'string' | 'json'; value: string }
  | { type: 'list' | 'set'; value: string[] }
  | { type: 'zset'; value: { key: string; score: string }[] }
  | { type: 'hash'; value: { key: string; value: string }[] }
  | { type: 'stream'; value: { id: string; fields: { key: string; value: string }[] }[] };

export type GenericValue =
  | { type: 'string'; value: string }
  | { type: 'bytes'; value: number[] }
  | { type: 'redis'; value: RedisValue };

export interface RedisData { ttl: number | null; type: string; memory_usage: number }
export interface S3Data { content_length: number | null; content_type: string | null; metadata: Record<string, string>; raw: Record<string, string | null> }
export interface CloudflareData { expiration: number | null; metadata: unknown }

export interface KvEntry { value: GenericValue | null; cloudflare: CloudflareData | null; redis: RedisData | null; s3: S3Data | null }

export type RedisReplyValue =
  | { type: 'string'; value: string }
  | { type: 'list'; value: string[] }
  | { type: 'map'; value: { key: string; value: string }[] };

export type ConsoleReply =
  | { type: 'keys'; value: string[] }
  | { type: 'get'; value: { key: Key; output: KvEntry } }
  | { type: 'redisresponse'; value: { response: RedisReplyValue; debug: string } }
  | { type: 'done' };

export type KvKind = Extract<Kind, 'Redis' | 'S3' | 'Cloudflare Workers KV'>;

// The word for a namespace, as a text key of the interface.
export const namespaceWord: Record<KvKind, string> = { 'Cloudflare Workers KV': 'kv_namespace', S3: 'kv_bucket', Redis: 'kv_database' };

export const namespaceName = (ns: { id: string; title?: string | null }): string => ns.title || ns.id;

export const sameKey = (a: Key, b: Key): boolean => a.type === b.type && a.value === b.value;

// The separators a key's prefixes are cut at: S3 keys are paths; the other kinds use the usual
// delimiters of key names.
export const separatorsOf = (kind: KvKind): readonly string[] => (kind === 'S3' ? ['/'] : [':', '-', '.', '/', '_']);

// The prefix searches a key offers: for each separator it holds, the key up to each occurrence of
// it, in order, one group per separator. The empty text before a separator that starts the key
// is left out, and so is a group that would be empty.
export function keyPrefixes(key: string, kind: KvKind): { separator: string; prefixes: string[] }[] {
  const groups: { separator: string; prefixes: string[] }[] = [];
  for (const separator of separatorsOf(kind)) {
    const prefixes: string[] = [];
    for (let at = key.indexOf(separator); at >= 0; at = key.indexOf(separator, at + separator.length)) {
      if (at > 0) prefixes.push(key.slice(0, at));
    }
    if (prefixes.length > 0) groups.push({ separator, prefixes });
  }
  return groups;
}

// A Redis search is a glob pattern: a key's own *, ?, [, ] and \ are escaped so that it stands
// for itself.
const escapeGlob = (text: string): string => text.replace(/[*?[\]\\]/g, (c) => `\\${c}`);

// The search text that finds a whole key, or every key under a prefix. S3 and Workers KV search
// by prefix, so the text is given as it is; Redis matches a pattern, so the key is escaped and a
// prefix search ends with *.
export function searchFor(text: string, kind: KvKind, prefix: boolean): string {
  if (kind !== 'Redis') return text;
  return prefix ? `${escapeGlob(text)}*` : escapeGlob(text);
}

// The text of a value in the detail's Text view: a text as it is, a Redis value as its JSON
// with two-space indentation, bytes as their size; null when the entry came without a value. A
// Redis string or JSON document is its own text: wrapped in the value's JSON, a JSON document
// would read twice escaped.
export function valueText(value: GenericValue | null): string | null {
  if (!value) return null;
  switch (value.type) {
    case 'string': return value.value;
    case 'bytes': return bytesSize(value.value.length);
    case 'redis':
      if (value.value.type === 'string' || value.value.type === 'json') return value.value.value;
      return JSON.stringify(value.value, null, 2);
  }
}

// What a download writes: what the Text view shows, bytes exactly.
export function valueContent(value: GenericValue): string | Uint8Array {
  return value.type === 'bytes' ? Uint8Array.from(value.value) : valueText(value)!;
}

// A moment as the detail shows it: the local date and time with the time left (or gone) in the
// language's relative form, e.g. "2026-12-16 09:10:00.000 (in 2 hours)".
export function momentText(at: number, now: number, language: string): string {
  return `${dateTimeText(new Date(at), false)} (${relativeText(at - now, language)})`;
}

const steps: [Intl.RelativeTimeFormatUnit, number][] = [['year', 31_536_000_000], ['month', 2_592_000_000], ['day', 86_400_000], ['hour', 3_600_000], ['minute', 60_000], ['second', 1000]];

// A span of time from now in the language's words ("in 5 minutes", "3 seconds ago").
export function relativeText(ms: number, language: string): string {
  const format = new Intl.RelativeTimeFormat(language, { numeric: 'auto' });
  for (const [unit, size] of steps) {
    if (Math.abs(ms) >= size || unit === 'second') return format.format(Math.trunc(ms / size), unit);
  }
  return format.format(0, 'second');
}

// The text of a key as the console's copy and a file name use it.
export const keyText = (key: Key): string => key.value;

// A line of the console: where it ran, what was typed and how it ended.
export type LineResult =
  // `upload`: how much of an S3 upload is sent; `stopping`: Stop was pressed and the store is
  // ending the line, whose own answer then tells what it did.
  | { state: 'running'; since: number; upload?: UploadProgress; stopping?: boolean }
  | { state: 'ok'; reply: ConsoleReply }
  | { state: 'error'; message: string }
  | { state: 'stopped'; message: string } // an S3 line that Stop ended, in the store's words
  | { state: 'left' }; // the user stopped waiting for it
// An upload's bytes sent of its length, and its speed over the last two reports.
export interface UploadProgress { sent: number; total: number; rate: number | null; at: number }
export interface ConsoleLine { id: number; namespace: string; command: string; result: LineResult }

// The console's history: a line sent again moves to the end instead of standing twice.
export function pushHistory(history: readonly string[], line: string): string[] {
  return [...history.filter((h) => h !== line), line];
}

// One step through the history with Up (-1) or Down (+1). `at` is the history line shown, or
// null when the input holds no history line; Down past the newest line empties the input.
export function walkHistory(history: readonly string[], at: number | null, step: -1 | 1): { at: number | null; text: string } | null {
  if (history.length === 0) return null;
  if (at === null) return step === -1 ? { at: history.length - 1, text: history[history.length - 1] } : null;
  const next = at + step;
  if (next < 0) return { at: 0, text: history[0] };
  if (next >= history.length) return { at: null, text: '' };
  return { at: next, text: history[next] };
}

// A path as one word of a console line: in double quotes when it holds a blank or a quote, as
// the console splits its lines (a quote inside as \", backslashes before a quote doubled). Single
// quotes are no quotes to the console: a path in them was split at its blanks.
export function consoleWord(path: string): string {
  if (!/[\s"]/.test(path)) return path;
  let out = '"';
  let backslashes = 0;
  for (const c of path) {
    if (c === '\\') { backslashes++; continue; }
    out += c === '"' ? `${'\\'.repeat(backslashes * 2)}\\"` : `${'\\'.repeat(backslashes)}${c}`;
    backslashes = 0;
  }
  return `${out}${'\\'.repeat(backslashes * 2)}"`;
}

// The caret's text after a file path is put in at `caret`: quoted when it holds a blank, and
// after a blank when the caret follows another character.
export function insertPath(text: string, caret: number, path: string): { text: string; caret: number } {
  const quoted = consoleWord(path);
  const before = text.slice(0, caret);
  const piece = before.length > 0 && !/\s$/.test(before) ? ` ${quoted}` : quoted;
  return { text: before + piece + text.slice(caret), caret: caret + piece.length };
}

// Whether a connection is read-only, whatever its kind's options look like.
export const isReadOnly = (options: unknown): boolean =>
  typeof options === 'object' && options !== null && (options as { readonly?: unknown }).readonly === true;
