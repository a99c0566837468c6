// The building blocks of the per-kind forms. Each edits one option of the selection through
// `edit`, which applies a change to a copy of the options.
import * as Menu from '@radix-ui/react-dropdown-menu';
import { ChevronDown, FileUp } from 'lucide-react';
import { useId, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { i18n } from '../runtime/i18n';
import { errorText } from '../runtime/ipc';
import { pickFile } from '../runtime/shell';
import { showMessage } from '../ui/dialogs';
import { parsePort } from './kinds';
import { MenuItem } from '../ui/MenuItem';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type O = Record<string, any>;
export type Edit = (change: (o: O) => void) => void;

// What is wrong with a field's text, shown under it.
export function FieldError({ id, text }: { id: string; text: string | null | undefined }) {
  return text ? <span className="field-error" id={id} role="alert">{text}</span> : null;
}

export function TextField(props: {
  label: string; value: string | null | undefined; onChange: (v: string) => void;
  placeholder?: string; secret?: boolean; className?: string; name?: string; error?: string | null;
}) {
  const id = useId();
  return (
    <div className={`field ${props.className ?? ''}`}>
      <label htmlFor={id}>{props.label}</label>
      <input id={id} className="input" type={props.secret ? 'password' : 'text'} value={props.value ?? ''}
        placeholder={props.placeholder} spellCheck={false} autoComplete="off" name={props.name}
        aria-invalid={props.error ? true : undefined} aria-describedby={props.error ? `${id}-error` : undefined}
        onChange={(e) => props.onChange(e.target.value)} />
      <FieldError id={`${id}-error`} text={props.error} />
    </div>
  );
}

// A text option; `emptyIsNull` makes an emptied field absent.
export function OptionText(props: { o: O; edit: Edit; k: string; label: string; placeholder?: string; secret?: boolean; emptyIsNull?: boolean; className?: string; error?: string | null }) {
  return (
    <TextField label={props.label} value={props.o[props.k]} placeholder={props.placeholder} secret={props.secret}
      className={props.className} name={props.k} error={props.error}
      onChange={(v) => props.edit((o) => { o[props.k] = props.emptyIsNull && v === '' ? null : v; })} />
  );
}

// The port field keeps what the user typed while the option holds only a valid port; a text
// that is no port leaves the option absent (the kind's default port, its placeholder), and the
// field says so.
export function PortField({ o, edit, placeholder, k = 'port' }: { o: O; edit: Edit; placeholder?: string; k?: string }) {
  const id = useId();
  const { t } = useTranslation();
  const [text, setText] = useState(o[k] == null ? '' : String(o[k]));
  const wrong = text.trim() !== '' && parsePort(text) === null;
  return (
    <div className="field port">
      <label htmlFor={id}>{t('port')}</label>
      <input id={id} className="input" name={k} inputMode="numeric" value={text} placeholder={placeholder ?? ''}
        aria-invalid={wrong ? true : undefined} aria-describedby={wrong ? `${id}-error` : undefined}
        onChange={(e) => { setText(e.target.value); const p = parsePort(e.target.value); edit((x) => { x[k] = p; }); }} />
      <FieldError id={`${id}-error`} text={wrong ? t('cl_portWrong') : null} />
    </div>
  );
}

export function HostPort({ o, edit, port, hostIsText, hostPlaceholder = 'localhost' }: { o: O; edit: Edit; port?: string | null; hostIsText?: boolean; hostPlaceholder?: string }) {
  const { t } = useTranslation();
  return (
    <div className="row">
      <OptionText o={o} edit={edit} k="host" label={t('host')} placeholder={hostPlaceholder} emptyIsNull={!hostIsText} className="grow" />
      <PortField o={o} edit={edit} placeholder={port ?? undefined} />
    </div>
  );
}

export function Choice<T extends string | boolean>({ label, value, options, onChange }: { label: string; value: T; options: [T, string][]; onChange: (v: T) => void }) {
  return (
    <div className="field">
      <label>{label}</label>
      <div className="segmented" role="group" aria-label={label}>
        {options.map(([v, text]) => (
          <button key={String(v)} type="button" aria-pressed={v === value} onClick={() => onChange(v)}>{text}</button>
        ))}
      </div>
    </div>
  );
}

export function Select({ label, value, options, onChange }: { label: string; value: string; options: string[] | [string, string][]; onChange: (v: string) => void }) {
  const id = useId();
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      <select id={id} className="select" value={value} onChange={(e) => onChange(e.target.value)}>
        {options.map((opt) => {
          const [v, text] = Array.isArray(opt) ? opt : [opt, opt];
          return <option key={v} value={v}>{text}</option>;
        })}
      </select>
    </div>
  );
}

async function readChosenFile(): Promise<string | null> {
  const t = i18n.t.bind(i18n);
  try {
    const file = await pickFile();
    if (!file) return null;
    return await file.text();
  } catch (e) {
    await showMessage(t('readFileFailed'), errorText(e));
    return null;
  }
}

// A button that reads a chosen file as text into an option; once set it is a menu with
// "Reselect" and "Clear".
export function FileButton({ label, setLabel, value, onChange, clearTo = null }: { label: string; setLabel?: string; value: string | null | undefined; onChange: (v: string | null) => void; clearTo?: string | null }) {
  const { t } = useTranslation();
  const choose = async () => { const text = await readChosenFile(); if (text !== null) onChange(text); };
  if (!value) {
    return <button type="button" className="btn" onClick={choose}><FileUp size={14} />{label}</button>;
  }
  return (
    <Menu.Root>
      <Menu.Trigger asChild>
        <button type="button" className="btn set"><FileUp size={14} />{setLabel ?? label}<ChevronDown size={14} /></button>
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content className="menu" sideOffset={4} align="start">
          <MenuItem onSelect={choose}>{t('reselect')}</MenuItem>
          <MenuItem onSelect={() => onChange(clearTo)}>{t('clear')}</MenuItem>
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

export function Section({ children }: { children: ReactNode }) {
  return <div className="form-section">{children}</div>;
}
