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
// kv_keys' answer: its page and, for a listing without a search, the pages after it that the
// program had read ahead by then, in order; each is the page its cursor's call would answer.
// Those pages travel in a form of their own, read in bulk: a page's keys joined into one `text`
// with each key's length (a JavaScript string's length) in `lengths`, and the places among them
// of the keys that are bytes (their texts the hex form).
export interface KeysAnswer extends KeysPage { ahead?: TextsPage[] }
export interface TextsPage { text: string; lengths: number[]; bytes: number[]; cursor: Cursor | null; scanned?: number | null; total?: number | null }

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

// `escaped`: some text of the value is not UTF-8, so every text of it comes in the console's
// escaped form (each such byte as \xNN, a backslash as \\, a line feed, carriage return and
// tab as \n, \r and \t, other control bytes as \xNN), which names each byte exactly.
// `next` and `length`: a collection answered in part, where its next part starts (null once it
// is whole) and how many elements the key holds.
export interface RedisData { ttl: number | null; type: string; memory_usage: number; escaped?: boolean; next?: string | null; length?: number | null }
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

// A Redis database is its number: the store's title there is no name but a note on how the
// databases were found (on a server that refuses CONFIG), which the key browser shows once.
export const namespaceName = (ns: { id: string; title?: string | null }, kind?: KvKind): string => (kind === 'Redis' ? ns.id : ns.title || ns.id);

// A refusal by the server's ACL: reading again or saving cannot help, the user's rights can.
export const isAclRefusal = (error: string): boolean => /^Error: NOPERM /.test(error);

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
//
// An escaped value's texts are shown as the console shows a binary reply: inside the JSON too,
// where a backslash of the escaped form stands once (`"\xff"`, not `"\\xff"`).
export function valueText(value: GenericValue | null, escaped = false): string | null {
  if (!value) return null;
  switch (value.type) {
    case 'string': return value.value;
    case 'bytes': return bytesSize(value.value.length);
    case 'redis': {
      if (value.value.type === 'string' || value.value.type === 'json') return value.value.value;
      return shownJson(JSON.stringify(value.value, null, 2), escaped);
    }
  }
}

// The JSON of an escaped value as it is shown. An escaped text holds no control character, so
// its JSON escapes are only \\ and \".
export const shownJson = (json: string, escaped: boolean): string =>
  escaped ? json.replace(/\\(.)/g, (m, c: string) => (c === '\\' ? '\\' : m)) : json;

// The bytes an escaped text names: the inverse of the console's escaped form.
export function unescapeBytes(text: string): Uint8Array {
  const out = new Uint8Array(text.length * 3); // a UTF-16 unit is at most three UTF-8 bytes
  const encoder = new TextEncoder();
  let n = 0;
  let plain = 0; // where the run of plain characters began
  const flush = (to: number) => { if (to > plain) n += encoder.encodeInto(text.slice(plain, to), out.subarray(n)).written; };
  for (let i = text.indexOf('\\'); i >= 0 && i < text.length; i = text.indexOf('\\', i)) {
    flush(i);
    const c = text[i + 1];
    const hex = text.slice(i + 2, i + 4);
    if (c === 'x' && /^[0-9a-fA-F]{2}$/.test(hex)) { out[n++] = parseInt(hex, 16); i += 4; }
    else if (c === 'n') { out[n++] = 10; i += 2; }
    else if (c === 'r') { out[n++] = 13; i += 2; }
    else if (c === 't') { out[n++] = 9; i += 2; }
    else if (c === '\\') { out[n++] = 92; i += 2; }
    else { out[n++] = 92; i += 1; } // a lone backslash the escaped form never writes: kept as it stands
    plain = i;
  }
  flush(text.length);
  return out.slice(0, n);
}

// What a download writes: what the Text view shows, bytes exactly. An escaped Redis string is
// written as the bytes it names, so a binary value (an image, a HyperLogLog) saves as it is.
export function valueContent(value: GenericValue, escaped = false): string | Uint8Array {
  if (value.type === 'bytes') return Uint8Array.from(value.value);
  if (escaped && value.type === 'redis' && value.value.type === 'string') return unescapeBytes(value.value.value);
  return valueText(value, escaped)!;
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

// What a Redis console line would delete or write over, as the store finds it before the line
// is sent (null when nothing).
export interface ConsoleDrops {
  command: string;
  removes: Key[];
  overwrites: Key[];
  flushes: 'database' | 'server' | null;
  keys: number | null;
  dangerous: boolean;
}

// Keys a question names one by one; the rest are counted.
export const namedDrops = 5;

type Translate = (key: string, options?: Record<string, unknown>) => string;

// The question asked before such a line runs: what it deletes or writes over, by name.
export function dropsQuestion(d: ConsoleDrops, namespace: string, t: Translate, language: string): string {
  const n = new Intl.NumberFormat(language);
  const names = (keys: Key[]): string => {
    const named = keys.slice(0, namedDrops).map((k) => `'${k.value}'`).join(', ');
    return keys.length > namedDrops ? t('kv_dropsMore', { keys: named, count: keys.length - namedDrops, more: n.format(keys.length - namedDrops) }) : named;
  };
  const parts: string[] = [];
  if (d.removes.length > 0) parts.push(t('kv_dropsRemoves', { count: d.removes.length, shown: n.format(d.removes.length), keys: names(d.removes), command: d.command }));
  if (d.overwrites.length > 0) parts.push(t('kv_dropsOverwrites', { count: d.overwrites.length, shown: n.format(d.overwrites.length), keys: names(d.overwrites), command: d.command }));
  if (d.flushes === 'database') parts.push(t('kv_dropsDatabase', { count: d.keys ?? 0, shown: n.format(d.keys ?? 0), database: namespace, command: d.command }));
  if (d.flushes === 'server') parts.push(t('kv_dropsServer', { count: d.keys ?? 0, shown: n.format(d.keys ?? 0), command: d.command }));
  if (d.dangerous) parts.push(t('kv_dropsDangerous', { command: d.command }));
  parts.push(t('kv_dropsUndo'));
  return parts.join(' ');
}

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
