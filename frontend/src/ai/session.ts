// The AI chat of one database window: the connection's chat list, the open chat with its
// model turns, and the storing of both. State is plain data behind `subscribe`/`getState`; the
// panel draws it and calls the methods. Turns run through the chat client of the AI SDK with a
// transport that builds the agent afresh for every request, so a change of provider, model or
// agent counts from the next turn on.
import {
  AbstractChat, DirectChatTransport, lastAssistantMessageIsCompleteWithApprovalResponses, stepCountIs, ToolLoopAgent,
  type ChatState, type ChatStatus, type ChatTransport, type UIMessage,
} from 'ai';
import { errorText } from '../runtime/ipc';
import { Store } from '../ui/store';
import { isReplyCut } from './relay';
import type { SqlKind } from '../dialect/kinds';
import { instructionsFor, type Agent } from './instructions';
import { dropWaitingTools, joinMessages, splitMessages, type Hidden } from './messages';
import { modelClient, type Provider } from './providers';
import { activeTools, buildTools, type ToolContext } from './tools';


// The turn's error when the provider's reply broke off; the panel says so in the user's words.
export const replyCut = 'reply-cut';

export interface ChatItem { id: number; name: string; lastMessageAt: number; lastAccessedAt: number }
export interface ChatConfig { provider?: number; model?: string; agent?: number }

export const noModelSelected = 'No Model selected';
export const skipReason = 'The user chose to skip the tool call, they want to proceed without running it';
export const firstBatch = 10;
export const batchSize = 10;
const publishEvery = 300; // ms between redraws while an answer streams
const nameLength = 100;

export interface SessionState {
  items: ChatItem[];
  current: number | null;
  config: ChatConfig;
  messages: UIMessage[];
  shown: number; // how many of the last messages are drawn; the rest are being added
  status: ChatStatus;
  error: string | null;
  cancelled: boolean;
  loading: boolean;
}

export interface SessionPort {
  invoke<R = unknown>(command: string, args?: Record<string, unknown>): Promise<R>;
  kind(): SqlKind;
  toolContext(): ToolContext;
  providers(): readonly Provider[];
  agents(): readonly Agent[];
  now?: () => number;
  nextFrame?: (f: () => void) => void;
}

// The chat client's state, kept outside React: every change tells the session. The client writes
// a streaming reply into one message object in place, so each message is kept as a copy: a
// changed message is a new object, and the panel redraws only the messages that changed.
class PanelState implements ChatState<UIMessage> {
  status: ChatStatus = 'ready';
  error: Error | undefined = undefined;
  constructor(public messages: UIMessage[], private readonly changed: (urgent: boolean) => void) {}
  pushMessage = (m: UIMessage) => { this.messages = [...this.messages, this.snapshot(m)]; this.changed(false); };
  popMessage = () => { this.messages = this.messages.slice(0, -1); this.changed(false); };
  replaceMessage = (i: number, m: UIMessage) => { const copy = this.snapshot(m); this.messages = this.messages.map((x, j) => (j === i ? copy : x)); this.changed(false); };
  snapshot = <T,>(thing: T): T => structuredClone(thing);
}

class PanelChat extends AbstractChat<UIMessage> {
  constructor(readonly panelState: PanelState, transport: ChatTransport<UIMessage>, onFinish: (o: { isAbort: boolean; isError: boolean }) => void,
    onError: (e: Error) => void) {
    super({ state: panelState, transport, onFinish, onError, sendAutomaticallyWhen: lastAssistantMessageIsCompleteWithApprovalResponses });
  }
  protected override setStatus({ status, error }: { status: ChatStatus; error?: Error }): void {
    super.setStatus({ status, error });
    (this.panelState as unknown as { onStatus?: () => void }).onStatus?.();
  }
}

export class ChatSession extends Store<SessionState> {
  private chat: PanelChat | null = null;
  private hidden: Hidden[] = [];
  private timer: ReturnType<typeof setTimeout> | null = null;
  private opening = 0;
  private stopping = false;
  // Settings chosen before the chat has come (a model picked while the panel still loads): they
  // win over the chat's stored ones when it arrives, and are stored with it then.
  private early: Partial<ChatConfig> = {};

  constructor(private readonly cid: string, private readonly port: SessionPort) {
    super({
      items: [], current: null, config: {}, messages: [], shown: 0, status: 'ready', error: null, cancelled: false, loading: true,
    });
  }

  private set(patch: Partial<SessionState>): void {
    this.patch(patch);
  }

  private now(): number { return (this.port.now ?? Date.now)(); }

  // A call for the chat list or a chat's name or settings that fails is the user's to read: its
  // text goes to the panel's error line, and the promise still rejects for whoever waits on it.
  private async told<T>(work: () => Promise<T>): Promise<T> {
    try {
      return await work();
    } catch (e) {
      this.set({ loading: false, error: errorText(e) });
      throw e;
    }
  }

  // ---- the list ----

