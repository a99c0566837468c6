// Every request of the AI assistant leaves through the native side's HTTP relay, never from the
// page itself: the page's own origin would need every provider to allow it, and the relay keeps
// keys off redirects to other origins.
//
// Two forms. `relayRequest` (the `fetch` command) answers a short body whole: model lists.
// `relayFetch` is the `fetch` the model clients get: the native side answers the head of the
// `fetch_stream` command and sends the body to this window as "fetch-stream" events while the
// provider still writes it, so a reply appears as it is generated. Aborting (Stop) cancels the
// upstream request at once (`cancel_fetch_stream`).
import { eventsReady, listen } from '../runtime/ipc';
import * as commands from './commands';
import type { RelayAnswer, RelayRequest } from './commands';

export type { RelayAnswer, RelayRequest } from './commands';

export type Relay = (request: RelayRequest) => Promise<RelayAnswer>;

let relay: Relay = commands.relayFetch;

// Tests answer the whole-body relay themselves.
export function setRelay(r: Relay): void { relay = r; }

export function relayRequest(request: RelayRequest): Promise<RelayAnswer> { return relay(request); }

function headersOf(init: HeadersInit | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  new Headers(init ?? {}).forEach((value, name) => { out[name] = value; });
  return out;
}

const abortError = () => new DOMException('The operation was aborted.', 'AbortError');

// The provider's reply broke off after its head: the connection ended before the body did. The
// model clients wrap it in failures of their own ("Failed to process successful response"); the
// chat finds it in their causes and says the reply was cut off.
export class ReplyCutError extends TypeError {
  constructor(detail: string) {
    super(detail);
    this.name = 'ReplyCutError';
  }
}

// Whether `e`, or a failure it was caused by, is a reply that broke off.
export function isReplyCut(e: unknown): boolean {
  for (let x: unknown = e, depth = 0; x && depth < 8; x = (x as { cause?: unknown }).cause, depth += 1) {
    if (x instanceof ReplyCutError || (x as { name?: unknown }).name === 'ReplyCutError') return true;
  }
  return false;
}

// What the native side sends: the head as the answer of `fetch_stream`, then numbered events.
interface StreamHead { status: number; headers: [string, string][] }
interface StreamEvent { id: string; seq: number; chunk?: string; done?: boolean; error?: string }

// Names are unique within the window: the native side refuses a name that is still running.
let streams = 0;
const streamName = () => `s${Date.now().toString(36)}-${(streams += 1).toString(36)}-${Math.random().toString(36).slice(2, 8)}`;

const bytesOf = (base64: string): Uint8Array => Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));

// Statuses whose response has no body by definition.
const bodiless = new Set([204, 205, 304]);

function responseHeaders(fields: [string, string][]): Headers {
  const headers = new Headers();
  for (const [name, value] of fields) {
    try { headers.append(name, value); } catch { /* a field the page cannot hold (not Latin-1): left out */ }
  }
  return headers;
}

// The request through the streamed relay; resolves with the head, its body filling as the
// events arrive.
function streamedRelay(request: RelayRequest, signal: AbortSignal | undefined): Promise<Response> {
  const id = streamName();
  let controller!: ReadableStreamDefaultController<Uint8Array>;
  let expected = 0;
  let over = false;
  let rejectHead: ((e: unknown) => void) | null = null;
  const cancelUpstream = () => { void commands.cancelFetchStream(id).catch(() => { /* already over */ }); };
  const finish = () => {
    over = true;
    unlisten();
    signal?.removeEventListener('abort', onAbort);
  };
  const fail = (e: unknown) => {
    if (over) return;
    finish();
    try { controller.error(e); } catch { /* the reader is gone */ }
  };
  const body = new ReadableStream<Uint8Array>({
    start(c) { controller = c; },
    // The reader gave up on the rest: the provider need not write it.
    cancel() {
      if (over) return;
      finish();
      cancelUpstream();
    },
  });
  const unlisten = listen('fetch-stream', (payload) => {
    const e = payload as StreamEvent | null;
    if (!e || e.id !== id || over) return;
    if (e.seq !== expected) {
      // The event channel lost part of the body: what is left would read as a different answer.
      cancelUpstream();
      fail(new TypeError('Failed to read HTTP response: part of the answer was lost on its way to the page'));
      return;
    }
    expected += 1;
    if (typeof e.chunk === 'string') {
      controller.enqueue(bytesOf(e.chunk));
    } else if (e.done) {
      finish();
      controller.close();
    } else {
      fail(new ReplyCutError(e.error ?? 'Failed to read HTTP response'));
    }
  });
  function onAbort() {
    const wasOver = over;
    fail(abortError());
    rejectHead?.(abortError());
    if (!wasOver) cancelUpstream();
  }
  signal?.addEventListener('abort', onAbort, { once: true });

  return new Promise<Response>((resolve, reject) => {
    rejectHead = reject;
    eventsReady()
      .then(() => {
        if (over) throw abortError();
        return commands.fetchStream<StreamHead>(id, request);
      })
      .then((head) => {
        rejectHead = null;
        // Stopped while the call was on its way: the cancel may have come first, so again.
        if (over && signal?.aborted) { cancelUpstream(); return; }
        const status = head.status;
        if (bodiless.has(status)) {
          if (!over) { finish(); cancelUpstream(); }
          resolve(new Response(null, { status, headers: responseHeaders(head.headers) }));
          return;
        }
        resolve(new Response(body, { status, headers: responseHeaders(head.headers) }));
      }, (e) => {
        rejectHead = null;
        if (!over) finish();
        reject(e);
      });
  });
}

// A fetch function for the model clients over the streamed relay.
export const relayFetch: typeof fetch = async (input, init) => {
  const request = input instanceof Request ? input : null;
  const url = request ? request.url : String(input);
  const method = (init?.method ?? request?.method ?? 'GET').toUpperCase();
  if (method !== 'GET' && method !== 'POST') throw new TypeError(`Unsupported method ${method}`);
  const headers = { ...(request ? headersOf(request.headers) : {}), ...headersOf(init?.headers) };
  let body: string | undefined;
  const given = init?.body ?? (request ? await request.text() : undefined);
  if (typeof given === 'string') body = given;
  else if (given instanceof Uint8Array || given instanceof ArrayBuffer) body = new TextDecoder().decode(given);
  else if (given != null) body = await new Response(given as BodyInit).text();
  const signal = init?.signal ?? request?.signal ?? undefined;
  if (signal?.aborted) throw abortError();
  return streamedRelay({ method, url, headers, ...(body !== undefined ? { body } : {}) }, signal);
};
