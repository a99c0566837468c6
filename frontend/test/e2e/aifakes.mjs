// Scripted fakes of the AI providers' APIs on loopback, one server for all three wire forms:
// Anthropic Messages (server-sent events), OpenAI-compatible chat completions (streamed
// chunks) and Gemini streamGenerateContent (alt=sse), plus each one's model list. A test
// queues the turns of a provider as steps ({ text } or { tool: { name, input } }, with an
// optional `delay` in ms before the answer); every request is recorded with its path, headers
// and JSON body. A step with `pause` writes its events one at a time, that many ms apart, as a
// provider does while it generates; with `gate` (a promise) it also holds the rest back after
// `gateAfter` events (default: all but the last) until the promise settles. With `cutAfter` it
// breaks the connection after that many events, as a provider or a proxy that drops a reply does. A record's `closedEarly` turns true when the client closed the
// connection before the answer's end (a Stop that reached the provider).
// Each provider checks its API key on every request, model lists included, where its service
// reads it (Anthropic's x-api-key or a bearer token, as its own SDK sends it; OpenAI's bearer
// token; Gemini's x-goog-api-key or `key`)
// and refuses a wrong or missing one with the status and error body its service sends.
import { createServer } from 'node:http';

// The keys the fake accepts, by provider.
export const keys = { anthropic: 'key-anthropic', openai: 'key-openai', gemini: 'key-gemini' };

const bearer = (req) => /^Bearer (.*)$/.exec(req.headers.authorization ?? '')?.[1];
// How each service reads the key from a request, and how it refuses one: [status, body].
const credential = {
  anthropic: (req) => req.headers['x-api-key'] ?? bearer(req),
  openai: (req) => bearer(req),
  gemini: (req, url) => req.headers['x-goog-api-key'] ?? url.searchParams.get('key') ?? undefined,
};
const masked = (key) => (key.length > 8 ? `${key.slice(0, 3)}${'*'.repeat(key.length - 7)}${key.slice(-4)}` : key);
const refusals = {
  anthropic: (key) => [401, { type: 'error', error: { type: 'authentication_error', message: key === undefined ? 'x-api-key header is required' : 'invalid x-api-key' } }],
  openai: (key) => [401, { error: key === undefined
    ? { message: "You didn't provide an API key. You need to provide your API key in an Authorization header using Bearer auth (i.e. Authorization: Bearer YOUR_KEY).", type: 'invalid_request_error', param: null, code: null }
    : { message: `Incorrect API key provided: ${masked(key)}. You can find your API key at https://platform.openai.com/account/api-keys.`, type: 'invalid_request_error', param: null, code: 'invalid_api_key' } }],
  gemini: (key) => (key === undefined
    ? [403, { error: { code: 403, message: 'Method doesn\'t allow unregistered callers (callers without established identity). Please use API Key or other form of API consumer identity to call this API.', status: 'PERMISSION_DENIED' } }]
    : [400, { error: { code: 400, message: 'API key not valid. Please pass a valid API key.', status: 'INVALID_ARGUMENT',
      details: [{ '@type': 'type.googleapis.com/google.rpc.ErrorInfo', reason: 'API_KEY_INVALID', domain: 'googleapis.com', metadata: { service: 'generativelanguage.googleapis.com' } }] } }]),
};

const sse = (events) => events.map(([event, data]) => `${event ? `event: ${event}\n` : ''}data: ${JSON.stringify(data)}\n\n`);

function anthropic(step, n) {
  const events = [['message_start', { type: 'message_start', message: { id: `msg_${n}`, type: 'message', role: 'assistant', model: 'fake', content: [], stop_reason: null, stop_sequence: null, usage: { input_tokens: 1, output_tokens: 1 } } }]];
  if (step.text !== undefined) {
    events.push(['content_block_start', { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } }]);
    for (const piece of step.text.match(/[\s\S]{1,12}/g) ?? []) events.push(['content_block_delta', { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: piece } }]);
  } else {
    events.push(['content_block_start', { type: 'content_block_start', index: 0, content_block: { type: 'tool_use', id: `toolu_${n}`, name: step.tool.name, input: {} } }]);
    events.push(['content_block_delta', { type: 'content_block_delta', index: 0, delta: { type: 'input_json_delta', partial_json: JSON.stringify(step.tool.input) } }]);
  }
  events.push(['content_block_stop', { type: 'content_block_stop', index: 0 }]);
  events.push(['message_delta', { type: 'message_delta', delta: { stop_reason: step.text !== undefined ? 'end_turn' : 'tool_use', stop_sequence: null }, usage: { output_tokens: 5 } }]);
  events.push(['message_stop', { type: 'message_stop' }]);
  return sse(events);
}

