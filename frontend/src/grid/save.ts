// Writes an export file under the format's own extension: the shell's save dialog and file
// writer where the window has them, else a download of the browser.
import { saveTextFile, type FileFilter } from '../runtime/shell';

// Answers false when the user cancels the dialog.
export function saveExport(defaultName: string, contents: string, filter: FileFilter): Promise<boolean> {
  return saveTextFile(defaultName, contents, [filter]);
}
