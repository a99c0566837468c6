// The General tab: appearance, language, zoom, the answer memory limit and the server silence
// limit; then the About section with the update check and the maker's links.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { LoaderCircle, Minus, Plus } from 'lucide-react';
import { CommandNotFound, errorText } from '../runtime/ipc';
import { changeZoom } from '../runtime/page';
import { languageNames, languages, readLanguage, readZoom, stepZoom, writeLanguage, type Language } from '../runtime/settings';
import { getStorage, maxServerSilenceMinutes, minAnswerMemoryLimitMib, storageKeys } from '../runtime/storage';
import { changeTheme, type AppTheme } from '../runtime/theme';
import { debounced } from '../runtime/transformRules';
import { i18n } from '../runtime/i18n';
import { confirm, showMessage } from '../ui/dialogs';
import * as commands from './commands';
import { Choice, Row, Section } from './layout';
import { IconButton } from '../ui/IconButton';

const themes: readonly AppTheme[] = ['auto', 'light', 'dark'];
const buildDate = '2026-04-10';

export function GeneralTab() {
  const { t } = useTranslation();
  return (
    <>
      <Section title={t('set_general')}>
        <ThemeRow />
        <Row label={t('set_language')} htmlFor="set-language"><LanguageChoice /></Row>
        <Row label={t('set_zoom')}><ZoomControl /></Row>
        <MemoryLimitRow />
        <SilenceLimitRow />
      </Section>
      <Section title={t('set_about')}>
        <Row label={t('set_update')}><UpdateControl /></Row>
        <div className="set-row">
          <div className="set-links">
            {(['set_whatsNew', 'set_bugReport', 'set_follow', 'set_privacy'] as const).map((k) => (
              <a key={k} role="link" tabIndex={0} onClick={() => void openLink(k)}>{t(k)}</a>
            ))}
          </div>
        </div>
        <div className="set-row hint" data-testid="version">Tessalune v{__APP_VERSION__} · {buildDate}</div>
      </Section>
    </>
  );
}

const links: Record<string, string> = {
  set_whatsNew: 'https://tessalune.app/changelog',
  set_bugReport: 'https://tessalune.app/issues',
  set_follow: 'https://tessalune.app/follow',
  set_privacy: 'https://tessalune.app/privacy',
};

async function openLink(key: string): Promise<void> {
  try {
    await commands.openUrl(links[key]);
  } catch { /* no browser to hand it to */ }
}

function ThemeRow() {
  const { t } = useTranslation();
  const [theme, setTheme] = useState<AppTheme | null>(null);
  useEffect(() => {
    void commands.getTheme().then((v) => setTheme(themes.includes(v as AppTheme) ? (v as AppTheme) : 'auto'), () => setTheme('auto'));
  }, []);
  const choose = async (v: AppTheme) => {
    try {
      await changeTheme(v);
      setTheme(v);
    } catch (e) {
      await showMessage(t('set_error'), errorText(e));
    }
  };
  return (
    <Row label={t('set_appearance')}>
      <Choice label={t('set_appearance')} value={theme ?? ('' as AppTheme)} onChange={(v) => void choose(v)}
        options={themes.map((v) => ({ value: v, label: t(`set_theme_${v}`) }))} />
    </Row>
  );
}

function LanguageChoice() {
  const [language, setLanguage] = useState<Language>(() => readLanguage());
  return (
    <select id="set-language" className="select" value={language} style={{ width: 160 }}
      onChange={(e) => { const l = e.target.value as Language; setLanguage(l); void writeLanguage(l); }}>
      {languages.map((l) => <option key={l} value={l}>{languageNames[l]}</option>)}
    </select>
  );
}

function ZoomControl() {
  const { t } = useTranslation();
  const [zoom, setZoom] = useState(readZoom);
  const step = (d: 1 | -1) => {
    const z = stepZoom(zoom, d);
    setZoom(z);
    void changeZoom(z);
  };
  return (
    <>
      <IconButton label={t('set_zoomOut')} look="plain" onClick={() => step(-1)}><Minus size={14} /></IconButton>
      <span className="set-zoom" data-testid="zoom">{zoom}%</span>
      <IconButton label={t('set_zoomIn')} look="plain" onClick={() => step(1)}><Plus size={14} /></IconButton>
    </>
  );
}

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

