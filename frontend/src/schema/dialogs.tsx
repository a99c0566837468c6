// The tree's dialogs: a statement dialog (a name, the statement it makes, and the button that
// runs it; a failure stays in the dialog) and a choice of two ways to confirm (with and without
// cascade). Each answers through a promise, so the tree's actions read top to bottom.
import * as Dialog from '@radix-ui/react-dialog';
import { useState, useSyncExternalStore, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText } from '../runtime/ipc';
import './locales';

export interface StatementRequest {
  title: string;
  name: string; // the prefilled name
  submit: string; // the button's text
  // The statement for a name and the extra choice, or throws when it cannot be built.
  build: (name: string, extra: boolean) => string;
  extra?: { label: string; on: string; off: string; initial: boolean };
  run: (sql: string) => Promise<void>;
}

export interface ChoiceRequest { title: string; text: string; buttons: { label: string; value: string; danger?: boolean }[] }

type Open =
  | { kind: 'statement'; r: StatementRequest; resolve: (name: string | null) => void }
  | { kind: 'choice'; r: ChoiceRequest; resolve: (value: string | null) => void };

let current: Open | null = null;
const subscribers = new Set<() => void>();
const set = (o: Open | null) => { current = o; subscribers.forEach((s) => s()); };

// Runs the statement dialog; answers the name it ran with, or null when cancelled.
export const askStatement = (r: StatementRequest) => new Promise<string | null>((resolve) => set({ kind: 'statement', r, resolve }));
// Answers the chosen button's value, or null when cancelled.
export const askChoice = (r: ChoiceRequest) => new Promise<string | null>((resolve) => set({ kind: 'choice', r, resolve }));

export function TreeDialogs() {
  const open = useSyncExternalStore((s) => { subscribers.add(s); return () => subscribers.delete(s); }, () => current);
  if (!open) return null;
  const close = (v: string | null) => { set(null); open.resolve(v); };
  return open.kind === 'statement'
    ? <StatementDialog key={open.r.title} r={open.r} close={close} />
    : <ChoiceDialog r={open.r} close={close} />;
}

function Frame({ title, close, children }: { title: string; close: (v: null) => void; children: ReactNode }) {
  return (
    <Dialog.Root open onOpenChange={(o) => { if (!o) close(null); }}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className="dialog tree-dialog" aria-describedby={undefined}>
          <Dialog.Title asChild><h2>{title}</h2></Dialog.Title>
          {children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function StatementDialog({ r, close }: { r: StatementRequest; close: (v: string | null) => void }) {
  const { t } = useTranslation();
  const [name, setName] = useState(r.name);
  const [extra, setExtra] = useState(r.extra?.initial ?? false);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  let sql = '';
  let buildError: string | null = null;
  try { sql = name.trim() ? r.build(name.trim(), extra) : ''; } catch (e) { buildError = errorText(e); }
  const submit = async () => {
    if (!sql) return;
    setRunning(true);
    setError(null);
    try {
      await r.run(sql);
      close(name.trim());
    } catch (e) {
      setError(errorText(e));
    } finally {
      setRunning(false);
    }
  };
  return (
    <Frame title={r.title} close={close}>
      <label className="field"><span>{t('tree_name')}</span>
        <input className="input" autoFocus value={name} data-testid="tree-dialog-name" onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => { if (e.key === 'Enter') void submit(); }} />
      </label>
      {r.extra && (
        <label className="field"><span>{r.extra.label}</span>
          <select className="input" value={extra ? 'on' : 'off'} onChange={(e) => setExtra(e.target.value === 'on')}>
            <option value="on">{r.extra.on}</option>
            <option value="off">{r.extra.off}</option>
          </select>
        </label>
      )}
      <pre className="tree-sql" data-testid="tree-dialog-sql">{buildError ?? sql}</pre>
      {error !== null && <div className="tree-error" role="alert"><strong>{t('tree_error')}</strong><pre>{error}</pre></div>}
      <div className="actions">
        <button className="btn" onClick={() => close(null)}>{t('tree_cancel')}</button>
        <button className="btn primary" disabled={!sql || running} onClick={() => void submit()}>{r.submit}</button>
      </div>
    </Frame>
  );
}

function ChoiceDialog({ r, close }: { r: ChoiceRequest; close: (v: string | null) => void }) {
  const { t } = useTranslation();
  return (
    <Frame title={r.title} close={close}>
      <p>{r.text}</p>
      <div className="actions">
        <button className="btn" onClick={() => close(null)}>{t('tree_cancel')}</button>
        {r.buttons.map((b, i) => (
          <button key={b.value} className={`btn ${b.danger ? 'danger' : 'primary'}`} autoFocus={i === r.buttons.length - 1} onClick={() => close(b.value)}>{b.label}</button>
        ))}
      </div>
    </Frame>
  );
}
