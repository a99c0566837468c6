// The one way pages reach the native side. Inside an application window the pages are served
// from the tessalune: scheme and every call is a POST to tessalune://localhost/ipc/{command};
// under the page host they are served over HTTP and carry their window label themselves.
// Which of the two a page runs on is decided here once, and nothing else needs to know.

declare global {
  interface Window {
    __CONNECTION?: string;
    __DEFAULT_TAB?: string;
    __TESSALUNE_EVENT__?: (name: string, payload: unknown) => void;
    __TESSALUNE_ANSWER__?: (n: number, piece: ArrayBuffer | null, offset: number, length: number, size: number) => boolean;
  }
}

import { sharedAnswer, takePiece } from './arrival';
import { asRequest, callMessages, earlyAnswer, takeEarly, type CallMessages } from './earlyCalls';
import { stageMark } from './stages';

export type Listener = (payload: unknown) => void;

// A failed command: `value` is the failure's JSON value (for nearly every command the error's
// display text as a JSON string).
export class CommandError extends Error {
  constructor(public readonly value: unknown) {
    super(typeof value === 'string' ? value : JSON.stringify(value));
  }
}

// A command the shell has no body for: "Command {name} not found". Facilities that the page
// host lacks (dialogs, the clipboard) fall back to the browser's own when they see it.
export class CommandNotFound extends CommandError {}

// An answer that arrived whole (off the call socket, or as a script message's reply): read as it
// stands. A Response made of it would read its body through a stream, which costs the page a
// quarter of a millisecond or more a call, most of a call's own time.
export class WholeAnswer {
  constructor(readonly status: number, readonly type: string, readonly body: string | Uint8Array) {}
  text(): string { return typeof this.body === 'string' ? this.body : decoder.decode(this.body); }
  bytes(): ArrayBuffer {
    const b = typeof this.body === 'string' ? new TextEncoder().encode(this.body) : this.body;
    return b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength) as ArrayBuffer;
  }
}

const decoder = new TextDecoder();

export interface Transport {
  call(command: string, args: unknown): Promise<Response | WholeAnswer>;
  events?: (label: string) => EventSource;
}

const inWindow = typeof location !== 'undefined' && location.protocol === 'tessalune:';

// Whether the page runs in an application window, whose shell zooms every web view itself; the
// page host has no web views to zoom, so there each page zooms its own document.
export const shellZoomsViews = (): boolean => inWindow;

export function windowLabel(): string {
  if (typeof location === 'undefined') return '';
  return new URLSearchParams(location.search).get('label') ?? '';
}

// Under the page host a page's calls travel on one socket of its own once it is open: a
// request each costs the browser several milliseconds of its own work, a message on an open
// socket a small part of one, and a key list of a million keys is ten thousand calls. A call
// goes "{id} {command}\n{arguments}" and comes back as one binary frame, "{id} {status}
// {type}\n{body}", read here into the same Response a request answers. Calls made before the
// socket is open, or once it has failed, go as requests; a call the socket took when it failed
// is failed, never sent again (a command may not be safe to run twice).
class CallSocket {
  private socket: WebSocket | null = null;
  private open = false;
  private failed = false;
  private next = 1;
  private readonly waiting = new Map<number, { resolve: (r: WholeAnswer) => void; reject: (e: Error) => void }>();

  constructor(private readonly url: string) {}

  // Sends the call when the socket is open; answers null when it is not (yet).
  call(command: string, args: unknown): Promise<WholeAnswer> | null {
    if (!this.open) {
      this.connect();
      return null;
    }
    const id = this.next++;
    const answer = new Promise<WholeAnswer>((resolve, reject) => this.waiting.set(id, { resolve, reject }));
    this.socket!.send(`${id} ${encodeURIComponent(command)}\n${JSON.stringify(args)}`);
    return answer;
  }

  private connect(): void {
    if (this.socket || this.failed) return;
    let ws: WebSocket;
    try {
      ws = new WebSocket(this.url);
    } catch {
      this.failed = true;
      return;
    }
    ws.binaryType = 'arraybuffer';
    ws.onopen = () => { this.open = true; };
    ws.onmessage = (e) => this.answer(e.data as ArrayBuffer);
    ws.onclose = () => this.fail();
    ws.onerror = () => this.fail();
    this.socket = ws;
  }

