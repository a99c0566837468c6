// The AI chat panel of a database window: the header with the chat's name and the chat list,
// the messages of the open chat, and the footer where the user types and picks the agent and
// the model. The session (session.ts) holds the state; this file draws it.
import * as Dialog from '@radix-ui/react-dialog';
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import * as Popover from '@radix-ui/react-popover';
import type { UIMessage } from 'ai';
import { ArrowUp, Bot, ChevronDown, Copy, History, MessageSquarePlus, RotateCcw, ShieldCheck, Square, Trash2 } from 'lucide-react';
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { useTranslation } from 'react-i18next';
import * as ContextMenu from '@radix-ui/react-context-menu';
import { errorText } from '../runtime/ipc';
import * as commands from './commands';
import { writeClipboard } from '../runtime/shell';
import { statementReadonly } from '../editor/commands';
import { showMessage } from '../ui/dialogs';
import { useWindow, useWindowStore, type WindowStore } from '../window/store';
import { autoApproveOf, loadAutoApprove, setAutoApprove, useAgents, useProviders } from './data';
import { builtinAgent, builtinAgentId, type Agent } from './instructions';
import { messageText } from './messages';
import { Markdown } from './Markdown';
import { chatModels, type Provider } from './providers';
import { ChatSession, replyCut, type ChatConfig, type ChatItem, type SessionState } from './session';
import { activeTools, autoApprovable, type ToolContext } from './tools';
import { ToolPartView, type ToolPart } from './ToolParts';
import { ContextMenuItem, MenuItem } from '../ui/MenuItem';
import { IconButton } from '../ui/IconButton';
import './locales';
import './ai.css';

const stickWithin = 100; // px from the bottom within which the list follows new text

// The session's list and settings calls put their failure in the panel's error line themselves
// (session.ts `told`); the rejection they still return has nothing more to tell.
const shownInPanel = () => {};

// A failure outside the chat (the clipboard, the settings window) is told in a message dialog.
function tellFailure(t: (k: string) => string) {
  return (e: unknown) => showMessage(t('ai_error'), errorText(e));
}

function toolContextOf(store: WindowStore, cid: string): ToolContext {
  const options = (store.connection?.config.options ?? {}) as Record<string, unknown>;
  return {
    kind: store.dialect.kind,
    readOnly: options.readonly === true,
    catalogue: store.catalogue,
    samples: (e, columns, n) => store.dialect.samples(e, columns, n),
    query: (sql) => store.dialect.query(sql),
    statementReadonly: (kind, sql) => statementReadonly(kind, sql),
    autoApprove: () => autoApproveOf(cid),
  };
}

export function ChatPanel() {
  const { t } = useTranslation();
  const keyValue = useWindow((s) => s.connection.keyValue);
  const cid = useWindow((s) => s.connection.connection?.cid ?? '');
  if (keyValue) {
    return (
      <div className="ai-panel">
        <div className="ai-empty"><Bot size={36} strokeWidth={1.4} /><h3>{t('ai_title')}</h3><p>{t('ai_onlySql')}</p></div>
      </div>
    );
  }
  if (!cid) return <div className="ai-panel" />;
  return <SqlChatPanel cid={cid} />;
}

function SqlChatPanel({ cid }: { cid: string }) {
  const store = useWindowStore();
  const providers = useProviders();
  const agents = useAgents();
  const live = useRef({ providers, agents });
  live.current = { providers, agents };
  const session = useMemo(() => new ChatSession(cid, {
    invoke: (command, args) => commands.chatCommand(command, args),
    kind: () => store.dialect.kind,
    toolContext: () => toolContextOf(store, cid),
    providers: () => live.current.providers,
    agents: () => live.current.agents,
  }), [cid, store]);
  const state = useSyncExternalStore(session.subscribe, session.getState);
  useEffect(() => {
    void loadAutoApprove(cid);
    void session.open().catch(shownInPanel);
    return () => session.dispose();
  }, [session, cid]);

  // Allow / Skip of the first call waiting for approval.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!e.ctrlKey || e.key !== 'Enter') return;
      const pending = pendingApproval(session.getState().messages);
      if (e.shiftKey || !pending) return;
      e.preventDefault();
      void session.answerApproval(pending, !e.altKey);
    };
    const onClear = (e: KeyboardEvent) => {
      if (e.ctrlKey && e.shiftKey && e.key.toLowerCase() === 'k') { e.preventDefault(); void session.clear(); }
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('keydown', onClear);
    return () => { window.removeEventListener('keydown', onKey); window.removeEventListener('keydown', onClear); };
  }, [session]);

  return (
    <div className="ai-panel" data-testid="ai-panel">
      <Header session={session} state={state} />
      <MessageList session={session} state={state} />
      <Footer session={session} state={state} providers={providers} agents={agents} />
    </div>
  );
}

