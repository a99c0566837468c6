// The General tab's limits of the application's own: the memory an answer may take, and how long
// a server may stay silent.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText } from '../runtime/ipc';
import { getStorage, maxServerSilenceMinutes, minAnswerMemoryLimitMib, storageKeys } from '../runtime/storage';
import { debounced } from '../runtime/transformRules';
import * as commands from './commands';

// The field's text as a limit: null for automatic (empty), undefined when it is no limit.
export function parseMemoryLimit(text: string): number | null | undefined {
  const s = text.trim();
  if (s === '') return null;
  if (!/^\d+$/.test(s)) return undefined;
  const n = Number(s);
  return Number.isSafeInteger(n) && n >= minAnswerMemoryLimitMib ? n : undefined;
}

// The field's text as minutes of server silence: null for the default (empty), undefined when
// it is none.
export function parseSilenceLimit(text: string): number | null | undefined {
  const s = text.trim();
  if (s === '') return null;
  if (!/^\d+$/.test(s)) return undefined;
  const n = Number(s);
  return n >= 1 && n <= maxServerSilenceMinutes ? n : undefined;
}

async function storeLimit(key: string, limit: number | null): Promise<void> {
  if (limit === null) await commands.deleteSetting(key);
  else await commands.setSetting(key, JSON.stringify(limit));
}

interface LimitSetting {
  id: string;
  setting: { key: string; form: (v: unknown) => number | undefined };
  parse: (text: string) => number | null | undefined;
  label: string;
  hint: string;
  placeholder: string;
  invalid: string;
}

// A number of the application's own, stored under the empty connection id: one value for every
// connection; empty is the default.
function LimitRow({ id, setting, parse, label, hint, placeholder, invalid }: LimitSetting) {
  const { t } = useTranslation();
  const [text, setText] = useState('');
  const [failure, setFailure] = useState<string | null>(null);
  const stored = useRef<number | null>(null);
  const saver = useRef(debounced<number | null>(500, (limit) => {
    if (limit === stored.current) return;
    storeLimit(setting.key, limit).then(() => { stored.current = limit; setFailure(null); },
      (e) => setFailure(`${t('set_saveFailed')}: ${errorText(e)}`));
  }));
  useEffect(() => {
    void getStorage('', setting.key, setting.form).then((v) => {
      stored.current = v ?? null;
      setText(v === undefined ? '' : String(v));
    });
    const s = saver.current;
    return () => s.flush();
  }, [setting]);
  const limit = parse(text);
  const edit = (v: string) => {
    setText(v);
    const l = parse(v);
    if (l === undefined) saver.current.cancel();
    else saver.current.schedule(l);
  };
  return (
    <div className="set-row">
      <label htmlFor={id}>
        {label}
        <div className="hint" style={{ fontWeight: 400 }}>{hint}</div>
      </label>
      <div className="set-control" style={{ flexDirection: 'column', alignItems: 'flex-end' }}>
        <input id={id} className="input narrow" inputMode="numeric" value={text} placeholder={placeholder}
          aria-invalid={limit === undefined} onChange={(e) => edit(e.target.value)} onBlur={() => saver.current.flush()} />
        {limit === undefined && <div className="set-error" role="alert">{invalid}</div>}
        {failure && <div className="set-error" role="alert">{failure}</div>}
      </div>
    </div>
  );
}

export function MemoryLimitRow() {
  const { t } = useTranslation();
  return <LimitRow id="set-memory-limit" setting={storageKeys.answerMemoryLimit} parse={parseMemoryLimit}
    label={t('set_memoryLimit')} hint={t('set_memoryLimitHint')} placeholder={t('set_memoryLimitPlaceholder')}
    invalid={t('set_memoryLimitInvalid', { min: minAnswerMemoryLimitMib })} />;
}

// How long a server may send nothing before its statement fails, where the protocol cannot tell
// a server still at work from one that hangs.
export function SilenceLimitRow() {
  const { t } = useTranslation();
  return <LimitRow id="set-silence-limit" setting={storageKeys.serverSilenceLimit} parse={parseSilenceLimit}
    label={t('set_silenceLimit')} hint={t('set_silenceLimitHint')} placeholder={t('set_silenceLimitPlaceholder')}
    invalid={t('set_silenceLimitInvalid', { max: maxServerSilenceMinutes })} />;
}