function MemoryLimitRow() {
  const { t } = useTranslation();
  return <LimitRow id="set-memory-limit" setting={storageKeys.answerMemoryLimit} parse={parseMemoryLimit}
    label={t('set_memoryLimit')} hint={t('set_memoryLimitHint')} placeholder={t('set_memoryLimitPlaceholder')}
    invalid={t('set_memoryLimitInvalid', { min: minAnswerMemoryLimitMib })} />;
}

// How long a server may send nothing before its statement fails, where the protocol cannot tell
// a server still at work from one that hangs.
function SilenceLimitRow() {
  const { t } = useTranslation();
  return <LimitRow id="set-silence-limit" setting={storageKeys.serverSilenceLimit} parse={parseSilenceLimit}
    label={t('set_silenceLimit')} hint={t('set_silenceLimitHint')} placeholder={t('set_silenceLimitPlaceholder')}
    invalid={t('set_silenceLimitInvalid', { max: maxServerSilenceMinutes })} />;
}

type UpdateState =
  | { kind: 'checking' }
  | { kind: 'upToDate' }
  | { kind: 'notSetUp' }
  | { kind: 'checkFailed'; message: string }
  | { kind: 'available'; version: string; installing: boolean; message?: string }
  | { kind: 'restart' };

function UpdateControl() {
  const { t } = useTranslation();
  const [state, setState] = useState<UpdateState>({ kind: 'checking' });
  const check = async () => {
    setState({ kind: 'checking' });
    try {
      const update = await commands.checkUpdate();
      const found = update !== null && update !== undefined;
      // Recorded only for the connection list's "install update" footer; this page shows the
      // answer itself, so a failed record leaves no more than that footer out of date.
      await commands.setUpdateAvailable(found).catch(() => {});
      setState(found ? { kind: 'available', version: String(update.version ?? ''), installing: false } : { kind: 'upToDate' });
    } catch (e) {
      if (e instanceof CommandNotFound) {
        // A build without an update server has no updater: nothing newer to offer, and nothing
        // failed. Said plainly, not as an error.
        await commands.setUpdateAvailable(false).catch(() => {}); // as above
        setState({ kind: 'notSetUp' });
      } else {
        setState({ kind: 'checkFailed', message: errorText(e) });
      }
    }
  };
  useEffect(() => {
    void commands.getWaitRestart().then((wait) => (wait ? setState({ kind: 'restart' }) : check()), () => check());
  }, []);
  const install = async (version: string) => {
    setState({ kind: 'available', version, installing: true });
    try {
      await commands.downloadAndInstall();
    } catch (e) {
      setState({ kind: 'available', version, installing: false, message: errorText(e) });
      return;
    }
    // Recorded so that a settings window opened later offers the restart too; this one offers it
    // now either way.
    await commands.setWaitRestart().catch(() => {});
    setState({ kind: 'restart' });
    if (await confirm(t('set_newVersion', { version }), t('set_restartNow'), t('set_restart'))) await restart();
  };
  switch (state.kind) {
    case 'checking':
      return <span className="hint"><LoaderCircle size={14} className="spin" /> {t('set_checking')}</span>;
    case 'upToDate':
      return <span className="hint">{t('set_upToDate')}</span>;
    case 'notSetUp':
      return <span className="hint">{t('set_noUpdater')}</span>;
    case 'checkFailed':
      return <><span className="set-error">{state.message}</span><button className="btn" onClick={() => void check()}>{t('set_retry')}</button></>;
    case 'available':
      return (
        <>
          {state.message && <span className="set-error">{state.message}</span>}
          {state.message
            ? <button className="btn" onClick={() => void install(state.version)}>{t('set_retry')}</button>
            : <button className="btn primary" disabled={state.installing} onClick={() => void install(state.version)}>
              {state.installing && <LoaderCircle size={14} className="spin" />}{t('set_installNow')}</button>}
        </>
      );
    case 'restart':
      return <button className="btn primary" onClick={() => void restart()}>{t('set_restart')}</button>;
  }
}

// A restart that fails leaves the program running as it was: the user is told, or the Restart
// button would seem to do nothing.
async function restart(): Promise<void> {
  await commands.restart().catch((e) => showMessage(i18n.t('set_error'), errorText(e)));
}
