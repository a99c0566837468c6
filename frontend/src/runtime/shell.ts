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

// Lets the user choose a file to read. Answers null when the choice is cancelled.
export async function pickFile(filters: FileFilter[] = []): Promise<PickedFile | null> {
  let shellPath: string | null | undefined;
  try {
    shellPath = await invoke<string | null>('plugin:dialog|open', { options: { filters, multiple: false } });
  } catch (e) {
    if (!(e instanceof CommandNotFound)) throw e;
  }
  if (shellPath !== undefined) {
    if (shellPath === null) return null;
    const path = shellPath;
    return { path, name: path.split('/').pop() ?? path, text: () => invoke<string>('plugin:fs|read_text_file', { path }) };
  }
  const file = await browserPick(filters);
  if (!file) return null;
  return { path: null, name: file.name, text: () => file.text() };
}

// Lets the user choose a path for a new file and writes `contents` there. Answers false when
// the choice is cancelled.
export async function saveTextFile(defaultName: string, contents: string, filters: FileFilter[] = []): Promise<boolean> {
  let path: string | null | undefined;
  try {
    path = await invoke<string | null>('plugin:dialog|save', { options: { defaultPath: defaultName, filters } });
  } catch (e) {
    if (!(e instanceof CommandNotFound)) throw e;
  }
  if (path === null) return false;
  if (path !== undefined) {
    await invoke('plugin:fs|write_text_file', { path, contents });
    return true;
  }
  const url = URL.createObjectURL(new Blob([contents], { type: 'application/json' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = defaultName.endsWith('.json') ? defaultName : `${defaultName}.json`;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
  return true;
}

export function readClipboard(): Promise<string> {
  return shellOr('plugin:clipboard-manager|read_text', {}, async () => {
    try { return await navigator.clipboard.readText(); } catch { return ''; }
  });
}

export function writeClipboard(text: string): Promise<void> {
  return shellOr('plugin:clipboard-manager|write_text', { text }, () => navigator.clipboard.writeText(text));
}
