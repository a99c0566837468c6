// The chat panel's messages: the open chat's list, drawn near the view only, and each message
// with its text, thinking, tool calls and actions.
import * as ContextMenu from '@radix-ui/react-context-menu';
import type { UIMessage } from 'ai';
import { Bot, Copy, RotateCcw, Trash2 } from 'lucide-react';
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { writeClipboard } from '../runtime/shell';
import { useWindowStore } from '../window/store';
import { messageText } from './messages';
import { Markdown } from './Markdown';
import { replyCut, type ChatSession, type SessionState } from './session';
import { ToolPartView, type ToolPart } from './ToolParts';
import { ContextMenuItem } from '../ui/MenuItem';
import { IconButton } from '../ui/IconButton';
import { tellFailure } from './panelFailures';

const stickWithin = 100; // px from the bottom within which the list follows new text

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

export function MessageList({ session, state }: { session: ChatSession; state: SessionState }) {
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
