// The SQL Editor tab: font family (with the computer's font families as suggestions), size,
// line height and word wrap. Each change is stored and every open editor takes it at once.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import * as commands from './commands';
import { readEditorOptions, writeEditorOption } from '../runtime/settings';
import { Choice, Row, Section } from './layout';

const defaultFont = 'JetBrainsMono';
let families: Promise<string[]> | null = null; // asked once per page

function fontFamilies(): Promise<string[]> {
  families ??= commands.fontFamilies().then((list) => (Array.isArray(list) ? list : []), () => []);
  return families;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function EditorTab() {
  const { t } = useTranslation();
  const [options, setOptions] = useState(readEditorOptions);
  const [suggestions, setSuggestions] = useState<string[]>([defaultFont]);
  const [family, setFamily] = useState(options.fontFamily);
  useEffect(() => {
    let live = true;
    void fontFamilies().then((list) => { if (live) setSuggestions([defaultFont, ...list.filter((f) => f !== defaultFont)]); });
    return () => { live = false; };
  }, []);
  const store = (key: Parameters<typeof writeEditorOption>[0], value: string) => {
    void writeEditorOption(key, value).then(() => setOptions(readEditorOptions()));
  };
  const number = (key: 'EditorFontSize' | 'EditorLineHeight', lo: number, hi: number, value: number) => (
    <input type="number" className="input narrow" min={lo} max={hi} step={1} defaultValue={value} aria-label={key}
      onChange={(e) => {
        const n = Number.parseInt(e.target.value, 10);
        if (Number.isFinite(n) && n >= lo && n <= hi) store(key, String(n));
      }}
      onBlur={(e) => {
        const n = Number.parseInt(e.target.value, 10);
        const v = Number.isFinite(n) ? clamp(n, lo, hi) : value;
        e.target.value = String(v);
        store(key, String(v));
      }} />
  );
  return (
    <Section title={t('set_editor')}>
      <Row label={t('set_fontFamily')} htmlFor="set-font-family">
        <input id="set-font-family" className="input" list="set-font-families" value={family}
          onChange={(e) => { setFamily(e.target.value); store('EditorFontFamily', e.target.value); }} />
        <datalist id="set-font-families">{suggestions.map((f, i) => <option key={`${i}:${f}`} value={f} />)}</datalist>
      </Row>
      <Row label={t('set_fontSize')}>{number('EditorFontSize', 10, 26, options.fontSize)}</Row>
      <Row label={t('set_lineHeight')}>{number('EditorLineHeight', 14, 50, options.lineHeight)}</Row>
      <Row label={t('set_wordWrap')}>
        <Choice label={t('set_wordWrap')} value={options.wordWrap ? 'on' : 'off'} onChange={(v) => store('EditorWordWrap', v)}
          options={[{ value: 'on', label: t('set_on') }, { value: 'off', label: t('set_off') }]} />
      </Row>
    </Section>
  );
}
