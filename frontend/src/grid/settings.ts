// The display settings a grid follows: number format, bytes format and the column transform
// rules, each read again when another window announces a change.
import { useEffect, useState } from 'react';
import { listen } from '../runtime/ipc';
import { editorOptionKeys, onSettingChange, readBytesFormat, readEditorOptions, readFormatTableNumber, readLanguage } from '../runtime/settings';
import { getStorage, storageKeys, type TransformRule } from '../runtime/storage';
import type { DisplaySettings } from './display';

// One number format per reading of the settings: a grid formats every number it draws, and
// making a format for each would cost more than drawing the frame.
function current(): DisplaySettings {
  if (!readFormatTableNumber()) return { formatNumber: (v) => String(v), bytesFormat: readBytesFormat() };
  const format = new Intl.NumberFormat(readLanguage(), { maximumFractionDigits: 20 });
  return { formatNumber: (v) => format.format(v), bytesFormat: readBytesFormat() };
}

export function useDisplaySettings(): DisplaySettings {
  const [s, setS] = useState(current);
  useEffect(() => {
    const keys = ['BytesFormat', 'formatTableNumber', 'language'];
    const offs = [onSettingChange('refresh-bytes-format', keys, () => setS(current())), onSettingChange('refresh-translation', keys, () => setS(current()))];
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
