// Saving a key's content to a file the user chooses. In an application window the shell's save
// dialog gives the path and the shell writes the file; where there is no dialog (the page host
// in a plain browser) the browser downloads it instead (runtime/shell.ts's own forms of both).
import { download, savePath, writeFileContent } from '../runtime/shell';
import { valueContent, type GenericValue, type Key } from './records';

// A key's text as a proposed file name: a key may hold path separators, which a name can't.
export const fileNameOf = (key: Key): string => key.value.replace(/[/\\]/g, '_') || 'value';

// The path the user chose for a new file, null when cancelled, undefined where the shell has no
// save dialog.
export const askSavePath = (name: string): Promise<string | null | undefined> => savePath(name);

function browserDownload(name: string, content: string | Uint8Array): void {
  const part: BlobPart = typeof content === 'string' ? content : new Uint8Array(content);
  // Any type the browser knows would have it add that type's extension to the key's name.
  download(name, new Blob([part], { type: 'application/octet-stream' }));
}

// Saves a value: its text, its bytes exactly, or a Redis value's JSON (`escaped`: the value's
// texts are escaped, and a string is saved as the bytes it names). Answers the path written
// (undefined where the browser downloaded it), or null when cancelled.
export async function saveValue(key: Key, value: GenericValue, escaped = false): Promise<string | null | undefined> {
  const name = fileNameOf(key);
  const content = valueContent(value, escaped);
  const path = await askSavePath(name);
  if (path === null) return null;
  if (path === undefined) browserDownload(name, content);
  else await writeFileContent(path, content);
  return path;
}

type Run = <R>(command: string, args: Record<string, unknown>) => Promise<R>;

// Saves an entry the store did not send the value of (an object too large to preview) to `path`:
// the store writes it there itself. Without a save dialog (`path` undefined) the content is read
// whole and the browser downloads it.
export async function saveStored(key: Key, run: Run, namespace: string, path: string | undefined): Promise<void> {
  if (path !== undefined) {
    await run('kv_download_content', { namespace, key, path });
    return;
  }
  const content = await run<GenericValue>('kv_get_content', { namespace, key });
  browserDownload(fileNameOf(key), valueContent(content));
}

// How far a download to a path has got, as its events tell.
export interface DownloadProgress { path: string; received: number; total: number | null }
