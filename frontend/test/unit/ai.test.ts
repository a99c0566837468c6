// The AI assistant's logic apart from the pages: the tools over a scripted database, the model
// lists over a scripted relay, the streamed relay over a scripted transport, the stored
// messages that can't be shown, and the built-in instructions.
import { beforeEach, describe, expect, it } from 'vitest';
import type { UIMessage } from 'ai';
import { instructionsFor, builtinInstructions } from '../../src/ai/instructions';
import { dropWaitingTools, joinMessages, splitMessages } from '../../src/ai/messages';
import { listModels, chatModels, type Provider, type ProviderConfig } from '../../src/ai/providers';
import { relayFetch, setRelay } from '../../src/ai/relay';
import { deliver, setTransport } from '../../src/runtime/ipc';
import { activeTools, buildTools, modelValue, notReadOnlyChart, readOnlyRefusal, type ToolContext } from '../../src/ai/tools';
import { ResultRows, type SqlQueryResult } from '../../src/runtime/rows';

function context(over: Partial<ToolContext> = {}) {
  const ran: string[] = [];
  const samples: [string[], number][] = [];
  const ctx: ToolContext = {
    kind: 'PostgreSQL',
    readOnly: false,
    catalogue: {
      schemas: async () => ({ currentSchema: 'public', schemas: ['public'] }),
      tables: async () => ({ main: [{ name: 't', type: 'table' }] }),
      schemaTables: async () => [],
      schemaForeignKeys: async () => [],
      columns: async () => [],
      foreignKeys: async () => ({}),
      indexes: async () => [],
    } as unknown as ToolContext['catalogue'],
    samples: async (_e, columns, n) => { samples.push([[...columns], n]); return Object.fromEntries(columns.map((c) => [c, ['x'.repeat(100), 7n, new Uint8Array([1, 2])]])); },
    query: async (sql): Promise<SqlQueryResult> => {
      ran.push(sql);
      return { columns: [{ name: 'month', datatype: 'text' }, { name: 'total', datatype: 'int8' }], rows: ResultRows.fromValues([['jan', 10n], ['feb', 2.555]]), rows_affected: null, duration: 3 };
    },
    statementReadonly: async (_k, sql) => /^\s*select/i.test(sql),
    autoApprove: () => ({}),
    random: () => 0.42,
    ...over,
  };
  return { ctx, ran, samples };
}

const exec = (tools: ReturnType<typeof buildTools>, name: string, input: unknown) =>
  (tools[name].execute as (i: unknown, o: unknown) => Promise<unknown>)(input, { toolCallId: 'x', messages: [] });

