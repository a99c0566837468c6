// The texts of the result grid and the query editor, added to the page's one text table when
// either is loaded. Keys carry the prefix "q_" so they never meet another tool's.
import { addTexts } from '../runtime/i18n';

const en = {
  q_copyCell: 'Copy Cell',
  q_copyRowsAs: 'Copy Rows As',
  q_copyColumnValues: 'Copy Column Values',
  q_filter: 'Filter',
  q_fromClipboard: 'From Clipboard',
  q_updateCellAs: 'Update Cell As',
  q_null: 'Null',
  q_default: 'Default',
  q_empty: 'Empty',
  q_editRow: 'Edit Row',
  q_duplicateRow: 'Duplicate Row',
  q_deleteRow: 'Delete Row',
  q_deleteRows: 'Delete Rows',
  q_copyName: 'Copy Name',
  q_copyDataType: 'Copy Data Type',
  q_columnTransform: 'Column Transform',
  q_resizeFit: 'Resize column to fix content',
  q_resizeMin: 'Resize column to minimum',
  q_unsorted: 'Unsorted',
  q_sortAsc: 'Sort Ascending',
  q_sortDesc: 'Sort Descending',
  q_export: 'Export',
  q_page: 'Page',
  q_allPages: 'All Pages',
  q_currentPage: 'Current Page',
  q_format: 'Format',
  q_exportFailed: 'Export failed',
  q_copy: 'Copy',
  q_saveAsFile: 'Save as file',
  q_asRawSql: 'As Raw SQL Value',
  q_option: 'Option',
  q_setNull: 'Set as NULL',
  q_setDefault: 'Set As DEFAULT',
  q_setEmpty: 'Set As Empty',
  q_selectTextFile: 'Select text file',
  q_selectBinaryFile: 'Select binary file',
  q_currentDatetime: 'Current datetime',
  q_currentTimestamp: 'Current Unix timestamp',
  q_ok: 'Ok',
  q_discardChanges: 'Discard Changes',
  q_rawEmpty: 'Error: Can not be empty',
  q_rows: '{{count}} rows',
  q_query: 'Query',
  q_newQuery: 'New Query',
  q_noQuery: 'No Query',
  q_refresh: 'Refresh',
  q_rename: 'Rename',
  q_duplicate: 'Duplicate',
  q_import: 'Import',
  q_delete: 'Delete',
  q_deleteQuery: 'Delete Query',
  q_deleteConfirm: "Are you sure you want to delete '{{name}}'?",
  q_importFailed: 'Import failed',
  q_error: 'Error',
  q_name: 'Name',
  q_cancel: 'Cancel',
  q_save: 'Save',
  q_formatSql: 'Format SQL',
  q_minifySql: 'Minify SQL',
  q_runCurrent: 'Run Current Statement',
  q_runAll: 'Run All Statement',
  q_runSelection: 'Run Selection SQL',
  q_stop: 'Stop',
  q_queryHistory: 'Query history',
  q_history: 'History',
  q_noHistory: 'No history',
  q_noError: 'No error',
  q_clearHistory: 'Clear history',
  q_executionSucceeded: 'Execution succeeded',
  q_rowsAffected: '{{count}} rows affected',
  q_readOnlyError: "Error: The current connection is 'Read-only' mode",
  q_waiting: 'Waiting',
  q_running: 'Running',
  q_stopped: 'Stopped',
  q_autosaveFailed: 'The query could not be saved',
  q_historyFailed: 'The run could not be recorded in the history',
  q_retry: 'Retry',
  q_loading: 'Loading',
  q_duration: '{{ms}} ms',
};

const de: Partial<typeof en> = {
  q_copyCell: 'Zelle kopieren', q_copyRowsAs: 'Zeilen kopieren als', q_export: 'Exportieren', q_query: 'Abfrage',
  q_newQuery: 'Neue Abfrage', q_noQuery: 'Keine Abfrage', q_rename: 'Umbenennen', q_duplicate: 'Duplizieren',
  q_import: 'Importieren', q_delete: 'Löschen', q_history: 'Verlauf', q_noHistory: 'Kein Verlauf', q_stop: 'Stopp',
  q_cancel: 'Abbrechen', q_save: 'Speichern', q_error: 'Fehler',
};

const fr: Partial<typeof en> = {
  q_copyCell: 'Copier la cellule', q_copyRowsAs: 'Copier les lignes en', q_export: 'Exporter', q_query: 'Requête',
  q_newQuery: 'Nouvelle requête', q_noQuery: 'Aucune requête', q_rename: 'Renommer', q_duplicate: 'Dupliquer',
  q_import: 'Importer', q_delete: 'Supprimer', q_history: 'Historique', q_noHistory: 'Aucun historique', q_stop: 'Arrêter',
  q_cancel: 'Annuler', q_save: 'Enregistrer', q_error: 'Erreur',
};

const zh: Partial<typeof en> = {
  q_copyCell: '复制单元格', q_copyRowsAs: '复制行为', q_export: '导出', q_query: '查询',
  q_newQuery: '新建查询', q_noQuery: '没有查询', q_rename: '重命名', q_duplicate: '复制',
  q_import: '导入', q_delete: '删除', q_history: '历史', q_noHistory: '没有历史', q_stop: '停止',
  q_cancel: '取消', q_save: '保存', q_error: '错误',
};

const bundles: Record<string, Partial<typeof en>> = { en, de, 'fr-FR': fr, 'zh-CN': zh };

export function addQueryTexts(): void {
  addTexts(bundles);
}
addQueryTexts();