  private answer(frame: ArrayBuffer): void {
    const bytes = new Uint8Array(frame);
    const line = bytes.indexOf(10);
    const head = decoder.decode(bytes.subarray(0, line < 0 ? 0 : line));
    const first = head.indexOf(' ');
    const second = head.indexOf(' ', first + 1);
    const id = Number(head.slice(0, first));
    const w = this.waiting.get(id);
    if (line < 0 || first < 0 || second < 0 || !w) return;
    this.waiting.delete(id);
    w.resolve(new WholeAnswer(Number(head.slice(first + 1, second)), head.slice(second + 1), bytes.subarray(line + 1)));
  }

  private fail(): void {
    this.failed = true;
    this.open = false;
    for (const w of this.waiting.values()) w.reject(new Error('the call was dropped'));
    this.waiting.clear();
  }
}

// In an application window a call goes as a script message to the window's "tessalune"
// handler, which costs the page a fraction of a request: "{command}\n{arguments}" out, and
// back a text "{status} {type}\n{body}", or ["{status} {type}", base64] for a byte answer. A
// result's rows (sql_select, sql_query) and the file facility's reads go as requests, where a
// large answer reaches the page through shared memory (arrival.ts) instead of a copy.
// A call's own promise chain holds no more steps than it needs (no async function around it):
// the key list alone is ten thousand calls in a row, each waiting on the one before.
function messageCall(messages: CallMessages, command: string, args: unknown): Promise<WholeAnswer> {
  return messages.postMessage(`${command}\n${JSON.stringify(args)}`).then(messageAnswer);
}

function messageAnswer(answer: unknown): WholeAnswer {
  let head: string;
  let body: string | Uint8Array;
  if (typeof answer === 'string') {
    const line = answer.indexOf('\n');
    head = answer.slice(0, line);
    body = answer.slice(line + 1);
  } else {
    const [line, encoded] = answer as [string, string];
    head = line;
    body = Uint8Array.from(atob(encoded), (c) => c.charCodeAt(0));
  }
  const space = head.indexOf(' ');
  return new WholeAnswer(Number(head.slice(0, space)), head.slice(space + 1), body);
}

function defaultTransport(): Transport {
  const base = inWindow ? 'tessalune://localhost' : '';
  const messages = callMessages();
  const label = windowLabel();
  const socket = !inWindow && label && typeof WebSocket !== 'undefined' && typeof location !== 'undefined' && location.protocol === 'http:'
    ? new CallSocket(`ws://${location.host}/ipc?label=${encodeURIComponent(label)}`)
    : null;
  return {
    call(command, args) {
      if (messages && !asRequest(command)) return messageCall(messages, command, args);
      const sent = socket?.call(command, args);
      if (sent) return sent;
      const headers: Record<string, string> = { 'Content-Type': 'application/json' };
      if (!inWindow) headers['X-Window-Label'] = label;
      return fetch(`${base}/ipc/${encodeURIComponent(command)}`, {
        method: 'POST',
        headers,
        body: JSON.stringify(args),
      });
    },
    events: inWindow ? undefined : (label) => new EventSource(`/events?label=${encodeURIComponent(label)}`),
  };
}

const windowTransport: Transport = defaultTransport();
// The window's call handler, for the calls that go to it without the transport (messageInvoke).
const windowMessages = inWindow ? callMessages() : null;
let transport: Transport = windowTransport;

// Tests put a transport of their own in place of the network one.
export function setTransport(t: Transport): void {
  transport = t;
  source?.close();
  source = null;
}

// The commands that run statements on the window's session, which may open or end a
// transaction of the user's; whoever shows that state hears when one of them has settled.
const statementCommands = new Set(['sql_query', 'sql_execute', 'sql_transaction']);
const statementListeners = new Set<() => void>();

export function onStatementsRan(listener: () => void): () => void {
  statementListeners.add(listener);
  return () => { statementListeners.delete(listener); };
}

// Calls a native command with its arguments; resolves to the JSON answer, or to the bytes for
// commands that answer bytes, and rejects with a CommandError holding the failure's value.
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!statementCommands.has(command)) return call<T>(command, args);
  const settled = () => { for (const l of [...statementListeners]) l(); };
  return call<T>(command, args).then((value) => { settled(); return value; }, (e: unknown) => { settled(); throw e; });
}

// Whether invokeBytes can reach the shell: an application window takes a byte body; the page
// host's calls are JSON only.
export const sendsBytes = (): boolean => inWindow && transport === windowTransport;

