// The settings page's "AI Agent" tab: the built-in agent (shown, never edited) and the stored
// agents at the left, the chosen agent's name and instructions at the right.
import { Plus } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import * as commands from '../commands';
import { loadAgents, refreshAgentsEvent } from '../data';
import { builtinAgent, builtinAgentId, type Agent } from '../instructions';
import { RecordList, useStoredRecords } from './RecordList';
import '../locales';
import '../ai.css';

export const newAgentName = 'Untitled';
export const newAgentInstructions = 'You are a {{database}} assistant.';
const listPane = { name: 'aiAgents', initial: 200, min: 140, max: 400 };

export function AgentsTab() {
  const { t } = useTranslation();
  const { records: agents, selected, failure, choose, create, remove, edit } = useStoredRecords<Agent>({
    load: loadAgents,
    update: commands.updateAgent,
    refreshEvent: refreshAgentsEvent, create: commands.createAgent, delete: commands.deleteAgent, none: builtinAgentId, chooseFirst: false,
  });
  const current = selected === builtinAgentId ? builtinAgent : agents.find((a) => a.id === selected) ?? builtinAgent;
  const builtin = current.id === builtinAgentId;

  return (
    <RecordList testId="ai-agents" pane={listPane} records={agents} selected={builtin ? null : selected} onChoose={choose}
      onDelete={(id) => void remove(id)} failure={failure}
      head={<button className="btn" onClick={() => void create({ name: newAgentName, instructions: newAgentInstructions })}><Plus size={14} />{t('ai_newAgent')}</button>}
      leading={
        <div className={`ai-settings-item${builtin ? ' selected' : ''}`} role="button" tabIndex={0}
          onClick={() => choose(builtinAgentId)} onKeyDown={(e) => { if (e.key === 'Enter') choose(builtinAgentId); }}>
          <span>{builtinAgent.name}</span><span className="ai-badge">{t('ai_default')}</span>
        </div>
      }>
      <div className="field"><label htmlFor="ai-a-name">{t('ai_name')}</label>
        <input id="ai-a-name" className="input" disabled={builtin} value={current.name} onChange={(e) => edit({ ...current, name: e.target.value })} /></div>
      <div className="field"><label htmlFor="ai-a-instructions">{t('ai_instructions')}</label>
        <textarea id="ai-a-instructions" className="textarea" disabled={builtin} placeholder={newAgentInstructions}
          value={current.instructions} onChange={(e) => edit({ ...current, instructions: e.target.value })} /></div>
    </RecordList>
  );
}
