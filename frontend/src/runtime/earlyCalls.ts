// Calls a window's page sends from the top of its document, before its scripts are read: the
// program answers them while the page's bundle is read, parsed and run, instead of after it. The
// page's own call of the same command with the same arguments then takes the answer in flight,
// once, instead of asking again (ipc.ts). Only in an application window: elsewhere (the page
// host) nothing is sent early, and the page asks as it starts.
//
// A call that could not be sent or whose answer never came (its promise failed) is asked anew by
// the page's call; so is a read that answered a failure, unless the call keeps its failure (a
// connect: trying it twice would double its wait and its attempts at the server).

export interface CallMessages { postMessage(message: string): Promise<unknown> }

export interface EarlyCall {
  command: string;
  body: string; // the arguments, as JSON
  byRequest: boolean; // sent as a request (its answer a Response), else as a script message
  keepsFailure: boolean; // a failure it answered is the page's answer too
  answer: Promise<unknown>; // the script message's reply, or the request's Response
}

declare global {
  // eslint-disable-next-line no-var
  var __TESSALUNE_EARLY_CALLS__: EarlyCall[] | undefined;
}

// The commands that go as requests rather than script messages: a result's rows and the file
// facility's reads, whose large answers reach the page through shared memory (arrival.ts).
export const asRequest = (command: string): boolean => command === 'sql_select' || command === 'sql_query' || command.startsWith('plugin:fs|');

// The window's call handler, as the page's calls use it; none outside an application window.
export function callMessages(): CallMessages | null {
  if (typeof location === 'undefined' || location.protocol !== 'tessalune:') return null;
  const handlers = (globalThis as { webkit?: { messageHandlers?: Record<string, CallMessages> } }).webkit?.messageHandlers;
  return handlers?.tessalune ?? null;
}

// The first message a page sends its window's call handler costs it 2-4 ms, WebKit's way to the
// program made ready then; in a woken window that message was its connect. A page waiting in
// standby sends one ahead, which the program refuses (the page belongs to no window yet, and the
// message is no call), so that its window's first calls go out at once. It is sent once the
// page's frame is drawn, and the program takes it as saying so: the page, drawn once out of sight
// for its first frame, is let go from there.
export function readyCallHandler(messages: CallMessages | null = callMessages()): void {
  messages?.postMessage('').catch(() => { /* refused, as it is meant to be */ });
}

// The status of a script message's reply ("{status} {type}\n{body}", or ["{status} {type}",
// base64] for bytes) or of a request's Response; 0 for anything else.
export function answerStatus(answer: unknown): number {
  if (typeof Response !== 'undefined' && answer instanceof Response) return answer.status;
  const head = typeof answer === 'string' ? answer.slice(0, Math.max(0, answer.indexOf('\n')))
    : Array.isArray(answer) && typeof answer[0] === 'string' ? answer[0] : '';
  const status = Number(head.slice(0, head.indexOf(' ')));
  return Number.isInteger(status) ? status : 0;
}

export const answered = (answer: unknown): boolean => {
  const status = answerStatus(answer);
  return status >= 200 && status <= 299;
};

// Sends `command` now to the window's call handler `messages` (or as a request, as the page
// would), for the page's own call to take; answers the raw answer's promise.
export function sendEarly(messages: CallMessages, command: string, args: Record<string, unknown>, keepsFailure = false): Promise<unknown> {
  const body = JSON.stringify(args);
  const byRequest = asRequest(command);
  const answer = byRequest
    ? fetch(`tessalune://localhost/ipc/${encodeURIComponent(command)}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body })
    : messages.postMessage(`${command}\n${body}`);
  answer.catch(() => { /* the page's call asks anew */ });
  (globalThis.__TESSALUNE_EARLY_CALLS__ ??= []).push({ command, body, byRequest, keepsFailure, answer });
  return answer;
}

function find(command: string, args: unknown): number {
  const calls = globalThis.__TESSALUNE_EARLY_CALLS__;
  if (!calls || calls.length === 0 || !calls.some((c) => c.command === command)) return -1;
  const body = JSON.stringify(args);
  return calls.findIndex((c) => c.command === command && c.body === body);
}

// Whether a call of `command` with `args` was sent early and not taken yet.
export function isEarly(command: string, args: unknown): boolean { return find(command, args) >= 0; }

// Takes back the early call whose answer is `answer`, if no call has taken it yet: no call takes
// it then, and the page's own call asks anew.
export function withdrawEarly(answer: Promise<unknown>): void {
  const calls = globalThis.__TESSALUNE_EARLY_CALLS__;
  const at = calls?.findIndex((c) => c.answer === answer) ?? -1;
  if (at >= 0) calls!.splice(at, 1);
}

// The early call of `command` with `args`, taken (no other call takes it); null where none is
// waiting.
export function takeEarly(command: string, args: unknown): EarlyCall | null {
  const at = find(command, args);
  if (at < 0) return null;
  return globalThis.__TESSALUNE_EARLY_CALLS__!.splice(at, 1)[0];
}

// The page's call of an early call: its answer, else (the call failed, or answered a failure it
// does not keep) `again()`, the call made anew.
export function earlyAnswer<R>(call: EarlyCall, read: (answer: unknown) => R, again: () => Promise<R>): Promise<R> {
  return call.answer.then((answer) => (call.keepsFailure || answered(answer) ? read(answer) : again()), () => again());
}