describe('tools', () => {
  it('offers five tools on kinds without schemas and six elsewhere', () => {
    expect(activeTools('SQLite')).toEqual(['getDatabaseSchema', 'getTableSchema', 'getColumnSampleValues', 'runSQLQuery', 'generateChart']);
    expect(activeTools('PostgreSQL')).toHaveLength(6);
  });

  it('clamps sample limits to 1..20 and cuts texts to 64 characters', async () => {
    const { ctx, samples } = context();
    const tools = buildTools(ctx);
    for (const [limit, n] of [[50, 20], [0, 1], [undefined, 5], [3.7, 3]] as const) {
      const out = await exec(tools, 'getColumnSampleValues', { schemaName: 'public', tableName: 't', columns: ['a'], limit }) as Record<string, unknown[]>;
      expect(samples.at(-1)![1]).toBe(n);
      expect(out.a).toEqual(['x'.repeat(64), 7, '[1,2]']);
    }
  });

  it('refuses a chart over a statement that changes data before anything runs', async () => {
    const { ctx, ran } = context();
    const input = { sql: 'UPDATE t SET a = 1', chartTitle: 'x', chartType: 'bar', dimension: 'month', series: ['total'] };
    await expect(exec(buildTools(ctx), 'generateChart', input)).rejects.toThrow(notReadOnlyChart);
    expect(ran).toEqual([]);
  });

  it('figures a chart per series and names a missing series column', async () => {
    const tools = buildTools(context().ctx);
    const chart = await exec(tools, 'generateChart', { sql: 'SELECT 1', chartTitle: 'x', chartType: 'bar', dimension: 'month', series: ['total'] }) as { series: unknown[] };
    expect(chart.series).toEqual([{ colorIndex: 42, min: 2.56, max: 10, avg: 6.28, sum: 12.56 }]);
    await expect(exec(tools, 'generateChart', { sql: 'SELECT 1', chartTitle: 'x', chartType: 'pie', dimension: 'month', series: ['nope'] }))
      .rejects.toThrow('Series column "nope" not found in query result');
  });

  it('reports N/A for every figure of an empty result', async () => {
    const { ctx } = context({ query: async () => ({ columns: [{ name: 'v', datatype: 'int' }], rows: ResultRows.fromValues([]), rows_affected: null, duration: 1 }) });
    const chart = await exec(buildTools(ctx), 'generateChart', { sql: 'SELECT v', chartTitle: 'x', chartType: 'line', dimension: 'v', series: ['v'] }) as { series: unknown[] };
    expect(chart.series).toEqual([{ colorIndex: 42, min: 'N/A', max: 'N/A', avg: 'N/A', sum: 'N/A' }]);
  });

  it('runs only read-only statements on a read-only connection', async () => {
    const { ctx, ran } = context({ readOnly: true });
    const tools = buildTools(ctx);
    await expect(exec(tools, 'runSQLQuery', { sql: 'DELETE FROM t' })).rejects.toThrow(readOnlyRefusal);
    const out = await exec(tools, 'runSQLQuery', { sql: 'SELECT 1' });
    expect(out).toEqual({ columns: [{ name: 'month', datatype: 'text' }, { name: 'total', datatype: 'int8' }], rows: [['jan', 10], ['feb', 2.555]], rows_affected: null, duration: 3 });
    expect(ran).toEqual(['SELECT 1']);
  });

  it('asks for approval unless the tool is auto-approved, and always for queries and charts', async () => {
    let approve: Record<string, boolean> = {};
    const tools = buildTools(context({ autoApprove: () => approve }).ctx);
    const needs = (name: string) => (typeof tools[name].needsApproval === 'function'
      ? (tools[name].needsApproval as (i: unknown, o: unknown) => boolean)({}, {}) : tools[name].needsApproval);
    expect(needs('getTableSchema')).toBe(true);
    approve = { getTableSchema: true, runSQLQuery: true };
    expect(needs('getTableSchema')).toBe(false);
    expect(needs('runSQLQuery')).toBe(true);
    expect(needs('generateChart')).toBe(true);
  });

  it('converts database values to what JSON carries', () => {
    expect([2n ** 53n - 1n, -(2n ** 53n), new Uint8Array([0, 255]), [1n], { a: 2n }].map(modelValue))
      .toEqual([2 ** 53 - 1, '-9007199254740992', '[0,255]', [1], { a: 2 }]);
  });
});

describe('instructions', () => {
  it('names the database for the model and falls back to the built-in agent', () => {
    expect(instructionsFor([], 99, 'Quenbase')).toContain('specializing in SQLite.');
    expect(instructionsFor([{ id: 3, name: 'x', instructions: '  For {{database}} and {{database}}.  ' }], 3, 'MSSQL'))
      .toBe('For Microsoft SQL Server(MSSQL) and Microsoft SQL Server(MSSQL).');
    expect(builtinInstructions.split('\n\n').map((s) => s.split('\n')[0]))
      .toEqual(['<identity>', '<operational_rules>', '<sql_standards>', '<value_grounding_protocol>', '<ui_rendering_protocol>', '<task_trigger>']);
  });
});

