// The AI chat panel of a database window: the header with the chat's name and the chat list,
// the messages of the open chat, and the footer where the user types and picks the agent and
// the model. The session (session.ts) holds the state; this file draws it.
import type { UIMessage } from 'ai';
import { Bot } from 'lucide-react';
import { useEffect, useMemo, useRef, useSyncExternalStore } from 'react';
import { useTranslation } from 'react-i18next';
import * as commands from './commands';
import { statementReadonly } from '../editor/commands';
import { useWindow, useWindowStore, type WindowStore } from '../window/store';
import { autoApproveOf, loadAutoApprove, useAgents, useProviders } from './data';
import { ChatSession } from './session';
import type { ToolContext } from './tools';
import type { ToolPart } from './ToolParts';
import { Header } from './ChatHeader';
import { MessageList } from './ChatMessages';
import { Footer } from './ChatFooter';
import { shownInPanel } from './panelFailures';
import './locales';
import './ai.css';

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