function pendingApproval(messages: readonly UIMessage[]): string | null {
  for (const m of messages) {
    for (const p of m.parts as unknown as ToolPart[]) {
      if (p.state === 'approval-requested' && p.approval) return p.approval.id;
    }
  }
  return null;
}

// ---- header ----

function since(t: (k: string, o?: Record<string, unknown>) => string, at: number): string {
  const minutes = Math.floor((Date.now() - at) / 60000);
  if (minutes < 1) return t('ai_justNow');
  if (minutes < 60) return t('ai_minutesAgo', { n: minutes });
  if (minutes < 60 * 24) return t('ai_hoursAgo', { n: Math.floor(minutes / 60) });
  return t('ai_daysAgo', { n: Math.floor(minutes / 1440) });
}

function Header({ session, state }: { session: ChatSession; state: SessionState }) {
  const { t } = useTranslation();
  const current = state.items.find((c) => c.id === state.current);
  const [renaming, setRenaming] = useState(false);
  return (
    <div className="ai-header">
      <button className="btn ghost ai-chat-name" title={t('ai_rename')} onClick={() => current && setRenaming(true)} data-testid="ai-chat-name">
        {current?.name || t('ai_newChat')}
      </button>
      <IconButton label={t('ai_newChat')} onClick={() => void session.newChat().catch(shownInPanel)}><MessageSquarePlus size={16} /></IconButton>
      <ChatList session={session} state={state} />
      <AutoApproval />
      {renaming && current && <RenameDialog name={current.name} onClose={() => setRenaming(false)} onSave={(name) => void session.rename(name).catch(shownInPanel)} />}
    </div>
  );
}

