// The settings page's "AI Provider" tab: the providers at the left, the chosen one's form at
// the right, and the model picker that asks the provider for its models.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import * as Popover from '@radix-ui/react-popover';
import { LoaderCircle, Plus, RotateCw, Trash2 } from 'lucide-react';
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import * as commands from '../commands';
import { loadProviders, refreshModelsEvent } from '../data';
import {
  defaultBaseURL, exampleBaseURL, listModels, providerTypes, type ModelItem, type Provider,
} from '../providers';
import { RecordList, useStoredRecords } from './RecordList';
import { MenuItem } from '../../ui/MenuItem';
import { IconButton } from '../../ui/IconButton';
import '../locales';
import '../ai.css';

const listPane = { name: 'aiProviders', initial: 200, min: 140, max: 400 };

export function ProvidersTab() {
  const { t } = useTranslation();
  const { records: providers, selected, failure, choose, create, remove, edit } = useStoredRecords<Provider>({
    load: loadProviders,
    update: commands.updateProvider,
    refreshEvent: refreshModelsEvent, create: commands.createProvider, delete: commands.deleteProvider, none: null, chooseFirst: true,
  });
  const current = providers.find((p) => p.id === selected) ?? null;

  return (
    <RecordList testId="ai-providers" pane={listPane} records={providers} selected={selected} onChoose={choose}
      onDelete={(id) => void remove(id)} failure={failure}
      head={
        <DropdownMenu.Root>
          <DropdownMenu.Trigger asChild><button className="btn"><Plus size={14} />{t('ai_newProvider')}</button></DropdownMenu.Trigger>
          <DropdownMenu.Portal>
            <DropdownMenu.Content className="menu" align="start">
              {providerTypes.map((type) => (
                <span key={type}>
                  {type === 'OpenAI Compatible' && <DropdownMenu.Separator className="menu-sep" />}
                  <MenuItem onSelect={() => void create({ name: type, config: { type, baseURL: '', apiKey: '' }, models: [] })}>{type}</MenuItem>
                </span>
              ))}
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
      }
      leading={providers.length === 0 && <div className="ai-settings-empty">{t('ai_noProvider')}</div>}>
      {current && <ProviderForm key={current.id} provider={current} onChange={edit} />}
    </RecordList>
  );
}

function ProviderForm({ provider, onChange }: { provider: Provider; onChange: (p: Provider) => void }) {
  const { t } = useTranslation();
  const set = (patch: Partial<Provider>) => onChange({ ...provider, ...patch });
  const setConfig = (patch: Partial<Provider['config']>) => set({ config: { ...provider.config, ...patch } });
  const setModel = (i: number, patch: Partial<ModelItem>) => set({ models: provider.models.map((m, j) => (j === i ? { ...m, ...patch } : m)) });
  const placeholder = defaultBaseURL[provider.config.type] || exampleBaseURL;
  return (
    <>
      <div className="field"><label htmlFor="ai-p-name">{t('ai_name')}</label>
        <input id="ai-p-name" className="input" value={provider.name} onChange={(e) => set({ name: e.target.value })} /></div>
      <div className="field"><label htmlFor="ai-p-key">{t('ai_apiKey')}</label>
        <input id="ai-p-key" className="input" type="password" autoComplete="off" value={provider.config.apiKey} onChange={(e) => setConfig({ apiKey: e.target.value })} /></div>
      <div className="field"><label htmlFor="ai-p-url">{t('ai_baseUrl')}</label>
        <input id="ai-p-url" className="input" placeholder={placeholder} value={provider.config.baseURL} onChange={(e) => setConfig({ baseURL: e.target.value })} /></div>
      <div className="field">
        <label>{t('ai_models')}</label>
        <div className="ai-models-table">
          {provider.models.length === 0 && <div className="ai-faint">{t('ai_noModels')}</div>}
          {provider.models.length > 0 && <div className="ai-models-row ai-faint"><span style={{ flex: 1 }}>{t('ai_modelName')}</span><span style={{ flex: 1 }}>{t('ai_modelId')}</span><span style={{ width: 30 }} /></div>}
          {provider.models.map((m, i) => (
            <div className="ai-models-row" key={i}>
              <input className="input" aria-label={t('ai_modelName')} placeholder={t('ai_displayName')} value={m.name} onChange={(e) => setModel(i, { name: e.target.value })} />
              <input className="input" aria-label={t('ai_modelId')} placeholder={t('ai_modelId')} value={m.id} onChange={(e) => setModel(i, { id: e.target.value })} />
              <IconButton label={t('ai_delete')} onClick={() => set({ models: provider.models.filter((_, j) => j !== i) })}><Trash2 size={14} /></IconButton>
            </div>
          ))}
          <ModelPicker provider={provider} onChange={(models) => set({ models })} />
        </div>
      </div>
    </>
  );
}

function ModelPicker({ provider, onChange }: { provider: Provider; onChange: (models: ModelItem[]) => void }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [models, setModels] = useState<ModelItem[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const serial = useRef(0);
  const fetchModels = () => {
    const mine = ++serial.current;
    setModels(null);
    setError(null);
    listModels(provider.config).then(
      (l) => { if (mine === serial.current) setModels([...l].sort((a, b) => a.name.localeCompare(b.name))); },
      (e) => { if (mine === serial.current) setError(e instanceof Error ? e.message : String(e)); },
    );
  };
  const has = (id: string) => provider.models.some((m) => m.id === id);
  const toggle = (m: ModelItem, on: boolean) => onChange(on ? [...provider.models, m] : provider.models.filter((x) => x.id !== m.id));
  const q = search.trim().toLowerCase();
  const shown = (models ?? []).filter((m) => !q || m.name.toLowerCase().includes(q) || m.id.toLowerCase().includes(q));
  return (
    <Popover.Root open={open} onOpenChange={(o) => { setOpen(o); if (o) fetchModels(); }}>
      <Popover.Trigger asChild>
        <button className="btn" aria-label={t('ai_addModel')}><Plus size={14} />{t('ai_addModel')}</button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="menu ai-model-picker" align="start" sideOffset={4} data-testid="ai-model-picker">
          <input className="input" placeholder={t('ai_search')} value={search} onChange={(e) => setSearch(e.target.value)} />
          <div className="ai-model-picker-list">
            {models === null && !error && <div className="ai-faint"><LoaderCircle size={14} className="spin" /></div>}
            {error && (
              <div className="ai-settings-failure">{error}
                <IconButton label={t('ai_retry')} onClick={fetchModels}><RotateCw size={14} /></IconButton></div>
            )}
            {shown.map((m) => (
              <label key={m.id} className="ai-model-option">
                <span>{m.name}</span>
                <input type="checkbox" role="switch" aria-label={m.name} checked={has(m.id)} onChange={(e) => toggle(m, e.target.checked)} />
              </label>
            ))}
          </div>
          <div className="menu-sep" />
          <button className="menu-item ai-custom-model" onClick={() => { onChange([...provider.models, { id: '', name: '' }]); setOpen(false); }}>
            <span><strong>{t('ai_customModel')}</strong><br /><span className="ai-faint">{t('ai_customModelText')}</span></span>
          </button>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