  // Opens the panel: the connection's chats, one created when there is none, and the one used
  // last opened.
  async open(): Promise<void> {
    const items = await this.told(() => this.listOrCreate());
    this.set({ items });
    const latest = items.reduce((a, b) => (b.lastAccessedAt > a.lastAccessedAt ? b : a));
    await this.openChat(latest.id);
  }

  private async listOrCreate(): Promise<ChatItem[]> {
    const items = await this.port.invoke<ChatItem[]>('chat_list', { cid: this.cid });
    if (items.length > 0) return items;
    const id = await this.port.invoke<number>('create_chat', { cid: this.cid });
    const now = this.now();
    return [{ id, name: '', lastMessageAt: now, lastAccessedAt: now }];
  }

  async newChat(): Promise<void> {
    const id = await this.told(() => this.port.invoke<number>('create_chat', { cid: this.cid }));
    const now = this.now();
    this.set({ items: [{ id, name: '', lastMessageAt: now, lastAccessedAt: now }, ...this.state.items] });
    await this.openChat(id);
  }

  async rename(name: string): Promise<void> {
    const id = this.state.current;
    if (id === null) return;
    await this.told(() => this.port.invoke('update_chat_name', { id, name }));
    this.set({ items: this.state.items.map((c) => (c.id === id ? { ...c, name } : c)) });
  }

  async deleteChat(id: number): Promise<void> {
    if (this.state.items.length <= 1) return this.deleteAll();
    await this.told(() => this.port.invoke('delete_chat', { id }));
    const items = this.state.items.filter((c) => c.id !== id);
    this.set({ items });
    if (this.state.current === id) {
      await this.closeChat();
      this.set({ current: null, messages: [], shown: 0, config: {} });
    }
  }

  async deleteAll(): Promise<void> {
    const fresh = await this.told(() => this.port.invoke<ChatItem>('delete_all_chats', { cid: this.cid }));
    await this.closeChat();
    this.set({ items: [fresh] });
    await this.openChat(fresh.id);
  }

  // ---- one chat ----

  private async closeChat(): Promise<void> {
    const chat = this.chat;
    this.chat = null;
    if (chat && (chat.status === 'streaming' || chat.status === 'submitted')) {
      this.stopping = true;
      // The chat is being left: a turn that fails to stop cleanly has nothing left to show it in.
      await chat.stop().catch(() => {});
    }
  }

  async openChat(id: number): Promise<void> {
    const serial = ++this.opening;
    await this.closeChat();
    this.set({ current: id, loading: true, messages: [], shown: 0, error: null, cancelled: false, status: 'ready' });
    let detail: { config: unknown; messages: unknown };
    try {
      detail = await this.port.invoke<{ config: unknown; messages: unknown }>('get_chat_detail', { id });
    } catch (e) {
      if (serial === this.opening) this.set({ loading: false, error: errorText(e) });
      throw e;
    }
    if (serial !== this.opening) return;
    const stored = Array.isArray(detail.messages) ? detail.messages : [];
    const { shown, hidden } = await splitMessages(stored);
    if (serial !== this.opening) return;
    this.hidden = hidden;
    const early = this.early;
    this.early = {};
    const config = { ...readConfig(detail.config), ...early };
    const now = this.now();
    this.chat = this.makeChat(shown);
    this.set({
      config, messages: shown, shown: Math.min(firstBatch, shown.length), loading: false,
      items: this.state.items.map((c) => (c.id === id ? { ...c, lastAccessedAt: now } : c)),
    });
    this.revealRest(serial);
    if (Object.keys(early).length > 0) await this.told(() => this.port.invoke('update_chat_config', { id, config }));
  }

  // Earlier messages join ten at a time, one batch per frame, newest first.
  private revealRest(serial: number): void {
    const frame = this.port.nextFrame ?? ((f) => requestAnimationFrame(() => f()));
    const step = () => {
      if (serial !== this.opening) return;
      const total = this.state.messages.length;
      if (this.state.shown >= total) return;
      this.set({ shown: Math.min(total, this.state.shown + batchSize) });
      frame(step);
    };
    frame(step);
  }

  get ready(): boolean { return !this.state.loading && this.state.shown >= this.state.messages.length; }

  async setConfig(patch: Partial<ChatConfig>): Promise<void> {
    const id = this.state.current;
    const config = { ...this.state.config, ...patch };
    this.set({ config });
    if (id === null || this.state.loading) {
      this.early = { ...this.early, ...patch };
      return;
    }
    await this.told(() => this.port.invoke('update_chat_config', { id, config }));
  }