// The body of a byte call: "{name}\n" and then `bytes` as they are. It is made in `room` where
// that is large enough (a room may serve again once the call made with it has answered), else
// in a new one; its buffer is the room to give next time.
export function bytesBody(name: string, bytes: Uint8Array, room?: Uint8Array<ArrayBuffer>): Uint8Array<ArrayBuffer> {
  const head = new TextEncoder().encode(`${name}\n`);
  const size = head.length + bytes.length;
  const buffer = room && room.byteLength >= size ? room.buffer : new ArrayBuffer(size + (size >> 2));
  const body = new Uint8Array(buffer, 0, size);
  body.set(head);
  body.set(bytes, head.length);
  return body;
}

// Calls a command with a body of bytesBody as its argument (application/octet-stream), so that
// no text of the bytes is made in the page nor read on the native side. Answers as invoke does.
export function invokeBytes<T = unknown>(command: string, body: Uint8Array<ArrayBuffer>): Promise<T> {
  if (held) return held.then(() => invokeBytes<T>(command, body));
  return answerOf<T>(() => fetch(`tessalune://localhost/ipc/${encodeURIComponent(command)}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/octet-stream' },
    body,
  }));
}

// ---- a page drawn before its window took it ----

// A page loaded ahead of its window (a database window's, in standby) draws its frame before any
// window holds its view, and the program refuses a call from such a view: the calls its parts
// make until then wait, and go out in the order they were made once `until` settles (the window
// took the page: its calls then carry its window).
let held: Promise<void> | null = null;

export function holdCalls(until: Promise<void>): void {
  const hold: Promise<void> = until.then(() => { if (held === hold) held = null; });
  held = hold;
}

function call<T>(command: string, args: Record<string, unknown>): Promise<T> {
  if (held) return held.then(() => call<T>(command, args));
  // A call the page's head sent before the page's scripts ran (earlyCalls.ts) is answered by it.
  const early = takeEarly(command, args);
  if (early) return answerOf<T>(() => earlyAnswer(early, earlyReply, () => transport.call(command, args)));
  if (transport === windowTransport && windowMessages && !asRequest(command)) return messageInvoke<T>(windowMessages, command, args);
  return answerOf<T>(() => transport.call(command, args));
}

// A script message's call in the window, its reply read in the one step it needs: the same
// answer and the same failures as through the transport (answerOf, messageAnswer, wholeAnswerOf),
// without the promise and the objects between them, which were most of the runtime's own part
// of a call.
function messageInvoke<T>(messages: CallMessages, command: string, args: unknown): Promise<T> {
  let sent: Promise<unknown>;
  try {
    sent = messages.postMessage(`${command}\n${JSON.stringify(args)}`);
  } catch (e) {
    return Promise.reject(sendFailure(e));
  }
  return sent.then(readMessage<T>, rejectSent);
}

// Nearly every reply is a JSON answer, "200 application/json\n{body}": read at once.
const jsonReply = '200 application/json\n';

function readMessage<T>(answer: unknown): T | Promise<T> {
  if (typeof answer === 'string' && answer.startsWith(jsonReply)) {
    return (answer.length === jsonReply.length ? null : JSON.parse(answer.slice(jsonReply.length))) as T;
  }
  let whole: WholeAnswer;
  try {
    whole = messageAnswer(answer);
  } catch (e) {
    throw sendFailure(e);
  }
  return wholeAnswerOf<T>(whole);
}

const sendFailure = (e: unknown) => new CommandError(e instanceof Error ? e.message : String(e));
const rejectSent = (e: unknown): never => { throw sendFailure(e); };

// An early call's answer as the transport answers: a request's Response as it is, a script
// message's reply read as messageCall reads it.
const earlyReply = (answer: unknown): Response | WholeAnswer =>
  (typeof answer === 'string' || Array.isArray(answer) ? messageAnswer(answer) : (answer as Response));

// A call that could not be sent, or whose answer never came, fails with the reason as its value;
// a failure the answer itself says is its own (responseAnswerOf, wholeAnswerOf).
function answerOf<T>(send: () => Promise<Response | WholeAnswer>): Promise<T> {
  let sent: Promise<Response | WholeAnswer>;
  try {
    sent = send();
  } catch (e) {
    return Promise.reject(sendFailure(e));
  }
  return sent.then(
    (response) => (response instanceof WholeAnswer ? wholeAnswerOf<T>(response) : responseAnswerOf<T>(response)),
    rejectSent,
  );
}

async function responseAnswerOf<T>(response: Response): Promise<T> {
  const type = response.headers.get('Content-Type') ?? '';
  if (!response.ok) {
    const text = await response.text();
    if (response.status === 404 && !type.startsWith('application/json')) throw new CommandNotFound(text);
    let value: unknown = text;
    try { value = JSON.parse(text); } catch { /* a plain text failure */ }
    throw new CommandError(value);
  }
  if (type.startsWith('application/octet-stream')) return (await response.arrayBuffer()) as T;
  if (type.startsWith('application/x-tessalune-shared')) {
    const n = Number(await response.text());
    stageMark('response');
    try {
      return (await sharedAnswer(n)) as T;
    } catch (e) {
      throw new CommandError(e instanceof Error ? e.message : String(e));
    }
  }
  const text = await response.text();
  return (text === '' ? null : JSON.parse(text)) as T;
}

// The same reading as a Response's, of an answer that came whole: with no await where the
// answer needs none, so a call resolves in the task its answer arrived in.
function wholeAnswerOf<T>(answer: WholeAnswer): T | Promise<T> {
  const { status, type } = answer;
  if (status < 200 || status > 299) {
    const text = answer.text();
    if (status === 404 && !type.startsWith('application/json')) throw new CommandNotFound(text);
    let value: unknown = text;
    try { value = JSON.parse(text); } catch { /* a plain text failure */ }
    throw new CommandError(value);
  }
  if (type.startsWith('application/octet-stream')) return answer.bytes() as T;
  if (type.startsWith('application/x-tessalune-shared')) {
    const n = Number(answer.text());
    stageMark('response');
    return sharedAnswer(n).then((v) => v as T, (e) => { throw new CommandError(e instanceof Error ? e.message : String(e)); });
  }
  const text = answer.text();
  return (text === '' ? null : JSON.parse(text)) as T;
}

// ---- large answers ----

// In a window, a large byte answer comes apart from its response, which says only its number:
// its bytes come in pieces through the program's extension of the web process (arrival.ts).

// The failure text a dialog shows for a rejected call or a thrown error.
export function errorText(e: unknown): string {
  if (e instanceof CommandError) return typeof e.value === 'string' ? e.value : JSON.stringify(e.value);
  if (e instanceof Error) return e.message;
  return String(e);
}

// ---- events ----

const listeners = new Map<string, Set<Listener>>();
let source: EventSource | null = null;
const sourceNames = new Set<string>();

function eventSource(): EventSource | null {
  if (source || !transport.events) return source;
  const label = windowLabel();
  if (!label) return null;
  source = transport.events(label);
  sourceNames.clear();
  return source;
}

// Subscribes to an event sent to this window; answers the function that ends the subscription.
export function listen(name: string, listener: Listener): () => void {
  let set = listeners.get(name);
  if (!set) listeners.set(name, (set = new Set()));
  set.add(listener);
  const es = eventSource();
  if (es && !sourceNames.has(name)) {
    sourceNames.add(name);
    es.addEventListener(name, (e) => {
      let payload: unknown = null;
      try { payload = JSON.parse((e as MessageEvent).data); } catch { /* no payload */ }
      deliver(name, payload);
    });
  }
  return () => { set!.delete(listener); };
}

// Resolves once an event sent to this window from now on reaches its listeners: at once in an
// application window (its shell calls the page directly), and under the page host once the
// window's event stream is connected. A caller that has the native side send events about a
// request it starts (a streamed relay answer, say) listens, waits for this, then calls.
export function eventsReady(): Promise<void> {
  const es = eventSource();
  if (!es || es.readyState === 1) return Promise.resolve();
  return new Promise((resolve) => es.addEventListener('open', () => resolve(), { once: true }));
}

export function deliver(name: string, payload: unknown): void {
  for (const l of [...(listeners.get(name) ?? [])]) l(payload);
}

// Ends every subscription of the page: a window that is asked to close drops them first.
export function removeAllListeners(): void {
  listeners.clear();
  source?.close();
  source = null;
}

// Sends an event to every window. Where the shell cannot broadcast (the page host), this
// window at least hears its own event.
export async function emit(name: string, payload: unknown = null): Promise<void> {
  try {
    await invoke('plugin:event|emit', { event: name, payload });
  } catch {
    deliver(name, payload);
  }
}

if (typeof window !== 'undefined') {
  window.__TESSALUNE_EVENT__ = deliver;
  window.__TESSALUNE_ANSWER__ = takePiece;
}

// ---- windows ----

// Windows are built hidden; each page shows its own window once it has drawn.
export async function showWindow(): Promise<void> {
  try { await invoke('plugin:window|show'); } catch { /* nothing to show under the page host */ }
}

export async function closeWindow(): Promise<void> {
  try { await invoke('plugin:window|close'); } catch { /* already gone */ }
}
