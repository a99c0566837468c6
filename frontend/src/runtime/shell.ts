// The shell's facilities that pages use: file dialogs, file reading and writing, the clipboard.
// Each asks the shell first; where the shell has no such facility (the page host in a plain
// browser) the browser's own form stands in, so the page behaves the same for the user.
import { CommandNotFound, invoke } from './ipc';

export interface FileFilter { name: string; extensions: string[] }

export interface PickedFile { path: string | null; name: string; text: () => Promise<string> }

async function shellOr<T>(command: string, args: Record<string, unknown>, fallback: () => Promise<T>): Promise<T> {
  try {
    return await invoke<T>(command, args);
  } catch (e) {
    if (e instanceof CommandNotFound) return fallback();
    throw e;
  }
}

function browserPick(filters: FileFilter[]): Promise<File | null> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = filters.flatMap((f) => f.extensions.map((x) => `.${x}`)).join(',');
    input.style.display = 'none';
    input.addEventListener('change', () => { resolve(input.files?.[0] ?? null); input.remove(); });
    input.addEventListener('cancel', () => { resolve(null); input.remove(); });
    document.body.append(input);
    input.click();
  });
}

// Lets the user choose a file and reads it as text. The browser's own file chooser serves both
// transports (the web view shows the system's dialog for it). Answers null when cancelled.
export async function pickFile(filters: FileFilter[] = []): Promise<PickedFile | null> {
  const file = await browserPick(filters);
  if (!file) return null;
  return { path: null, name: file.name, text: () => file.text() };
}

// Lets the user choose a file and reads its bytes exactly as stored (reading it as text would
// change bytes that are not UTF-8). Answers null when cancelled.
export async function pickFileBytes(filters: FileFilter[] = []): Promise<Uint8Array | null> {
  const file = await browserPick(filters);
  return file ? new Uint8Array(await file.arrayBuffer()) : null;
}

// Lets the user choose a file and answers its path (null when cancelled); where the shell has
// no file dialog, the chosen file's name is all a page can learn.
export async function pickPath(filters: FileFilter[] = []): Promise<string | null> {
  try {
    return await invoke<string | null>('plugin:dialog|open', { filters, multiple: false });
  } catch (e) {
    if (!(e instanceof CommandNotFound)) throw e;
  }
  const file = await browserPick(filters);
  return file ? file.name : null;
}

const mimeOf: Record<string, string> = { csv: 'text/csv', json: 'application/json', sql: 'application/sql' };

// Lets the user choose a path for a new file and writes `contents` there; where the shell has no
// file dialog, the browser downloads it. The first filter's first extension (JSON when none is
// given) completes the suggested name. Answers false when the choice is cancelled.
export async function saveTextFile(defaultName: string, contents: string, filters: FileFilter[] = []): Promise<boolean> {
  const ext = filters[0]?.extensions[0] ?? 'json';
  const name = defaultName.endsWith(`.${ext}`) ? defaultName : `${defaultName}.${ext}`;
  let path: string | null | undefined;
  try {
    path = await invoke<string | null>('plugin:dialog|save', { defaultPath: name, filters });
  } catch (e) {
    if (!(e instanceof CommandNotFound)) throw e;
  }
  if (path === null) return false;
  if (path !== undefined) {
    await invoke('plugin:fs|write_text_file', { path, contents });
    return true;
  }
  const url = URL.createObjectURL(new Blob([contents], { type: `${mimeOf[ext] ?? 'text/plain'};charset=utf-8` }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
  return true;
}

// As saveTextFile, for bytes (a picture): the shell writes them exactly as given.
export async function saveBytesFile(defaultName: string, bytes: Uint8Array, filters: FileFilter[], mime: string): Promise<boolean> {
  const ext = filters[0]?.extensions[0] ?? 'bin';
  const name = defaultName.endsWith(`.${ext}`) ? defaultName : `${defaultName}.${ext}`;
  let path: string | null | undefined;
  try {
    path = await invoke<string | null>('plugin:dialog|save', { defaultPath: name, filters });
  } catch (e) {
    if (!(e instanceof CommandNotFound)) throw e;
  }
  if (path === null) return false;
  if (path !== undefined) {
    await invoke('plugin:fs|write_file', { path, contents: Array.from(bytes) });
    return true;
  }
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: mime }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
  return true;
}

// Puts a picture on the clipboard (the browser's clipboard serves both transports).
export async function writeClipboardImage(png: Blob): Promise<void> {
  await navigator.clipboard.write([new ClipboardItem({ 'image/png': png })]);
}

export function readClipboard(): Promise<string> {
  return shellOr('plugin:clipboard-manager|read_text', {}, async () => {
    try { return await navigator.clipboard.readText(); } catch { return ''; }
  });
}

export function writeClipboard(text: string): Promise<void> {
  return shellOr('plugin:clipboard-manager|write_text', { text }, () => navigator.clipboard.writeText(text));
}