  private transport(): ChatTransport<UIMessage> {
    return {
      sendMessages: async (options) => {
        const { provider: providerId, model: modelId, agent } = this.state.config;
        const provider = this.port.providers().find((p) => p.id === providerId);
        if (!provider || modelId === undefined || !provider.models.some((m) => m.id === modelId)) throw new Error(noModelSelected);
        const kind = this.port.kind();
        const tools = buildTools(this.port.toolContext());
        const built = new ToolLoopAgent({
          model: modelClient(provider, modelId),
          instructions: instructionsFor(this.port.agents(), agent, kind),
          tools,
          toolChoice: 'auto',
          stopWhen: stepCountIs(20),
          activeTools: activeTools(kind),
          maxRetries: 0,
          experimental_telemetry: { isEnabled: false },
        });
        // The stream would otherwise put "An error occurred." in place of every failure (a guard
        // for streams sent to a browser from a server): here the provider's own words, a refused
        // key among them, are the user's to read. Tool failures keep their own texts.
        const onError = (e: unknown) => (isReplyCut(e) ? replyCut : errorText(e));
        const transport = new DirectChatTransport({ agent: built, onError, redactToolErrors: false });
        return (transport as unknown as ChatTransport<UIMessage>).sendMessages(options);
      },
      reconnectToStream: async () => null,
    };
  }

  private makeChat(messages: UIMessage[]): PanelChat {
    const state = new PanelState(messages, () => this.schedule());
    (state as unknown as { onStatus: () => void }).onStatus = () => { if (this.chat?.panelState === state) this.publish(); };
    const chat = new PanelChat(state, this.transport(), ({ isAbort, isError }) => {
      if (this.chat !== chat) return;
      void this.turnEnded(isAbort && !isError);
    }, () => { /* the turn's failure is the chat's `error`, which publish() puts in the panel */ });
    return chat;
  }

  private schedule(): void {
    if (this.timer !== null) return;
    this.timer = setTimeout(() => { this.timer = null; this.publish(); }, publishEvery);
  }

  private publish(): void {
    if (this.timer !== null) { clearTimeout(this.timer); this.timer = null; }
    const chat = this.chat;
    if (!chat) return;
    const messages = chat.messages;
    this.set({
      messages,
      shown: Math.max(this.state.shown, messages.length - (this.state.messages.length - this.state.shown)),
      status: chat.status,
      error: chat.error ? (isReplyCut(chat.error) ? replyCut : chat.error.message || 'Unknown error') : null,
    });
  }

  private async turnEnded(aborted: boolean): Promise<void> {
    const stopped = aborted || this.stopping;
    this.stopping = false;
    this.publish();
    const now = this.now();
    const id = this.state.current;
    this.set({ cancelled: stopped, items: this.state.items.map((c) => (c.id === id ? { ...c, lastMessageAt: now } : c)) });
    await this.save();
  }

  private async save(): Promise<void> {
    const id = this.state.current;
    if (id === null || !this.chat) return;
    await this.port.invoke('update_chat_messages', { id, messages: joinMessages(this.chat.messages, this.hidden) }).catch((e) => {
      this.set({ error: errorText(e) });
    });
  }

  get busy(): boolean { return this.state.status === 'streaming' || this.state.status === 'submitted'; }

  async send(text: string): Promise<void> {
    const chat = this.chat;
    const id = this.state.current;
    if (!chat || id === null || !text.trim() || this.busy || !this.ready) return;
    const first = chat.messages.length === 0 && this.hidden.length === 0;
    chat.messages = dropWaitingTools(chat.messages);
    this.set({ cancelled: false, error: null });
    // Naming the chat after its first question is a convenience: if it fails, the chat keeps its
    // empty name (drawn as "New Chat") to be renamed by hand, and the turn goes ahead regardless.
    if (first) void this.rename(text.slice(0, nameLength)).catch(() => {});
    await chat.sendMessage({ text });
  }

  async stop(): Promise<void> {
    if (!this.chat || !this.busy) return;
    this.stopping = true;
    await this.chat.stop();
  }

  async answerApproval(approvalId: string, approved: boolean): Promise<void> {
    if (!this.chat) return;
    this.set({ cancelled: false, error: null });
    await this.chat.addToolApprovalResponse(approved ? { id: approvalId, approved: true } : { id: approvalId, approved: false, reason: skipReason });
    this.publish();
  }

  async regenerate(messageId: string): Promise<void> {
    if (!this.chat || this.busy) return;
    this.set({ cancelled: false, error: null });
    await this.chat.regenerate({ messageId });
  }

  async deleteMessage(messageId: string): Promise<void> {
    if (!this.chat) return;
    this.chat.messages = this.chat.messages.filter((m) => m.id !== messageId);
    this.publish();
    await this.save();
  }

  // Clears the open chat: the turn stops and every message goes, kept hidden ones too.
  async clear(): Promise<void> {
    if (!this.chat) return;
    if (this.busy) await this.stop();
    this.hidden = [];
    this.chat.messages = [];
    this.set({ messages: [], shown: 0, cancelled: false, error: null });
    await this.save();
  }

  dispose(): void {
    this.opening++;
    void this.closeChat();
    if (this.timer !== null) clearTimeout(this.timer);
  }
}

function readConfig(raw: unknown): ChatConfig {
  if (typeof raw !== 'object' || raw === null) return {};
  const r = raw as Record<string, unknown>;
  const out: ChatConfig = {};
  if (typeof r.provider === 'number') out.provider = r.provider;
  if (typeof r.model === 'string') out.model = r.model;
  if (typeof r.agent === 'number') out.agent = r.agent;
  return out;
}
