// The settings every page shares through the web view's local storage. Each has a reader that
// falls back to its default for anything it can't read, and a writer that stores the value and
// tells the other windows through the setting's event.
import { emit, listen } from './ipc';
import { intOr, zoomMax, zoomMin, type Language } from './early';

export { languageNames, languages, readLanguage, readZoom, zoomMax, zoomMin, type Language } from './early';

export const bytesFormats = ['Bytes size', 'Hex', 'Binary'] as const;
export type BytesFormat = (typeof bytesFormats)[number];

export const zoomStep = 10;

const store = (): Storage | null => (typeof localStorage === 'undefined' ? null : localStorage);
const get = (key: string): string | null => store()?.getItem(key) ?? null;
const put = (key: string, value: string) => store()?.setItem(key, value);

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export const readFormatTableNumber = (): boolean => get('formatTableNumber') !== '0';

export interface EditorOptions { fontFamily: string; fontSize: number; lineHeight: number; wordWrap: boolean; fontLigatures: true }

export function readEditorOptions(): EditorOptions {
  return {
    fontFamily: get('EditorFontFamily') || 'JetBrainsMono',
    fontSize: clamp(intOr(get('EditorFontSize'), 13), 10, 26),
    lineHeight: clamp(intOr(get('EditorLineHeight'), 22), 14, 50),
    wordWrap: get('EditorWordWrap') !== 'off',
    fontLigatures: true,
  };
}

export function readBytesFormat(): BytesFormat {
  const v = get('BytesFormat');
  return (bytesFormats as readonly string[]).includes(v ?? '') ? (v as BytesFormat) : 'Bytes size';
}

export async function writeLanguage(language: Language): Promise<void> {
  put('language', language);
  await emit('refresh-translation');
}

export async function writeFormatTableNumber(on: boolean): Promise<void> {
  put('formatTableNumber', on ? '1' : '0');
  await emit('refresh-translation');
}

export const editorOptionKeys = ['EditorFontFamily', 'EditorFontSize', 'EditorLineHeight', 'EditorWordWrap'] as const;

// Runs `listener` when another window announces `event`, and also when one of `keys` changes in
// the local storage: the announcement can reach this page before the other window's write does,
// and a listener that reads the storage then would find the old value.
export function onSettingChange(event: string, keys: readonly string[], listener: () => void): () => void {
  const off = listen(event, () => listener());
  if (typeof window === 'undefined') return off;
  const onStorage = (e: StorageEvent) => { if (e.key === null || keys.includes(e.key)) listener(); };
  window.addEventListener('storage', onStorage);
  return () => { off(); window.removeEventListener('storage', onStorage); };
}

export async function writeEditorOption(key: 'EditorFontFamily' | 'EditorFontSize' | 'EditorLineHeight' | 'EditorWordWrap', value: string): Promise<void> {
  put(key, value);
  await emit('refresh-editor-font-options');
}

export async function writeBytesFormat(format: BytesFormat): Promise<void> {
  put('BytesFormat', format);
  await emit('refresh-bytes-format');
}

// Zoom In / Zoom Out: the new zoom, kept within the range.
export const stepZoom = (zoom: number, direction: 1 | -1): number => clamp(zoom + direction * zoomStep, zoomMin, zoomMax);

export function writeZoom(zoom: number): void {
  put('zoom', String(clamp(Math.round(zoom), zoomMin, zoomMax)));
}
