// Our AI client's answers, for setting beside a vendor's library: the pages' own model clients
// and model lists (src/ai/providers.ts, bundled for node here) with their calls and the streamed
// relay going to the page host as a window's would (the host's fetch and fetch_stream, its
// event stream read as the pages read it), so the provider's reply takes the same way to the
// same code as in the chat.
import { buildSync } from 'esbuild';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

// The pages read their window's label from the address: set once the window is open (useHost).
const address = { protocol: 'http:', search: '' };
globalThis.location ??= address;

const aiFolder = fileURLToPath(new URL('../../src/ai', import.meta.url));
const bundled = buildSync({
  stdin: { contents: "export { listModels, modelClient } from './providers'; export { setTransport } from '../runtime/ipc'; export { jsonSchema, streamText, tool } from 'ai';",
    resolveDir: aiFolder, loader: 'ts' },
  bundle: true, format: 'esm', platform: 'node', write: false, logLevel: 'silent',
  // The libraries' CommonJS parts ask for node's own modules.
  banner: { js: `import { createRequire } from 'node:module'; const require = createRequire(${JSON.stringify(import.meta.url)});` },
});
// The model clients' notes on models they do not know (the fakes' names) are not the test's.
globalThis.AI_SDK_LOG_WARNINGS = false;

const file = join(mkdtempSync(join(tmpdir(), 'tessalune-ourai-')), 'pages.mjs');
writeFileSync(file, bundled.outputFiles[0].text);
const pages = await import(pathToFileURL(file).href);
rmSync(dirname(file), { recursive: true, force: true });

// A server-sent event stream as the browser's EventSource gives it: `open`, then each event by name.
class EventStream {
  constructor(url) {
    this.readyState = 0;
    this.handlers = new Map();
    this.aborter = new AbortController();
    void this.read(url).catch(() => { this.readyState = 2; });
  }
  addEventListener(name, handler) {
    if (!this.handlers.has(name)) this.handlers.set(name, new Set());
    this.handlers.get(name).add(handler);
  }
  dispatch(name, event) { for (const h of [...(this.handlers.get(name) ?? [])]) h(event); }
  close() { this.readyState = 2; this.aborter.abort(); }
  async read(url) {
    const response = await fetch(url, { signal: this.aborter.signal, headers: { Accept: 'text/event-stream' } });
    this.readyState = 1;
    this.dispatch('open', {});
    const decoder = new TextDecoder();
    let buffer = '';
    for await (const chunk of response.body) {
      buffer += decoder.decode(chunk, { stream: true });
      for (let end = buffer.indexOf('\n\n'); end >= 0; end = buffer.indexOf('\n\n')) {
        const block = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        let name = 'message';
        const data = [];
        for (const line of block.split('\n')) {
          if (line.startsWith('event:')) name = line.slice(6).trim();
          else if (line.startsWith('data:')) data.push(line.slice(5).replace(/^ /, ''));
        }
        this.dispatch(name, { data: data.join('\n') });
      }
    }
  }
}

let streams = [];
// Points the pages' calls at `host`, as those of a database window the chat runs in (the host
// relays a provider's streamed reply to a window it has open); answers the function that ends
// the window's event stream.
export async function useHost(host) {
  const name = 'AI comparison';
  const config = { type: 'SQLite', options: { path: join(tmpdir(), 'tessalune-ai-comparison.db'), readonly: false, initial: null } };
  const cid = await host.call('create_connection', { name, config });
  await host.call('new_database_window', { connection: { cid, name, config }, closeConnectionsWindow: false, reopenIfExists: false });
  const label = String(cid);
  address.search = `?label=${encodeURIComponent(label)}`;
  pages.setTransport({
    call: (command, args) => fetch(`${host.url}ipc/${command}`, { method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Window-Label': label }, body: JSON.stringify(args) }),
    events: (name) => { const s = new EventStream(`${host.url}events?label=${encodeURIComponent(name)}`); streams.push(s); return s; },
  });
  return () => { for (const s of streams) s.close(); streams = []; };
}

const provider = (type, apiKey, baseURL) => ({ id: 1, name: type, config: { type, apiKey, baseURL }, models: [] });

// The model ids our settings page lists for a provider.
export const ourModels = async (type, apiKey, baseURL) => (await pages.listModels({ type, apiKey, baseURL })).map((m) => m.id);

// What the chat's model client reads of one streamed answer: its text, and the tool calls it
// asks for (`tools`: name -> JSON schema of the input).
export async function ourAnswer(type, apiKey, baseURL, model, tools = {}) {
  let failure = null;
  const result = pages.streamText({
    model: pages.modelClient(provider(type, apiKey, baseURL), model),
    messages: [{ role: 'user', content: 'Sales?' }],
    onError: ({ error }) => { failure = error; },
    tools: Object.fromEntries(Object.entries(tools).map(([name, schema]) => [name, pages.tool({ inputSchema: pages.jsonSchema(schema) })])),
  });
  let text = '';
  for await (const part of result.textStream) text += part;
  if (failure) throw failure;
  const calls = (await result.toolCalls).map((c) => [c.toolName, c.input]);
  return { text, calls };
}
