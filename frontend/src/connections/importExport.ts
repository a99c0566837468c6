// Importing the connections of a file the user picks, and exporting the list to a file; each
// failure is shown in the window's message dialog.
import { errorText } from '../runtime/ipc';
import { pickFile, saveTextFile } from '../runtime/shell';
import { confirm, showMessage } from '../ui/dialogs';
import * as commands from './commands';
import { entryKey, exportFileName, readConnectionsFile, writeConnectionsFile } from './file';
import type { ConnectionItem } from './kinds';

type Translate = (key: string) => string;

const filters = [{ name: 'JSON', extensions: ['json'] }];

// Saves the file's connections that the list (`items()` once the file is read) does not hold
// yet; answers whether the file was read, after which the caller reads the list again whatever
// came of the saves.
export async function importConnections(items: () => readonly ConnectionItem[], t: Translate): Promise<'read' | 'unread'> {
  let text: string;
  try {
    const file = await pickFile(filters);
    if (!file) return 'unread';
    text = await file.text();
  } catch (e) {
    await showMessage(t('readFileFailed'), errorText(e));
    return 'unread';
  }
  try {
    // An entry the list already holds (the same name and configuration) is not saved twice:
    // importing one file again leaves the list as it was.
    const known = new Set(items().map((i) => entryKey(i)));
    for (const entry of readConnectionsFile(text)) {
      const key = entryKey(entry);
      if (known.has(key)) continue;
      await commands.createConnection(entry.name, entry.config);
      known.add(key);
    }
  } catch (e) {
    await showMessage(t('error'), errorText(e));
  }
  return 'read';
}

// The list written to a file the user chooses, once they confirm the export's warning.
export async function exportConnections(items: readonly ConnectionItem[], t: Translate): Promise<void> {
  const ok = await confirm(t('export'), t('exportWarning'), t('export'));
  if (!ok) return;
  try {
    await saveTextFile(exportFileName(), writeConnectionsFile([...items]), filters);
  } catch (e) {
    await showMessage(t('writeFileFailed'), errorText(e));
  }
}
