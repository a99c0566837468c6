// The editor of the selection: the kind's tabs and form, and Test, Save and Connect.
import { Check, Loader2, PlugZap, Siren, TriangleAlert } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText } from '../runtime/ipc';
import { showMessage } from '../ui/dialogs';
import { failureMessage } from '../ui/failure';
import * as commands from './commands';
import { OptionText, type Edit, type O } from './fields';
import { GeneralFields, InitialSqlFields, ProxyFields, SecurityFields, tabsOf } from './forms';
import { deepCopy, kindInfo, type ConnectionItem, type Tab } from './kinds';
import { KindIcon } from './KindIcon';
import { nameMissing } from './list';
import { askToTrustFirstKey, untrustedServerKey } from './firstContact';

// The SSH tunnel's text for a server whose host key differs from the one on record.
const unknownServerKey = 'Unknown server key';

export interface EditorProps {
  item: ConnectionItem;
  saved: boolean; // whether the item's cid is in the list
  onChange: (item: ConnectionItem) => void;
  onSaved: (item: ConnectionItem) => void; // after a save, with the item's cid
}

export function ConnectionEditor({ item, saved, onChange, onSaved }: EditorProps) {
  const { t } = useTranslation();
  const [tab, setTab] = useState<Tab>('General');
  const [testing, setTesting] = useState(false);
  const [tested, setTested] = useState(0);
  const [justSaved, setJustSaved] = useState(false);
  // Every change of the configuration makes the running test's outcome void.
  const version = useRef(0);
  const current = useRef(item);
  current.current = item;
  useEffect(() => () => { version.current += 1; }, []);

  const tabs = tabsOf(item.config.type);
  const info = kindInfo[item.config.type];
  const o = item.config.options as O;

  const edit: Edit = (change) => {
    const next = deepCopy(current.current);
    change(next.config.options as O);
    version.current += 1;
    onChange(next);
  };
  const editName = (name: string) => { version.current += 1; onChange({ ...current.current, name }); };

  const test = async (): Promise<void> => {
    const mine = ++version.current;
    setTesting(true);
    let again = false;
    try {
      const answer = await commands.testConnection(current.current.config);
      if (mine !== version.current) return;
      if (answer === null) await showMessage(t('success'), t('connectionSuccessful'));
      else await showMessage(t('connectionSuccessful'), answer);
    } catch (e) {
      if (mine !== version.current) return;
      const text = errorText(e);
      // A server met for the first time: its key is shown and the user asked, before any login.
      if (text.includes(untrustedServerKey)) {
        try {
          again = await askToTrustFirstKey(t, current.current.config, text);
        } catch (failed) {
          await showMessage(t('error'), errorText(failed));
        }
      } else {
        const shown = failureMessage(text);
        await showMessage(t(shown.title), shown.text);
      }
      // A refused or untrusted host key is dealt with beside the proxy settings, where the keys are shown.
      if (!again && (text.includes(unknownServerKey) || text.includes(untrustedServerKey)) && tabs.includes('Proxy')) setTab('Proxy');
    } finally {
      if (mine === version.current) setTesting(false);
      setTested((n) => n + 1);
    }
    if (again && mine === version.current) await test();
  };

  const save = async (): Promise<ConnectionItem | null> => {
    const it = current.current;
    if (nameMissing(it)) {
      document.querySelector<HTMLInputElement>('.editor input[name="name"]')?.focus();
      return null;
    }
    try {
      const stored = await commands.saveConnection(it, saved);
      onSaved(stored);
      return stored;
    } catch (e) {
      await showMessage(t('saveFailed'), errorText(e));
      return null;
    }
  };

  const saveWithMark = async () => {
    if (await save()) {
      setJustSaved(true);
      setTimeout(() => setJustSaved(false), 1200);
    }
  };

  const connect = async () => {
    const stored = await save();
    if (stored) await commands.openItem(stored, true, true);
  };

  return (
    <section className="editor" aria-label={item.name}>
      <header className="editor-head">
        <KindIcon kind={item.config.type} size={28} />
        <div className="editor-title">
          <strong>{item.name || item.config.type}</strong>
          <span className="hint">{item.config.type}{saved ? '' : ` · ${t('unsaved')}`}</span>
        </div>
      </header>
      {info.stage && <StageNote stage={info.stage} />}
      {tabs.length > 1 && (
        <div className="tabs" role="tablist">
          {tabs.map((name) => (
            <button key={name} role="tab" className="tab" aria-selected={tab === name} onClick={() => setTab(name)}>{t(`tab_${name}`)}</button>
          ))}
        </div>
      )}
      <div className="editor-body">
        {tab === 'General' && (
          <>
            <OptionText o={{ name: item.name }} edit={(c) => { const x: O = { name: item.name }; c(x); editName(x.name as string); }} k="name" label={t('name')}
              error={nameMissing(item) ? t('cl_nameRequired') : null} />
            <GeneralFields kind={item.config.type} o={o} edit={edit} />
          </>
        )}
        {tab === 'Security' && <SecurityFields config={item.config} edit={edit} />}
        {tab === 'Proxy' && <ProxyFields config={item.config} edit={edit} tested={tested} />}
        {tab === 'Initial SQL' && <InitialSqlFields config={item.config} edit={edit} />}
      </div>
      <footer className="editor-actions">
        <button className="btn" onClick={test} aria-busy={testing}>
          {testing ? <Loader2 size={14} className="spin" /> : <PlugZap size={14} />}{t('test')}
        </button>
        <span className="spacer" />
        <button className="btn" onClick={saveWithMark}>{justSaved && <Check size={14} aria-label="saved" />}{t('save')}</button>
        <button className="btn primary" onClick={connect}>{t('connect')}</button>
      </footer>
    </section>
  );
}

// The stage notes open with an emoji, which no installed font may have: an icon takes its place.
function StageNote({ stage }: { stage: string }) {
  const { t } = useTranslation();
  const text = t(stage === 'beta' ? 'stageBeta' : 'stageDev').replace(/^\p{Extended_Pictographic}\uFE0F?\s*/u, '');
  return <div className="stage stage-note" data-testid="stage-note">{stage === 'beta' ? <TriangleAlert size={14} /> : <Siren size={14} />}<span>{text}</span></div>;
}
