// The settings page's "AI Agent" tab: the built-in agent (shown, never edited) and the stored
// agents at the left, the chosen agent's name and instructions at the right.
import * as ContextMenu from '@radix-ui/react-context-menu';
import { Plus } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { emit, errorText, invoke } from '../../runtime/ipc';
import { clamp, useSplitter } from '../../ui/splitter';
import { loadAgents, refreshAgentsEvent } from '../data';
import { builtinAgent, builtinAgentId, type Agent } from '../instructions';
import { PendingSaves } from './autosave';
import '../locales';
import '../ai.css';

export const newAgentName = 'Untitled';
export const newAgentInstructions = 'You are a {{database}} assistant.';
const listPane = { name: 'aiAgents', initial: 200, min: 140, max: 400 };

export function AgentsTab() {
  const { t } = useTranslation();
  const tRef = useRef(t);
  tRef.current = t;
  const [agents, setAgents] = useState<Agent[]>([]);
  const [selected, setSelected] = useState<number>(builtinAgentId);
  const [failure, setFailure] = useState<string | null>(null);
  const list = useSplitter(listPane);
  const saves = useMemo(() => new PendingSaves<Agent>(
    (id, a) => invoke('update_agent', { id, name: a.name, instructions: a.instructions }).then(() => undefined),
    (e) => setFailure(`${tRef.current('ai_saveFailed')}: ${errorText(e)}`),
    () => void emit(refreshAgentsEvent),
  ), []);
  useEffect(() => {
    void loadAgents().then(setAgents, (e) => setFailure(errorText(e)));
    return () => { void saves.flushAll(); };
  }, [saves]);

  const choose = (id: number) => {
    if (selected !== id) void saves.flush(selected);
    setSelected(id);
  };
  const create = async () => {
    setFailure(null);
    try {
      const id = await invoke<number>('create_agent', { name: newAgentName, instructions: newAgentInstructions });
      setAgents((l) => [...l, { id, name: newAgentName, instructions: newAgentInstructions }]);
      choose(id);
      saves.changed();
    } catch (e) { setFailure(`${t('ai_createFailed')}: ${errorText(e)}`); }
  };
  const remove = async (id: number) => {
    setFailure(null);
    saves.drop(id);
    try {
      await invoke('delete_agent', { id });
      setAgents((l) => l.filter((a) => a.id !== id));
      if (selected === id) setSelected(builtinAgentId);
      saves.changed();
    } catch (e) { setFailure(`${t('ai_deleteFailed')}: ${errorText(e)}`); }
  };
  const edit = (a: Agent) => {
    setAgents((l) => l.map((x) => (x.id === a.id ? a : x)));
    saves.edit(a.id, a);
  };
  const current = selected === builtinAgentId ? builtinAgent : agents.find((a) => a.id === selected) ?? builtinAgent;
  const builtin = current.id === builtinAgentId;

  return (
    <div className="ai-settings" data-testid="ai-agents">
      <div className="ai-settings-list" style={{ width: list.size }}>
        <div className="ai-settings-list-head">
          <button className="btn" onClick={() => void create()}><Plus size={14} />{t('ai_newAgent')}</button>
        </div>
        <div className="ai-settings-items">
          <div className={`ai-settings-item${builtin ? ' selected' : ''}`} role="button" tabIndex={0}
            onClick={() => choose(builtinAgentId)} onKeyDown={(e) => { if (e.key === 'Enter') choose(builtinAgentId); }}>
            <span>{builtinAgent.name}</span><span className="ai-badge">{t('ai_default')}</span>
          </div>
          {agents.map((a) => (
            <ContextMenu.Root key={a.id}>
              <ContextMenu.Trigger asChild>
                <div className={`ai-settings-item${a.id === selected ? ' selected' : ''}`} role="button" tabIndex={0}
                  onClick={() => choose(a.id)} onKeyDown={(e) => { if (e.key === 'Enter') choose(a.id); }}>
                  <span>{a.name}</span>
                </div>
              </ContextMenu.Trigger>
              <ContextMenu.Portal>
                <ContextMenu.Content className="menu">
                  <ContextMenu.Item className="menu-item danger" onSelect={() => void remove(a.id)}>{t('ai_delete')}</ContextMenu.Item>
                </ContextMenu.Content>
              </ContextMenu.Portal>
            </ContextMenu.Root>
          ))}
        </div>
      </div>
      <div className="resizer ai-resizer" role="separator" aria-orientation="vertical"
        onPointerDown={list.start((x) => clamp(x, listPane.min, listPane.max))} />
      <div className="ai-settings-form">
        {failure && <div className="ai-settings-failure" role="alert">{failure}</div>}
        <div className="field"><label htmlFor="ai-a-name">{t('ai_name')}</label>
          <input id="ai-a-name" className="input" disabled={builtin} value={current.name} onChange={(e) => edit({ ...current, name: e.target.value })} /></div>
        <div className="field"><label htmlFor="ai-a-instructions">{t('ai_instructions')}</label>
          <textarea id="ai-a-instructions" className="textarea" disabled={builtin} placeholder={newAgentInstructions}
            value={current.instructions} onChange={(e) => edit({ ...current, instructions: e.target.value })} /></div>
      </div>
    </div>
  );
}
