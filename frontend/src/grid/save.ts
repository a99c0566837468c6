// Writes an export file under the format's own extension: the shell's save dialog and file
// writer where the window has them, else a download of the browser.
import { saveTextFile, saveTextPieces, type FileFilter, type TextPieces } from '../runtime/shell';

// Answers false when the user cancels the dialog.
export function saveExport(defaultName: string, contents: string, filter: FileFilter): Promise<boolean> {
  return saveTextFile(defaultName, contents, [filter]);
}

// As saveExport for a text made in pieces after the dialog; false also when `signal` aborted
// the writing, which leaves the chosen path as it was.
export function saveExportPieces(defaultName: string, pieces: TextPieces, filter: FileFilter,
  progress: (done: number, total: number) => void, signal: AbortSignal): Promise<boolean> {
  return saveTextPieces(defaultName, () => pieces, [filter], progress, signal);
}
