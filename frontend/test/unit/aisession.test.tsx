// The chat session over a scripted native side (chat list, batches of earlier messages) and the
// settings page's AI tabs drawn in jsdom against a recording transport.
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { ChatSession, type ChatItem } from '../../src/ai/session';
import { AgentsTab } from '../../src/ai/settings/AgentsTab';
import { ProvidersTab } from '../../src/ai/settings/ProvidersTab';
import { i18n, initI18n } from '../../src/runtime/i18n';
import { CommandError, setTransport } from '../../src/runtime/ipc';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
beforeAll(() => initI18n('en'));

function scriptedStore(initial: ChatItem[] = [], messages: unknown[] = []) {
  let items = [...initial];
  let next = 100;
  const calls: [string, Record<string, unknown>][] = [];
  const invoke = async <R,>(command: string, args: Record<string, unknown> = {}): Promise<R> => {
    calls.push([command, args]);
    switch (command) {
      case 'chat_list': return items as R;
      case 'create_chat': { const id = next++; items = [{ id, name: '', lastMessageAt: 1, lastAccessedAt: 1 }, ...items]; return id as R; }
      case 'delete_chat': items = items.filter((c) => c.id !== args.id); return null as R;
      case 'delete_all_chats': { const fresh = { id: next++, name: '', lastMessageAt: 2, lastAccessedAt: 2 }; items = [fresh]; return fresh as R; }
      case 'get_chat_detail': return { config: {}, messages } as R;
      default: return null as R;
    }
  };
  return { invoke, calls, items: () => items };
}

function session(store: ReturnType<typeof scriptedStore>, frames: (() => void)[] = []) {
  return new ChatSession('c1', {
    invoke: store.invoke,
    kind: () => 'PostgreSQL',
    toolContext: () => { throw new Error('no tools in this test'); },
    providers: () => [],
    agents: () => [],
    now: () => 5,
    nextFrame: (f) => { frames.push(f); },
  });
}

describe('chat session', () => {
  it('creates exactly one chat for a connection without chats, and opens the one used last otherwise', async () => {
    const empty = scriptedStore();
    const s = session(empty);
    await s.open();
    expect(empty.calls.filter(([c]) => c === 'create_chat')).toHaveLength(1);
    expect(s.getState().items).toHaveLength(1);

    const two = scriptedStore([{ id: 1, name: 'a', lastMessageAt: 1, lastAccessedAt: 10 }, { id: 2, name: 'b', lastMessageAt: 9, lastAccessedAt: 20 }]);
    const t = session(two);
    await t.open();
    expect(t.getState().current).toBe(2);
    expect(two.calls.some(([c]) => c === 'create_chat')).toBe(false);
  });

  it('deleting the last chat leaves one new empty chat', async () => {
    const store = scriptedStore([{ id: 1, name: 'only', lastMessageAt: 1, lastAccessedAt: 1 }]);
    const s = session(store);
    await s.open();
    await s.deleteChat(1);
    expect(store.calls.map(([c]) => c)).toContain('delete_all_chats');
    expect(s.getState().items.map((c) => c.name)).toEqual(['']);
    expect(s.getState().current).toBe(s.getState().items[0].id);
  });

  it('shows the last 10 of 35 messages at once and the rest in three more batches, sending blocked meanwhile', async () => {
    const messages = Array.from({ length: 35 }, (_, i) => ({ id: `m${i}`, role: i % 2 ? 'assistant' : 'user', parts: [{ type: 'text', text: `${i}` }] }));
    const frames: (() => void)[] = [];
    const store = scriptedStore([{ id: 1, name: '', lastMessageAt: 1, lastAccessedAt: 1 }], messages);
    const s = session(store, frames);
    await s.open();
    const shown = [s.getState().shown];
    while (frames.length) { frames.shift()!(); shown.push(s.getState().shown); }
    expect(shown).toEqual([10, 20, 30, 35, 35]);
    expect(s.ready).toBe(true);
  });

  it('a failed turn without a model shows "No Model selected" and keeps the question', async () => {
    const store = scriptedStore([{ id: 1, name: '', lastMessageAt: 1, lastAccessedAt: 1 }]);
    const s = session(store);
    await s.open();
    await s.send('hello');
    await vi.waitFor(() => expect(s.getState().error).toBe('No Model selected'));
    const saved = store.calls.filter(([c]) => c === 'update_chat_messages').at(-1)![1].messages as { parts: { text: string }[] }[];
    expect(saved.map((m) => m.parts[0].text)).toEqual(['hello']);
    expect(store.calls.find(([c]) => c === 'update_chat_name')![1]).toEqual({ id: 1, name: 'hello' });
  });

  // These failures were once dropped by the panel without a word (a New Chat that did nothing).
  // `then` is what the user does once the panel is open; null: the failure is in opening it.
  const two: ChatItem[] = [{ id: 1, name: 'a', lastMessageAt: 1, lastAccessedAt: 1 }, { id: 2, name: 'b', lastMessageAt: 1, lastAccessedAt: 2 }];
  const failures: [string, string, ChatItem[], ((s: ChatSession) => Promise<void>) | null][] = [
    ['reading the chat list', 'chat_list', two, null],
    ['creating the first chat', 'create_chat', [], null],
    ['a new chat', 'create_chat', two, (s) => s.newChat()],
    ['a rename', 'update_chat_name', two, (s) => s.rename('sales')],
    ['deleting one chat', 'delete_chat', two, (s) => s.deleteChat(1)],
    ['deleting every chat', 'delete_all_chats', two, (s) => s.deleteAll()],
    ['choosing a model', 'update_chat_config', two, (s) => s.setConfig({ model: 'm' })],
  ];
  it.each(failures)('puts a failure of %s (%s) in the panel\'s error line, and still rejects', async (_, command, items, then) => {
    const store = scriptedStore(items);
    const failing = async <R,>(c: string, args: Record<string, unknown> = {}): Promise<R> => {
      if (c === command) throw new CommandError('database is locked');
      return store.invoke<R>(c, args);
    };
    const s = new ChatSession('c1', { invoke: failing, kind: () => 'PostgreSQL', toolContext: () => { throw new Error('no tools'); },
      providers: () => [], agents: () => [], now: () => 5, nextFrame: () => {} });
    if (then === null) {
      await expect(s.open()).rejects.toThrow('database is locked');
    } else {
      await s.open();
      expect(s.getState().error).toBeNull();
      await expect(then(s)).rejects.toThrow('database is locked');
    }
    expect(s.getState().error).toBe('database is locked');
    expect(s.getState().loading).toBe(false);
  });
});

