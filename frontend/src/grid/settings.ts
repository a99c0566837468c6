// The display settings a grid follows: number format, bytes format and the column transform
// rules, each read again when another window announces a change.
import { useEffect, useState } from 'react';
import { listen } from '../runtime/ipc';
import { editorOptionKeys, onSettingChange, readBytesFormat, readEditorOptions, readFormatTableNumber, readLanguage } from '../runtime/settings';
import { getStorage, storageKeys, type TransformRule } from '../runtime/storage';
import type { DisplaySettings } from './display';

// The settings as last read, with one number format while they stay as they are: a grid formats
// every number it draws, and making a format for each would cost more than drawing the frame.
// The page's first format also loads the language's number data (4-5 ms), so a query tab reads
// the settings while its statement runs, and its grid's first draw finds them made.
let last: { key: string; settings: DisplaySettings } | null = null;

export function displaySettings(): DisplaySettings {
  const grouped = readFormatTableNumber();
  const language = readLanguage();
  const bytesFormat = readBytesFormat();
  const key = JSON.stringify([grouped, language, bytesFormat]);
  if (last?.key === key) return last.settings;
  let settings: DisplaySettings;
  if (!grouped) {
    settings = { formatNumber: (v) => String(v), bytesFormat };
  } else {
    const format = new Intl.NumberFormat(language, { maximumFractionDigits: 20 });
    settings = { formatNumber: (v) => format.format(v), bytesFormat };
  }
  last = { key, settings };
  return settings;
}

export function useDisplaySettings(): DisplaySettings {
  const [s, setS] = useState(displaySettings);
  useEffect(() => {
    const keys = ['BytesFormat', 'formatTableNumber', 'language'];
    const offs = [onSettingChange('refresh-bytes-format', keys, () => setS(displaySettings())), onSettingChange('refresh-translation', keys, () => setS(displaySettings()))];
    return () => offs.forEach((o) => o());
  }, []);
  return s;
}

// The rules are kept per application, under the empty connection id.
export function useTransformRules(): TransformRule[] {
  const [rules, setRules] = useState<TransformRule[]>([]);
  useEffect(() => {
    let live = true;
    const load = () => {
      void getStorage('', storageKeys.columnTransform.key, storageKeys.columnTransform.form).then((r) => { if (live) setRules(r ?? []); });
    };
    load();
    const off = listen('refresh-transform-rules', load);
    return () => { live = false; off(); };
  }, []);
  return rules;
}

export function useEditorFont(): string {
  const [family, setFamily] = useState(() => readEditorOptions().fontFamily);
  useEffect(() => onSettingChange('refresh-editor-font-options', editorOptionKeys, () => setFamily(readEditorOptions().fontFamily)), []);
  return family;
}
