// The native commands of the connection list page, each with the arguments it takes.
import { invoke } from '../runtime/ipc';
import { firstRead } from './firstReads';
import { isUnreadable, type ConnectionConfig, type ConnectionItem, type UnreadableItem } from './kinds';

// Every saved connection in list order; those whose stored configuration does not open come
// as UnreadableItem, after the others. The page starts from the list its first frame read
// (store.ts) and reads it again as it starts: a connection saved meanwhile (a file handed over
// by a second start) is then listed too.
export const listConnections = () => invoke<(ConnectionItem | UnreadableItem)[]>('connection_list');
// The saved connections that can be opened.
export const openableConnections = () => listConnections().then((all) => all.filter((e): e is ConnectionItem => !isUnreadable(e)));
export const createConnection = (name: string, config: ConnectionConfig) => invoke<string>('create_connection', { name, config });
export const updateConnection = (cid: string, name: string, config: ConnectionConfig) => invoke<null>('update_connection', { cid, name, config });
export const deleteConnection = (cid: string) => invoke<null>('delete_connection', { cid });
export const sortConnections = (cids: string[]) => invoke<null>('connection_sort', { cids });
export const testConnection = (config: ConnectionConfig) => invoke<string | null>('test', { config });
// The stored search changes only here: the first frame's read of it is the page's.
export const getSearch = () => firstRead('get_connections_search', () => invoke<string>('get_connections_search'));
export const setSearch = (value: string) => invoke<null>('set_connections_search', { value });
export const showSettings = (tab?: string) => invoke<null>('show_settings_window', tab === undefined ? {} : { tab });
export const showBackup = (connection: ConnectionItem) => invoke<null>('show_backup_window', { connection });

// The path of the file that holds the sealing key, when it was made there for want of a Secret
// Service and the user was not told yet; removed as it is read, so it is told once.
const keyFileNotice = 'sealing-key-file-notice';
export async function takeKeyFileNotice(): Promise<string | null> {
  const text = await invoke<string>('get_storage', { cid: '', key: keyFileNotice });
  const path: unknown = typeof text === 'string' ? JSON.parse(text) : null;
  if (typeof path !== 'string') return null;
  await invoke('delete_storage', { cid: '', key: keyFileNotice });
  return path;
}

// Opens the item's database window; `close` closes the connections window, `reopen` replaces
// a window of the same connection that is already open.
export const openItem = (connection: ConnectionItem, close: boolean, reopen: boolean) =>
  invoke<null>('new_database_window', { connection, closeConnectionsWindow: close, reopenIfExists: reopen });

// Stores the item: a new one is created and takes the answered id.
export async function saveConnection(item: ConnectionItem, saved: boolean): Promise<ConnectionItem> {
  if (saved) {
    await updateConnection(item.cid, item.name, item.config);
    return item;
  }
  const cid = await createConnection(item.name, item.config);
  return { ...item, cid };
}

// Whether an update is available: asked once per page. When nothing is recorded yet the
// shell's updater is asked and its answer recorded.
export async function updateAvailable(): Promise<boolean> {
  const known = await invoke<boolean | null>('get_app_update_available');
  if (known !== null) return known;
  let found = false;
  try {
    const update = await invoke<unknown>('plugin:updater|check');
    found = update !== null && update !== undefined && update !== false;
  } catch { /* no updater: no update */ }
  // Recorded so that the next page need not ask the updater again; unrecorded, it asks again.
  await invoke('set_app_update_available', { available: found }).catch(() => {});
  return found;
}

// What this program holds of an SSH server's host key: the key on record for the host and port,
// and the latest key a server presented there that was refused for differing from it.
export interface HostKeyInfo { algorithm: string; fingerprint: string }
export interface HostKeyState { recorded: HostKeyInfo | null; refused: HostKeyInfo | null }
export const sshHostKey = (host: string, port: number) => invoke<HostKeyState>('ssh_host_key', { host, port });
export const trustSshHostKey = (host: string, port: number, fingerprint: string) => invoke<null>('trust_ssh_host_key', { host, port, fingerprint });
export const forgetSshHostKey = (host: string, port: number) => invoke<null>('forget_ssh_host_key', { host, port });

// A URL's parts, as the native codec reads and writes them.
export interface UrlOption {
  scheme: string;
  host: string | null;
  username: string;
  password: string | null;
  port: number | null;
  path: string;
  query: Record<string, string>;
}

// The native URL codec: the syntax of a connection's address is the native side's.
export const encodeUrl = (option: UrlOption) => invoke<string>('encode_url', { option: { ...option } });
export const decodeUrl = (url: string) => invoke<UrlOption>('decode_url', { url });