function openai(step, n) {
  const chunk = (delta, finish = null) => [null, { id: `c${n}`, object: 'chat.completion.chunk', created: 1, model: 'fake', choices: [{ index: 0, delta, finish_reason: finish }] }];
  const events = [];
  if (step.text !== undefined) {
    events.push(chunk({ role: 'assistant', content: '' }));
    for (const piece of step.text.match(/[\s\S]{1,12}/g) ?? []) events.push(chunk({ content: piece }));
    events.push(chunk({}, 'stop'));
  } else {
    events.push(chunk({ role: 'assistant', tool_calls: [{ index: 0, id: `call_${n}`, type: 'function', function: { name: step.tool.name, arguments: JSON.stringify(step.tool.input) } }] }));
    events.push(chunk({}, 'tool_calls'));
  }
  return [...sse(events), 'data: [DONE]\n\n'];
}

function gemini(step) {
  const part = step.text !== undefined ? { text: step.text } : { functionCall: { name: step.tool.name, args: step.tool.input } };
  return sse([[null, { candidates: [{ content: { parts: [part], role: 'model' }, finishReason: 'STOP', index: 0 }], usageMetadata: { promptTokenCount: 1, candidatesTokenCount: 1, totalTokenCount: 2 } }]]);
}

const models = {
  anthropic: { data: [{ id: 'claude-b', display_name: 'Beta Claude' }, { id: 'claude-a', display_name: 'Alpha Claude' }] },
  openai: { object: 'list', data: [{ id: 'gpt-fake' }] },
  gemini: { models: [{ name: 'models/gemini-fake', displayName: 'Gemini Fake' }] },
};

export function startAiFake() {
  const queues = { anthropic: [], openai: [], gemini: [] };
  const requests = [];
  let turn = 0;
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', async () => {
      const url = new URL(req.url, 'http://127.0.0.1');
      const family = url.pathname.split('/')[1];
      let json = null;
      try { json = body ? JSON.parse(body) : null; } catch { /* recorded as text */ }
      requests.push({ family, method: req.method, path: url.pathname, query: url.search, headers: req.headers, body: json ?? body, closedEarly: false, written: 0 });
      if (credential[family]) {
        const key = credential[family](req, url);
        if (key !== keys[family]) {
          const [status, doc] = refusals[family](key);
          res.writeHead(status, { 'Content-Type': 'application/json' });
          res.end(JSON.stringify(doc));
          return;
        }
      }
      if (req.method === 'GET' && /\/models$/.test(url.pathname) && models[family]) {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(models[family]));
        return;
      }
      const step = queues[family]?.shift();
      if (!step) { res.writeHead(500, { 'Content-Type': 'application/json' }); res.end(JSON.stringify({ error: { message: 'no scripted turn left' } })); return; }
      // The delay ends early when the client gives up: a long one must not hold the test's end.
      if (step.delay) await new Promise((r) => { const t = setTimeout(r, step.delay); res.once('close', () => { clearTimeout(t); r(); }); });
      turn += 1;
      const events = family === 'anthropic' ? anthropic(step, turn) : family === 'openai' ? openai(step, turn) : gemini(step);
      const record = requests.at(-1);
      res.on('close', () => { if (!res.writableFinished) record.closedEarly = true; });
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      if (!step.pause && !step.gate && step.cutAfter === undefined) { res.end(events.join('')); return; }
      for (const [i, event] of events.entries()) {
        if (record.closedEarly) return;
        if (i === step.cutAfter) { res.socket?.destroy(); return; }
        if (i > 0 && step.pause) await new Promise((r) => setTimeout(r, step.pause));
        if (step.gate && i === (step.gateAfter ?? events.length - 1)) await step.gate;
        if (record.closedEarly) return;
        res.write(event);
        record.written = i + 1;
      }
      record.events = events.length;
      res.end();
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}/`,
        requests,
        script(family, ...steps) { queues[family].push(...steps); },
        pending(family) { return queues[family].length; },
        stop: () => new Promise((r) => { server.closeAllConnections?.(); server.close(() => r()); }),
      });
    });
  });
}
