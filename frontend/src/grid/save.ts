// Writes an export file: the shell's save dialog and file writer where the window has them,
// else a download of the browser under the default name with the format's own extension.
import { CommandNotFound, invoke } from '../runtime/ipc';
import type { FileFilter } from '../runtime/shell';

const mimeOf: Record<string, string> = { csv: 'text/csv', json: 'application/json', sql: 'application/sql' };

// Answers false when the user cancels the dialog.
export async function saveExport(defaultName: string, contents: string, filter: FileFilter): Promise<boolean> {
  const ext = filter.extensions[0];
  let path: string | null | undefined;
  try {
    path = await invoke<string | null>('plugin:dialog|save', { defaultPath: `${defaultName}.${ext}`, filters: [filter] });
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
  a.download = `${defaultName}.${ext}`;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
  return true;
}