// ---- settings tabs ----

let calls: [string, unknown][] = [];
let answers: Record<string, unknown> = {};
setTransport({
  async call(command, args) {
    calls.push([command, args]);
    const body = command in answers ? answers[command] : null;
    return new Response(JSON.stringify(body), { status: 200, headers: { 'Content-Type': 'application/json' } });
  },
});
afterEach(() => { document.body.innerHTML = ''; calls = []; answers = {}; vi.useRealTimers(); });

async function mount(node: React.ReactElement) {
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  await act(async () => { root.render(<I18nextProvider i18n={i18n}>{node}</I18nextProvider>); });
  await act(async () => { await new Promise((r) => setTimeout(r, 0)); });
  return { host, root };
}

const type = async (el: HTMLInputElement | HTMLTextAreaElement, value: string) => {
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value')!.set!;
  await act(async () => { setter.call(el, value); el.dispatchEvent(new Event('input', { bubbles: true })); });
};

describe('AI settings tabs', () => {
  it('stores provider edits 600 ms after the last one, then tells the other windows', async () => {
    answers = { provider_list: [{ id: 7, name: 'Mine', config: { type: 'OpenAI', apiKey: '', baseURL: '' }, models: [] }] };
    const { host } = await mount(<ProvidersTab />);
    const name = host.querySelector<HTMLInputElement>('#ai-p-name')!;
    expect(name.value).toBe('Mine');
    expect(host.querySelector<HTMLInputElement>('#ai-p-url')!.placeholder).toBe('https://api.openai.com/v1');
    expect(host.querySelector<HTMLInputElement>('#ai-p-key')!.type).toBe('password');
    vi.useFakeTimers();
    await type(name, 'Mine 2');
    await act(async () => { vi.advanceTimersByTime(400); });
    await type(host.querySelector<HTMLInputElement>('#ai-p-key')!, 'sk-1');
    await act(async () => { vi.advanceTimersByTime(400); });
    expect(calls.filter(([c]) => c === 'update_provider')).toHaveLength(0);
    await act(async () => { vi.advanceTimersByTime(300); });
    vi.useRealTimers();
    await act(async () => { await new Promise((r) => setTimeout(r, 10)); });
    const updates = calls.filter(([c]) => c === 'update_provider');
    expect(updates).toEqual([['update_provider', { id: 7, name: 'Mine 2', config: { type: 'OpenAI', apiKey: 'sk-1', baseURL: '' }, models: [] }]]);
    expect(calls.filter(([c]) => c === 'plugin:event|emit').map(([, a]) => (a as { event: string }).event)).toEqual(['refresh-ai-models']);
  });

  it('shows the built-in agent disabled and creates new agents as Untitled', async () => {
    answers = { agent_list: [], create_agent: 3 };
    const { host } = await mount(<AgentsTab />);
    expect(host.querySelector<HTMLInputElement>('#ai-a-name')!.value).toBe('Agent');
    expect(host.querySelector<HTMLInputElement>('#ai-a-name')!.disabled).toBe(true);
    const button = [...host.querySelectorAll('button')].find((b) => b.textContent === 'New Agent')!;
    await act(async () => { button.click(); await new Promise((r) => setTimeout(r, 0)); });
    expect(calls.find(([c]) => c === 'create_agent')![1]).toEqual({ name: 'Untitled', instructions: 'You are a {{database}} assistant.' });
    expect(host.querySelector<HTMLInputElement>('#ai-a-name')!.value).toBe('Untitled');
    expect(host.querySelector<HTMLInputElement>('#ai-a-name')!.disabled).toBe(false);
    // The other windows are told a moment after the store: wait for that, then check it was told once.
    await vi.waitFor(() => expect(calls.some(([c]) => c === 'plugin:event|emit')).toBe(true), { timeout: 10000, interval: 20 });
    expect(calls.filter(([c]) => c === 'plugin:event|emit').map(([, a]) => (a as { event: string }).event)).toEqual(['refresh-agents']);
  });
});
