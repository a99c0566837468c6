// The connection list's first reads, the saved connections and the stored search: in an
// application window the program serves the list's first page with their answers in it, or else
// the first frame's script asks for them while the page is still being parsed, so that frame is
// drawn with the list as the page will show it, and the page starts from the same answers rather
// than from an empty list. Elsewhere (the page host) nothing is
// asked early, and the page asks as it starts.
//
// A read can be taken once, by the page's own call of the command; one that failed is not
// taken, and that call is then made anew and fails or answers as the page's calls do.
import { callMessages } from '../runtime/earlyCalls';

export const firstReadCommands = ['connection_list', 'get_connections_search'] as const;
export type FirstReadCommand = (typeof firstReadCommands)[number];

interface Read {
  answer: Promise<unknown>;
  done: boolean;
  ok: boolean;
  value?: unknown;
  taken?: boolean;
}

type Reads = Partial<Record<FirstReadCommand, Read>>;

declare global {
  // eslint-disable-next-line no-var
  var __TESSALUNE_FIRST_READS__: Reads | undefined;
  // eslint-disable-next-line no-var
  var __TESSALUNE_FIRST_READS_SETTLED__: Promise<void> | undefined;
}

// A JSON answer "{status} {type}\n{body}" as its value; anything else fails the read.
function answerValue(answer: unknown): unknown {
  if (typeof answer !== 'string') throw new Error('not a text answer');
  const line = answer.indexOf('\n');
  const head = answer.slice(0, line);
  const status = Number(head.slice(0, head.indexOf(' ')));
  if (line < 0 || !(status >= 200 && status <= 299) || !head.includes('application/json')) throw new Error(head);
  const body = answer.slice(line + 1);
  return body === '' ? null : JSON.parse(body);
}

// The element in which the program may serve the page with the first reads' answers already in
// it (a JSON object of each command's answer under its name): they are then taken from it and
// none is sent.
export const servedReadsId = 'tessalune-first-reads';

// The answers the page was served with, as reads that have come; null without them (or where
// they do not hold every read).
function servedReads(): Reads | null {
  if (typeof document === 'undefined') return null;
  const element = document.getElementById(servedReadsId);
  if (!element) return null;
  element.remove();
  let served: unknown;
  try {
    served = JSON.parse(element.textContent ?? '');
  } catch {
    return null;
  }
  if (typeof served !== 'object' || served === null) return null;
  const reads: Reads = {};
  for (const command of firstReadCommands) {
    if (!Object.hasOwn(served, command)) return null;
    const value = (served as Record<string, unknown>)[command];
    reads[command] = { answer: Promise.resolve(value), done: true, ok: true, value };
  }
  return reads;
}

// Whether every first read has come (the first frame is then drawn at once).
export function firstReadsDone(): boolean {
  const reads = globalThis.__TESSALUNE_FIRST_READS__;
  return reads !== undefined && firstReadCommands.every((command) => reads[command]?.done === true);
}

// Sends the first reads, once a page (the page's head asks, and the first frame waits for the
// same reads); answers when all of them have settled, or null where none is sent.
export function sendFirstReads(): Promise<void> | null {
  if (globalThis.__TESSALUNE_FIRST_READS_SETTLED__ !== undefined) return globalThis.__TESSALUNE_FIRST_READS_SETTLED__;
  const served = servedReads();
  if (served) {
    globalThis.__TESSALUNE_FIRST_READS__ = served;
    return (globalThis.__TESSALUNE_FIRST_READS_SETTLED__ = Promise.resolve());
  }
  const messages = callMessages();
  if (!messages) return null;
  const reads: Reads = {};
  for (const command of firstReadCommands) {
    const read: Read = { answer: Promise.resolve(), done: false, ok: false };
    read.answer = messages.postMessage(`${command}\n{}`).then(answerValue);
    read.answer.then(
      (value) => { Object.assign(read, { done: true, ok: true, value }); },
      () => { read.done = true; },
    );
    reads[command] = read;
  }
  globalThis.__TESSALUNE_FIRST_READS__ = reads;
  return (globalThis.__TESSALUNE_FIRST_READS_SETTLED__ = Promise.allSettled(Object.values(reads).map((r) => r.answer)).then(() => {}));
}

// The answer of a first read that has come, without taking it; undefined if none has.
export function firstValue<T>(command: FirstReadCommand): T | undefined {
  const read = globalThis.__TESSALUNE_FIRST_READS__?.[command];
  return read?.ok ? (read.value as T) : undefined;
}

// The page's call of `command`: the first read's answer the first time, else (or where it
// failed) `call()` itself.
export function firstRead<T>(command: FirstReadCommand, call: () => Promise<T>): Promise<T> {
  const read = globalThis.__TESSALUNE_FIRST_READS__?.[command];
  if (!read || read.taken || (read.done && !read.ok)) return call();
  read.taken = true;
  return read.answer.then((value) => value as T, () => call());
}

// Puts answers in place as if the first reads had come (undefined: none sent): the pages'
// build draws the first frame's list from the page's own components so.
export function setFirstReads(values: Partial<Record<FirstReadCommand, unknown>> | undefined): void {
  if (!values) {
    globalThis.__TESSALUNE_FIRST_READS__ = undefined;
    return;
  }
  const reads: Reads = {};
  for (const [command, value] of Object.entries(values) as [FirstReadCommand, unknown][])
    reads[command] = { answer: Promise.resolve(value), done: true, ok: true, value };
  globalThis.__TESSALUNE_FIRST_READS__ = reads;
}
