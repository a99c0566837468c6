// The native commands of the settings window, each with the arguments it takes.
import { invoke } from '../runtime/ipc';

export const fontFamilies = () => invoke<string[]>('font_families');
export const openUrl = (url: string) => invoke<null>('plugin:opener|open_url', { url });
export const getTheme = () => invoke<string>('get_theme');
// A program-wide setting (stored without a connection).
export const deleteSetting = (key: string) => invoke<null>('delete_storage', { cid: '', key });
export const setSetting = (key: string, value: string) => invoke<null>('set_storage', { cid: '', key, value });
// The newer version the update server offers, or none.
export const checkUpdate = () => invoke<{ version?: string } | null>('plugin:updater|check');
export const downloadAndInstall = () => invoke<null>('plugin:updater|download_and_install');
// For the connection list's "install update" footer.
export const setUpdateAvailable = (available: boolean) => invoke<null>('set_app_update_available', { available });
// Whether an installed update waits for the program's restart, and recording that it does.
export const getWaitRestart = () => invoke<boolean>('get_wait_app_restart');
export const setWaitRestart = () => invoke<null>('set_wait_app_restart');
export const restart = () => invoke<null>('plugin:process|restart');
export const startDragging = () => invoke<null>('plugin:window|start_dragging');
