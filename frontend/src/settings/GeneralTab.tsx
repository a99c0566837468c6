// The General tab: appearance, language, zoom, the answer memory limit and the server silence
// limit; then the About section with the update check and the maker's links.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Minus, Plus } from 'lucide-react';
import { errorText } from '../runtime/ipc';
import { changeZoom } from '../runtime/page';
import { languageNames, languages, readLanguage, readZoom, stepZoom, writeLanguage, type Language } from '../runtime/settings';
import { changeTheme, type AppTheme } from '../runtime/theme';
import { showMessage } from '../ui/dialogs';
import * as commands from './commands';
import { Choice, Row, Section } from './layout';
import { IconButton } from '../ui/IconButton';
import { MemoryLimitRow, SilenceLimitRow } from './LimitRows';
import { UpdateControl } from './UpdateControl';

export { parseMemoryLimit, parseSilenceLimit } from './LimitRows';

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
