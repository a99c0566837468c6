// The shell's facilities that pages use: file dialogs, file reading and writing, the clipboard.
// Each asks the shell first; where the shell has no such facility (the page host in a plain
// browser) the browser's own form stands in, so the page behaves the same for the user.
import { bytesBody, CommandNotFound, invoke, invokeBytes, sendsBytes } from './ipc';
import { stageMark } from './stages';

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

// The suggested name completed with the first filter's first extension (`fallback` when none).
function suggestedName(defaultName: string, filters: FileFilter[], fallback: string): { name: string; ext: string } {
  const ext = filters[0]?.extensions[0] ?? fallback;
  return { name: defaultName.endsWith(`.${ext}`) ? defaultName : `${defaultName}.${ext}`, ext };
}

// The shell's save dialog (for any file where no filters are given): the chosen path, null when
// cancelled, undefined where the shell has no dialog (the browser's download stands in).
export async function savePath(name: string, filters?: FileFilter[]): Promise<string | null | undefined> {
  try {
    return await invoke<string | null>('plugin:dialog|save', filters ? { defaultPath: name, filters } : { defaultPath: name });
  } catch (e) {
    if (!(e instanceof CommandNotFound)) throw e;
  }
  return undefined;
}

// The browser's download of a file, where the shell has no save dialog.
export function download(name: string, blob: Blob): void {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

// Writes a text or bytes (exactly as given) to the file at `path`.
export async function writeFileContent(path: string, content: string | Uint8Array): Promise<void> {
  if (typeof content === 'string') await invoke('plugin:fs|write_text_file', { path, contents: content });
  else await invoke('plugin:fs|write_file', { path, contents: Array.from(content) });
}

// Lets the user choose a path for a new file and writes `contents` there; where the shell has no
// file dialog, the browser downloads it. The first filter's first extension (JSON when none is
// given) completes the suggested name. Answers false when the choice is cancelled.
export async function saveTextFile(defaultName: string, contents: string, filters: FileFilter[] = []): Promise<boolean> {
  const { name, ext } = suggestedName(defaultName, filters, 'json');
  const path = await savePath(name, filters);
  if (path === null) return false;
  if (path !== undefined) {
    await writeFileContent(path, contents);
    return true;
  }
  download(name, new Blob([contents], { type: `${mimeOf[ext] ?? 'text/plain'};charset=utf-8` }));
  return true;
}

// A text made a piece at a time: the next piece and how many of `total` units (rows) are in
// the pieces so far, or null after the last. A piece made as bytes carries its UTF-8 `bytes`
// (good until the next piece is asked for), and makes its text only when asked.
export interface TextPiece { text: string; done: number; bytes?: Uint8Array }
export interface TextPieces {
  total: number;
  next(): TextPiece | null;
}

let exportSerial = 0;

// Gives the page's event loop a turn, so that it draws the progress and hears Cancel.
const yieldTurn = () => new Promise<void>((resolve) => { setTimeout(resolve, 0); });
const turnEvery = 50; // ms
const maxBody = 2 << 20; // bytes of an export's call

// The body of an export's byte call as its pieces are added: bytesBody's form, "{export}\n"
// and then the bytes, in one buffer that grows to the largest body and serves every call.
class ByteBody {
  private buffer: Uint8Array<ArrayBuffer>;
  private readonly head: number;
  private length: number;

  constructor(name: string) {
    const head = bytesBody(name, new Uint8Array(0));
    this.buffer = new Uint8Array(1 << 20);
    this.buffer.set(head);
    this.head = this.length = head.length;
  }

  add(bytes: Uint8Array): void {
    const size = this.length + bytes.length;
    if (size > this.buffer.length) {
      let room = this.buffer.length * 2;
      while (room < size) room *= 2;
      const grown = new Uint8Array(room);
      grown.set(this.buffer.subarray(0, this.length));
      this.buffer = grown;
    }
    this.buffer.set(bytes, this.length);
    this.length = size;
  }

  empty(): boolean { return this.length === this.head; }
  size(): number { return this.length - this.head; }
  body(): Uint8Array<ArrayBuffer> { return this.buffer.subarray(0, this.length); }
  clear(): void { this.length = this.head; }
}

// As saveTextFile for a text too large to hold at once: the pieces are made only after the
// user chose the file, and each goes to the file as soon as it is made. The file replaces what
// was at the path only once the last piece is in; `signal` aborting stops the writing and
// leaves the path as it was. `progress` hears how many units are written. Answers false when
// the dialog or the writing was cancelled.
export async function saveTextPieces(defaultName: string, pieces: () => TextPieces, filters: FileFilter[],
  progress: (done: number, total: number) => void, signal: AbortSignal): Promise<boolean> {
  const { name, ext } = suggestedName(defaultName, filters, 'json');
  const path = await savePath(name, filters);
  if (path === null || signal.aborted) return false;
  const text = pieces();
  progress(0, text.total);
  if (path === undefined) {
    // The browser holds each piece as a blob of its own, not as one string of the page.
    const parts: Blob[] = [];
    for (let piece = text.next(); piece; piece = text.next()) {
      parts.push(new Blob([piece.bytes ? piece.bytes.slice() : piece.text]));
      progress(piece.done, text.total);
      await yieldTurn();
      if (signal.aborted) return false;
    }
    download(name, new Blob(parts, { type: `${mimeOf[ext] ?? 'text/plain'};charset=utf-8` }));
    return true;
  }
  const id = `export-${Date.now()}-${++exportSerial}`;
  await invoke('export_file', { export: id, step: 'open', path });
  // The benchmark's split of the writing: making the pieces, handing them over, the turns given.
  const spent = { make: 0, send: 0, turns: 0 };
  let at = performance.now();
  const lap = (part: keyof typeof spent) => { const now = performance.now(); spent[part] += now - at; at = now; };
  // Bytes go as they are where the shell takes them, else as the text of a JSON call. One call
  // is on its way at a time, so the pieces reach the file in order; the page goes on making
  // pieces meanwhile. Bytes made while a call is on its way join the next call's body, so that
  // however slowly the calls come back, the page never waits for one while it has work, and
  // a few large calls carry what many small ones would (a call costs the same whatever it
  // carries). A body holds at most `maxBody` before the page waits for the call before it.
  const bytes = sendsBytes() ? new ByteBody(id) : null;
  let sending: { written: Promise<unknown>; done: number; settled: boolean } | null = null;
  let lastTurn = performance.now();
  let made = 0; // the units in the pieces made so far
  // Waits for the call on its way, and tells the progress what it carried.
  const written = async (): Promise<void> => {
    if (!sending) return;
    const { written: w, done } = sending;
    sending = null;
    await w;
    lap('send');
    progress(done, text.total);
  };
  const send = (call: Promise<unknown>, done: number) => {
    const s = { written: call, done, settled: false };
    call.then(() => { s.settled = true; }, () => { s.settled = true; });
    sending = s;
  };
  // The bytes made since the last call go out once the call before them has answered (and
  // nothing more goes once the user has stopped the export).
  const sendBytes = async (): Promise<void> => {
    if (!bytes || bytes.empty()) return;
    await written();
    if (signal.aborted) return;
    send(invokeBytes('export_file', bytes.body()), made);
    bytes.clear(); // the call took its own copy of the body
  };
  // A call's answer comes as a task of its own, between which the page draws and hears its
  // input; where answers come quicker than that, a turn is given at least every few frames.
  const turn = async (): Promise<boolean> => {
    if (performance.now() - lastTurn < turnEvery) return true;
    await yieldTurn();
    lastTurn = performance.now();
    lap('turns');
    return !signal.aborted;
  };
  // A stop waits for the call on its way, so that no piece reaches the file after its abort.
  const abort = async () => {
    await written();
    await invoke('export_file', { export: id, step: 'abort' });
    return false;
  };
  try {
    for (let piece = text.next(); piece; piece = text.next()) {
      lap('make');
      made = piece.done;
      if (bytes && piece.bytes) {
        bytes.add(piece.bytes);
        const on = sending as { settled: boolean } | null;
        if (!on || on.settled || bytes.size() >= maxBody) await sendBytes();
      } else {
        await sendBytes();
        await written();
        if (signal.aborted) return await abort();
        if (piece.text !== '') send(invoke('export_file', { export: id, step: 'append', text: piece.text }), made);
      }
      if (signal.aborted || !(await turn())) return await abort();
    }
    await sendBytes();
    await written();
    if (signal.aborted) return await abort();
    await invoke('export_file', { export: id, step: 'finish' });
    lap('send');
    stageMark('exported', `${spent.make.toFixed(1)} ${spent.send.toFixed(1)} ${spent.turns.toFixed(1)}`);
    return true;
  } catch (e) {
    // A call on its way when the next piece's making failed: its end is of no more interest.
    (sending as { written: Promise<unknown> } | null)?.written.catch(() => {});
    // The native side ends a failed write itself; an encoder's failure still leaves a part file.
    // The first failure is the one the user is told (thrown below); a failing abort adds nothing.
    await invoke('export_file', { export: id, step: 'abort' }).catch(() => {});
    throw e;
  }
}

// As saveTextFile, for bytes (a picture): the shell writes them exactly as given.
export async function saveBytesFile(defaultName: string, bytes: Uint8Array, filters: FileFilter[], mime: string): Promise<boolean> {
  const { name } = suggestedName(defaultName, filters, 'bin');
  const path = await savePath(name, filters);
  if (path === null) return false;
  if (path !== undefined) {
    await writeFileContent(path, bytes);
    return true;
  }
  download(name, new Blob([bytes as BlobPart], { type: mime }));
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
