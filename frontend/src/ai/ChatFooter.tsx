// The chat panel's footer: the question box, growing with its text, the agent and model menus,
// and Send (Stop while a reply comes).
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { ArrowUp, ChevronDown, Square } from 'lucide-react';
import { memo, useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import * as commands from './commands';
import { builtinAgent, builtinAgentId, type Agent } from './instructions';
import { chatModels, type Provider } from './providers';
import type { ChatConfig, ChatSession, SessionState } from './session';
import { MenuItem } from '../ui/MenuItem';
import { IconButton } from '../ui/IconButton';
import { shownInPanel, tellFailure } from './panelFailures';

export function Footer({ session, state, providers, agents }: { session: ChatSession; state: SessionState; providers: readonly Provider[]; agents: readonly Agent[] }) {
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
