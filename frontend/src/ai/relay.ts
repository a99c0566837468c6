// Every request of the AI assistant leaves through the native side's HTTP relay (the `fetch`
// command), never from the page itself: the page's own origin would need every provider to
// allow it, and the relay keeps keys off redirects to other origins. The relay answers a whole
// body at once; it is handed to the model clients as a stream, so their streaming readers see
// the server-sent events as they would over the network.
import { invoke } from '../runtime/ipc';

export interface RelayAnswer { status: number; body: string }

export type Relay = (request: { method: 'GET' | 'POST'; url: string; headers: Record<string, string>; body?: string }) => Promise<RelayAnswer>;

let relay: Relay = (request) => invoke<RelayAnswer>('fetch', { ...request });

// Tests answer the relay themselves.
export function setRelay(r: Relay): void { relay = r; }

export function relayRequest(request: Parameters<Relay>[0]): Promise<RelayAnswer> { return relay(request); }

function headersOf(init: HeadersInit | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  new Headers(init ?? {}).forEach((value, name) => { out[name] = value; });
  return out;
}

// What the body looks like it is: the relay does not pass the answer's headers on, and the
// model clients read an event stream and a JSON answer apart.
const contentTypeOf = (body: string): string =>
  /^\s*(data|event|id|retry)\s*:/.test(body) || body.startsWith(':') ? 'text/event-stream' : 'application/json';

const abortError = () => new DOMException('The operation was aborted.', 'AbortError');

// A fetch function for the model clients over the relay. Aborting (Stop) rejects at once; the
// native request runs out by itself and its answer is dropped.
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
  const answer = await new Promise<RelayAnswer>((resolve, reject) => {
    const onAbort = () => reject(abortError());
    signal?.addEventListener('abort', onAbort, { once: true });
    relay({ method, url, headers, ...(body !== undefined ? { body } : {}) }).then(resolve, reject)
      .finally(() => signal?.removeEventListener('abort', onAbort));
  });
  const bytes = new TextEncoder().encode(answer.body);
  const stream = new ReadableStream<Uint8Array>({
    start(controller) {
      if (bytes.length > 0) controller.enqueue(bytes);
      controller.close();
    },
  });
  return new Response(answer.status === 204 || answer.status === 304 ? null : stream, {
    status: answer.status,
    headers: { 'Content-Type': contentTypeOf(answer.body) },
  });
};
