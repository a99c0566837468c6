// The chat panel's header: the chat's name (renamed in a dialog), a new chat, the chat list and
// the tools' auto-approval switches.
import * as Dialog from '@radix-ui/react-dialog';
import * as Popover from '@radix-ui/react-popover';
import { History, MessageSquarePlus, ShieldCheck, Trash2 } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useWindowStore } from '../window/store';
import { autoApproveOf, loadAutoApprove, setAutoApprove } from './data';
import type { ChatItem, ChatSession, SessionState } from './session';
import { activeTools, autoApprovable } from './tools';
import { IconButton } from '../ui/IconButton';
import { shownInPanel } from './panelFailures';

function since(t: (k: string, o?: Record<string, unknown>) => string, at: number): string {
  const minutes = Math.floor((Date.now() - at) / 60000);
  if (minutes < 1) return t('ai_justNow');
  if (minutes < 60) return t('ai_minutesAgo', { n: minutes });
  if (minutes < 60 * 24) return t('ai_hoursAgo', { n: Math.floor(minutes / 60) });
  return t('ai_daysAgo', { n: Math.floor(minutes / 1440) });
}

export function Header({ session, state }: { session: ChatSession; state: SessionState }) {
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
