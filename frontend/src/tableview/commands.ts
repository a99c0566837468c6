// The native commands of a table's data view, each with the arguments it takes; the rows
// themselves are read and written through the window's dialect.
import { invoke } from '../runtime/ipc';

// The settings window at its Table tab, where the column transforms are set.
export const showTableSettings = () => invoke('show_settings_window', { tab: 'table' });
// A statement as the native formatter writes it.
export const formatSql = (sql: string) => invoke<string>('format', { sql });