describe('model lists', () => {
  const answers = new Map<string, { status: number; body: string }>();
  const seen: { url: string; headers: Record<string, string> }[] = [];
  setRelay(async (r) => { seen.push({ url: r.url, headers: r.headers }); return answers.get(r.url) ?? { status: 404, body: '' }; });
  const config = (type: ProviderConfig['type'], baseURL = 'http://127.0.0.1:9/v1'): ProviderConfig => ({ type, apiKey: 'k', baseURL });

  it('reads each provider family\'s list shape', async () => {
    answers.set('http://127.0.0.1:9/v1/models', { status: 200, body: JSON.stringify({ data: [{ id: 'a', display_name: 'A', name: 'NA' }] }) });
    answers.set('http://127.0.0.1:9/v1/models?pageSize=1000', { status: 200, body: JSON.stringify({ models: [{ name: 'models/g', displayName: 'G' }] }) });
    expect(await listModels(config('OpenAI'))).toEqual([{ id: 'a', name: 'a' }]);
    expect(await listModels(config('Mistral'))).toEqual([{ id: 'a', name: 'NA' }]);
    expect(await listModels(config('Anthropic'))).toEqual([{ id: 'a', name: 'A' }]);
    expect(seen.at(-1)!.headers).toMatchObject({ 'x-api-key': 'k', 'anthropic-version': '2023-06-01' });
    expect(await listModels(config('Google Gemini'))).toEqual([{ id: 'g', name: 'G' }]);
    expect(seen.at(-1)!.headers).toEqual({ 'x-goog-api-key': 'k' });
    expect(await listModels(config('Ollama', '  http://127.0.0.1:9/v1  '))).toEqual([{ id: 'a', name: 'a' }]);
  });

  it('says what went wrong and where', async () => {
    answers.set('http://127.0.0.1:9/e/models', { status: 401, body: '' });
    answers.set('http://127.0.0.1:9/s/models', { status: 200, body: JSON.stringify({ data: [{ id: 1 }] }) });
    answers.set('http://127.0.0.1:9/j/models', { status: 200, body: 'not json' });
    await expect(listModels(config('OpenAI', 'http://127.0.0.1:9/e'))).rejects.toThrow('StatusCode: 401\nFrom: http://127.0.0.1:9/e/models');
    await expect(listModels(config('OpenAI', 'http://127.0.0.1:9/s'))).rejects.toThrow("From: http://127.0.0.1:9/s/models\nFailed to parse JSON at 'data.0.id', expected a string");
    await expect(listModels(config('OpenAI', 'http://127.0.0.1:9/j'))).rejects.toThrow(/^From: http:\/\/127.0.0.1:9\/j\/models\nFailed to parse JSON, /);
  });

  it('offers only providers with models that have an id or a name', () => {
    const p = (id: number, models: { id: string; name: string }[]): Provider => ({ id, name: '', config: config('OpenAI'), models });
    expect(chatModels([p(1, [{ id: '', name: '' }]), p(2, [{ id: '', name: '' }, { id: 'm', name: '' }])]).map((g) => [g.provider.id, g.models.length]))
      .toEqual([[2, 1]]);
  });

});

