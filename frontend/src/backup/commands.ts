// The native commands of the backup window, each with the arguments it takes.
import { invoke } from '../runtime/ipc';
import type { BackupConfig } from './model';

// The exact command line a description runs.
export const commandPreview = (config: BackupConfig) => invoke<string>('backup_command_preview', { config });
// Starts a backup into `path`; an existing file is replaced only with `replace`.
export const startBackup = (config: BackupConfig, path: string, replace = false) =>
  invoke<number>('start_backup', replace ? { config, path, replace: true } : { config, path });
export const cancelBackup = (id: number) => invoke<null>('cancel_backup', { id });
// Closes the window's own reading connection (the table list's, the database size's).
export const closeReading = () => invoke<null>('close');
// The folder dialog; null when it was cancelled.
export const chooseFolder = () => invoke<string | null>('plugin:dialog|open', { directory: true, multiple: false });