function RenameDialog({ name, onClose, onSave }: { name: string; onClose: () => void; onSave: (name: string) => void }) {
  const { t } = useTranslation();
  const [value, setValue] = useState(name);
  return (
    <Dialog.Root open onOpenChange={(o) => { if (!o) onClose(); }}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className="dialog" aria-describedby={undefined}>
          <Dialog.Title asChild><h2>{t('ai_rename')}</h2></Dialog.Title>
          <form className="ai-form" onSubmit={(e) => { e.preventDefault(); onSave(value); onClose(); }}>
            <div className="field"><label htmlFor="ai-rename">{t('ai_name')}</label>
              <input id="ai-rename" className="input" autoFocus value={value} onChange={(e) => setValue(e.target.value)} /></div>
            <div className="actions">
              <button type="button" className="btn" onClick={onClose}>{t('ai_cancel')}</button>
              <button type="submit" className="btn primary">{t('ai_save')}</button>
            </div>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function ChatList({ session, state }: { session: ChatSession; state: SessionState }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const items = [...state.items].sort((a, b) => b.lastMessageAt - a.lastMessageAt);
  const choose = (c: ChatItem) => { setOpen(false); void session.openChat(c.id).catch(shownInPanel); };
  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger asChild>
        <IconButton label={t('ai_chats')}><History size={16} /></IconButton>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="menu ai-chat-list" align="end" sideOffset={4}>
          <div className="ai-list-head">
            <span className="menu-label">{t('ai_chats')}</span>
            <button className="btn ghost ai-small danger-text" onClick={() => void session.deleteAll().catch(shownInPanel)}>{t('ai_deleteAll')}</button>
          </div>
          {items.map((c) => (
            <div key={c.id} className={`ai-list-item${c.id === state.current ? ' current' : ''}`} role="button" tabIndex={0}
              onClick={() => choose(c)} onKeyDown={(e) => { if (e.key === 'Enter') choose(c); }}>
              <span className="ai-list-name">{c.name || t('ai_newChat')}</span>
              <span className="ai-faint">{since(t, c.lastMessageAt)}</span>
              <IconButton label={t('ai_delete')} className="ai-small"
                onClick={(e) => { e.stopPropagation(); void session.deleteChat(c.id).catch(shownInPanel); }}><Trash2 size={13} /></IconButton>
            </div>
          ))}
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

function AutoApproval() {
  const { t } = useTranslation();
  const store = useWindowStore();
  const cid = store.connection?.cid ?? '';
  const [, redraw] = useState(0);
  const approve = autoApproveOf(cid);
  return (
    <Popover.Root onOpenChange={(o) => { if (o) void loadAutoApprove(cid).then(() => redraw((n) => n + 1)); }}>
      <Popover.Trigger asChild>
        <IconButton label={t('ai_autoApproval')}><ShieldCheck size={16} /></IconButton>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="menu ai-approvals" align="end" sideOffset={4}>
          <div className="menu-label">{t('ai_autoApproval')}</div>
          {activeTools(store.dialect.kind).map((name) => (
            <label key={name} className="ai-approval-row">
              <span className="ai-tool-name">{name}</span>
              {autoApprovable.includes(name)
                ? <input type="checkbox" role="switch" aria-label={name} checked={approve[name] === true}
                  onChange={(e) => void setAutoApprove(cid, name, e.target.checked).finally(() => redraw((n) => n + 1))} />
                : <span className="ai-faint">{t('ai_manual')}</span>}
            </label>
          ))}
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

// ---- messages ----

// The list draws only the messages in and near the view: a long chat keeps a few dozen messages
// on the page rather than thousands, so nothing the user does (typing a question, a reply
// streaming in) lays out or paints the whole history. Messages not drawn count at their last
// measured height, or at a fixed guess while they have never been drawn: a guess that moved with
// each measurement would move every message above the view, and the view with them.
const spare = 800; // px drawn beyond each edge of the view
const guess = 160; // px taken for a message never drawn

interface Slots { first: number; end: number; above: number; below: number }

function slotsOf(ids: readonly string[], heights: Map<string, number>, top: number, height: number, atEnd: boolean): Slots {
  const size = (i: number) => heights.get(ids[i]) ?? guess;
  let total = 0;
  for (let i = 0; i < ids.length; i++) total += size(i);
  // Following the newest message, the view is the list's end whatever was last scrolled.
  const from = (atEnd ? Math.max(0, total - height) : top) - spare;
  const to = (atEnd ? total : top + height) + spare;
  let y = 0;
  let first = 0;
  while (first < ids.length && y + size(first) < from) { y += size(first); first += 1; }
  const above = y;
  let end = first;
  while (end < ids.length && y < to) { y += size(end); end += 1; }
  return { first, end, above, below: total - y };
}

function MessageList({ session, state }: { session: ChatSession; state: SessionState }) {
  const { t } = useTranslation();
  const kind = useWindowStore().dialect.kind;
  const ref = useRef<HTMLDivElement>(null);
  const stick = useRef(true);
  const heights = useRef(new Map<string, number>());
  const [view, setView] = useState({ top: 0, height: 0 });
  const [, measured] = useState(0);
  const shown = state.messages.slice(state.messages.length - state.shown);
  const ids = shown.map((m) => m.id);
  const slots = slotsOf(ids, heights.current, view.top, view.height, stick.current);
  useLayoutEffect(() => {
    const el = ref.current;
    if (el && stick.current) el.scrollTop = el.scrollHeight;
  });
  // The view's size: the panel resized, or the question box grown by a line.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const read = () => setView((v) => (v.top === el.scrollTop && v.height === el.clientHeight ? v : { top: el.scrollTop, height: el.clientHeight }));
    read();
    const ro = new ResizeObserver(read);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  // Each drawn message's height, as it is drawn and whenever it changes (a reply streaming in, a
  // chart drawn, a tool's details opened).
  const observer = useMemo(() => (typeof ResizeObserver === 'undefined' ? null : new ResizeObserver((entries) => {
    let changed = false;
    for (const e of entries) {
      const id = (e.target as HTMLElement).dataset.slot;
      const h = (e.target as HTMLElement).offsetHeight;
      if (id === undefined || h === 0 || heights.current.get(id) === h) continue;
      heights.current.set(id, h);
      changed = true;
    }
    if (changed) measured((n) => n + 1);
  })), []);
  useEffect(() => () => observer?.disconnect(), [observer]);
  const slotRef = useCallback((el: HTMLDivElement) => {
    observer?.observe(el);
    return () => observer?.unobserve(el);
  }, [observer]);
  const busy = state.status === 'streaming' || state.status === 'submitted';
  const lastAssistant = state.messages.at(-1)?.role === 'assistant' ? state.messages.at(-1)!.id : null;
  return (
    <ContextMenu.Root>
      <ContextMenu.Trigger asChild>
        <div className="ai-messages" ref={ref} data-testid="ai-messages"
          onScroll={(e) => {
            const el = e.currentTarget;
            stick.current = el.scrollHeight - el.scrollTop - el.clientHeight <= stickWithin;
            const top = el.scrollTop;
            setView((v) => (v.top === top ? v : { top, height: el.clientHeight }));
          }}>
          {state.messages.length === 0 && !state.loading && (
            <div className="ai-empty">
              <Bot size={36} strokeWidth={1.4} /><h3>{t('ai_title')}</h3>
              <p>{t('ai_inaccurate')}</p><p className="ai-warning">{t('ai_beta')}</p>
            </div>
          )}
          {slots.above > 0 && <div className="ai-unseen" style={{ height: slots.above }} />}
          {shown.slice(slots.first, slots.end).map((m) => (
            <div key={m.id} className="ai-slot" data-slot={m.id} ref={slotRef}>
              <MessageView message={m} kind={kind} streaming={busy && m.id === lastAssistant} session={session} />
            </div>
          ))}
          {slots.below > 0 && <div className="ai-unseen" style={{ height: slots.below }} />}
          {state.status === 'submitted' && <div className="ai-faint ai-pending">…</div>}
          {state.error && <div className="ai-error-text" data-testid="ai-error">{state.error === replyCut ? t('ai_replyCut') : state.error}</div>}
          {state.cancelled && !state.error && <div className="ai-faint ai-cancelled" data-testid="ai-cancelled">{t('ai_cancelled')}</div>}
        </div>
      </ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className="menu">
          <ContextMenuItem onSelect={() => void session.clear()} shortcut="Ctrl+Shift+K">{t('ai_clearChat')}</ContextMenuItem>
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}

// Drawn again only when its message, or whether it is the one streaming, changes: scrolling the
// list redraws none of the messages already drawn.
const MessageView = memo(function MessageView({ message, kind, streaming, session }: {
  message: UIMessage; kind: string; streaming: boolean; session: ChatSession;
}) {
  const { t } = useTranslation();
  const onAnswer = (id: string, ok: boolean) => void session.answerApproval(id, ok);
  return (
    <div className={`ai-message ${message.role}`} data-role={message.role} data-testid="ai-message">
      {message.parts.map((p, i) => {
        if (p.type === 'text') return message.role === 'user' ? <div key={i} className="ai-user-text">{p.text}</div> : <Markdown key={i} text={p.text} />;
        if (p.type === 'reasoning') {
          return (
            <details key={i} className="ai-thinking">
              <summary>{streaming && p.state === 'streaming' ? t('ai_thinkingNow') : t('ai_thinking')}</summary>
              <div className="ai-thinking-text">{p.text}</div>
            </details>
          );
        }
        if (p.type.startsWith('tool-')) return <ToolPartView key={i} part={p as unknown as ToolPart} kind={kind} onAnswer={onAnswer} />;
        return null;
      })}
      {!streaming && (
        <div className="ai-message-actions">
          <IconButton label={t('ai_copy')} className="ai-small" onClick={() => void writeClipboard(messageText(message)).catch(tellFailure(t))}><Copy size={13} /></IconButton>
          <IconButton label={t('ai_regenerate')} className="ai-small" onClick={() => void session.regenerate(message.id)}><RotateCcw size={13} /></IconButton>
          <IconButton label={t('ai_delete')} className="ai-small" onClick={() => void session.deleteMessage(message.id)}><Trash2 size={13} /></IconButton>
        </div>
      )}
    </div>
  );
});

// ---- footer ----

function Footer({ session, state, providers, agents }: { session: ChatSession; state: SessionState; providers: readonly Provider[]; agents: readonly Agent[] }) {
  const { t } = useTranslation();
  const [text, setText] = useState('');
  const box = useRef<HTMLTextAreaElement>(null);
  const mirror = useRef<HTMLTextAreaElement>(null);
  const busy = state.status === 'streaming' || state.status === 'submitted';
  const blocked = state.loading || state.shown < state.messages.length;
  // The box grows with its text. The text's height is read from a hidden copy of the box, out of
  // the panel's layout, so a key lays out only the two boxes; the box itself changes size (and
  // the panel with it) only when a line comes or goes.
  // The copy's text is set before anything is read, so a key costs one layout of the two.
  const fit = () => {
    const el = box.current;
    const copy = mirror.current;
    if (!el || !copy) return;
    copy.value = el.value;
    const height = `${Math.min(176, Math.max(56, copy.scrollHeight + el.offsetHeight - el.clientHeight))}px`;
    if (el.style.height !== height) el.style.height = height;
  };
  useLayoutEffect(fit, [text]);
  // The copy keeps the box's width: the panel resized changes where the lines break.
  useLayoutEffect(() => {
    const el = box.current;
    const copy = mirror.current;
    if (!el || !copy || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => {
      const width = `${el.offsetWidth}px`;
      if (copy.style.width !== width) { copy.style.width = width; fit(); }
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const send = () => {
    if (busy) { void session.stop(); return; }
    if (!text.trim() || blocked) return;
    const sent = text;
    setText('');
    void session.send(sent);
  };
  return (
    <div className="ai-footer">
      <textarea ref={box} className="ai-input" placeholder={t('ai_ask')} value={text} data-testid="ai-input"
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => { if (e.key === 'Enter' && !e.shiftKey && !e.ctrlKey && !e.altKey && !e.nativeEvent.isComposing) { e.preventDefault(); send(); } }} />
      <textarea ref={mirror} className="ai-input ai-input-copy" aria-hidden tabIndex={-1} readOnly rows={1} />
      <div className="ai-footer-row">
        <Choosers session={session} config={state.config} providers={providers} agents={agents} />
        <span className="ai-spacer" />
        <IconButton label={busy ? t('ai_stop') : t('ai_send')} look={busy ? 'plain' : 'primary'}
          data-testid="ai-send" disabled={!busy && (blocked || !text.trim())} onClick={send}>
          {busy ? <Square size={14} /> : <ArrowUp size={16} />}
        </IconButton>
      </div>
    </div>
  );
}

// The agent and model menus: drawn again when the chat's settings or the lists change, not for
// each key typed into the question box beside them.
const Choosers = memo(function Choosers({ session, config, providers, agents }: {
  session: ChatSession; config: ChatConfig; providers: readonly Provider[]; agents: readonly Agent[];
}) {
  const { t } = useTranslation();
  const groups = chatModels(providers);
  const provider = groups.find((g) => g.provider.id === config.provider);
  const model = provider?.models.find((m) => m.id === config.model);
  const agent = agents.find((a) => a.id === config.agent) ?? builtinAgent;
  return (
    <>
      <DropdownMenu.Root>
        <DropdownMenu.Trigger asChild><button className="btn ghost ai-chooser" data-testid="ai-agent">{agent.name}<ChevronDown size={12} /></button></DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content className="menu" align="start" side="top">
            <MenuItem onSelect={() => void session.setConfig({ agent: builtinAgentId }).catch(shownInPanel)}>{builtinAgent.name}</MenuItem>
            <DropdownMenu.Separator className="menu-sep" />
            {agents.map((a) => <MenuItem key={a.id} onSelect={() => void session.setConfig({ agent: a.id }).catch(shownInPanel)}>{a.name}</MenuItem>)}
            {agents.length > 0 && <DropdownMenu.Separator className="menu-sep" />}
            <MenuItem onSelect={() => void commands.showSettings('agents').catch(tellFailure(t))}>{t('ai_manageAgents')}</MenuItem>
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
      <DropdownMenu.Root>
        <DropdownMenu.Trigger asChild><button className="btn ghost ai-chooser" data-testid="ai-model">{model ? (model.name || model.id) : t('ai_selectModel')}<ChevronDown size={12} /></button></DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content className="menu ai-model-menu" align="start" side="top">
            {groups.map((g) => (
              <DropdownMenu.Group key={g.provider.id}>
                {groups.length > 1 && <DropdownMenu.Label className="menu-label">{g.provider.name}</DropdownMenu.Label>}
                {g.models.map((m) => (
                  <MenuItem key={`${g.provider.id}:${m.id}`} onSelect={() => void session.setConfig({ provider: g.provider.id, model: m.id }).catch(shownInPanel)}>{m.name || m.id}</MenuItem>
                ))}
              </DropdownMenu.Group>
            ))}
            {groups.length > 0 && <DropdownMenu.Separator className="menu-sep" />}
            <MenuItem onSelect={() => void commands.showSettings('providers').catch(tellFailure(t))}>{t('ai_manageModels')}</MenuItem>
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
    </>
  );
});