describe('streamed relay', () => {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  let started: (args: Record<string, unknown>) => void = () => {};
  const json = (v: unknown) => new Response(JSON.stringify(v), { headers: { 'Content-Type': 'application/json' } });
  beforeEach(() => {
    calls.length = 0;
    setTransport({
      call: async (command, args) => {
        calls.push({ command, args: args as Record<string, unknown> });
        if (command !== 'fetch_stream') return json(null);
        started(args as Record<string, unknown>);
        return json({ status: 200, headers: [['Content-Type', 'text/event-stream'], ['x-request-id', 'r1']] });
      },
    });
  });
  const send = (id: string, seq: number, rest: Record<string, unknown>) => deliver('fetch-stream', { id, seq, ...rest });
  const chunk = (text: string) => ({ chunk: btoa(String.fromCharCode(...new TextEncoder().encode(text))) });
  const text = (v: Uint8Array | undefined) => new TextDecoder().decode(v);

  it('hands each piece to the model client as it arrives, with the answer\'s own fields', async () => {
    let id = '';
    // A piece may come before the head's answer: it waits in the body.
    started = (args) => { id = String(args.stream); send(id, 0, chunk('event: a\ndata: 1\n\n')); };
    const r = await relayFetch('http://127.0.0.1:9/v1/messages', { method: 'POST', body: '{"stream":true}', headers: { 'x-api-key': 'k' } });
    expect(calls[0]).toEqual({ command: 'fetch_stream', args: { stream: id, method: 'POST', url: 'http://127.0.0.1:9/v1/messages', headers: { 'x-api-key': 'k' }, body: '{"stream":true}' } });
    expect(r.status).toBe(200);
    expect(r.headers.get('content-type')).toBe('text/event-stream');
    expect(r.headers.get('x-request-id')).toBe('r1');
    const reader = r.body!.getReader();
    expect(text((await reader.read()).value)).toBe('event: a\ndata: 1\n\n');
    send('another-stream', 1, chunk('not ours'));
    send(id, 1, chunk('data: caf\u00e9\n\n'));
    expect(text((await reader.read()).value)).toBe('data: caf\u00e9\n\n');
    send(id, 2, { done: true });
    expect((await reader.read()).done).toBe(true);
    expect(calls.map((c) => c.command)).toEqual(['fetch_stream']);
  });

  it('fails the body on a broken answer or a lost event, and stops the upstream request', async () => {
    let id = '';
    started = (args) => { id = String(args.stream); };
    const broken = await relayFetch('http://127.0.0.1:9/a', { method: 'POST' });
    send(id, 0, { error: 'Failed to read HTTP response: connection reset' });
    await expect(broken.text()).rejects.toThrow('Failed to read HTTP response: connection reset');

    const gap = await relayFetch('http://127.0.0.1:9/b', { method: 'POST' });
    send(id, 0, chunk('a'));
    send(id, 2, chunk('c'));
    await expect(gap.text()).rejects.toThrow(/part of the answer was lost/);
    expect(calls.at(-1)).toEqual({ command: 'cancel_fetch_stream', args: { stream: id } });

    // Stop while the body streams: the reader ends with an abort and the native side is told.
    const stop = new AbortController();
    const stopped = await relayFetch('http://127.0.0.1:9/c', { method: 'POST', signal: stop.signal });
    const reader = stopped.body!.getReader();
    send(id, 0, chunk('partial'));
    expect(text((await reader.read()).value)).toBe('partial');
    stop.abort();
    await expect(reader.read()).rejects.toThrow(/aborted/);
    expect(calls.at(-1)).toEqual({ command: 'cancel_fetch_stream', args: { stream: id } });

    const before = new AbortController();
    before.abort();
    await expect(relayFetch('http://127.0.0.1:9/d', { method: 'POST', signal: before.signal })).rejects.toThrow(/aborted/);
  });
});

describe('stored messages', () => {
  const text = (id: string, role: 'user' | 'assistant', t: string): UIMessage => ({ id, role, parts: [{ type: 'text', text: t }] });

  it('keeps messages that do not validate where they stood', async () => {
    const broken1 = { role: 'user', parts: [{ type: 'text', text: 'no id' }] };
    const broken2 = { id: 'z', role: 'robot', parts: [] };
    const { shown, hidden } = await splitMessages([broken1, text('a', 'user', 'hi'), broken2, text('b', 'assistant', 'yo')]);
    expect(shown.map((m) => m.id)).toEqual(['a', 'b']);
    expect(joinMessages([...shown, text('c', 'user', 'more')], hidden)).toEqual([broken1, shown[0], broken2, shown[1], text('c', 'user', 'more')]);
    // the message a hidden one followed is deleted: the hidden one is still kept
    expect(joinMessages([shown[1]], hidden)).toEqual([broken1, broken2, shown[1]]);
  });

  it('drops tool calls still waiting from the last answer before a new message', () => {
    const waiting = { type: 'tool-runSQLQuery', toolCallId: '1', state: 'approval-requested', input: { sql: 'x' }, approval: { id: 'p' } };
    const done = { type: 'tool-getTableSchema', toolCallId: '2', state: 'output-available', input: {}, output: {} };
    const m = (parts: unknown[]) => ({ id: 'a', role: 'assistant', parts }) as UIMessage;
    expect(dropWaitingTools([m([done, waiting])])[0].parts).toEqual([done]);
    expect(dropWaitingTools([text('u', 'user', 'q'), m([{ type: 'step-start' }, waiting])])).toEqual([text('u', 'user', 'q')]);
  });
});
