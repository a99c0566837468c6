// The texts of the table data view, added to the page's one text table under the prefix "tv_".
import { addTexts } from '../runtime/i18n';

const en = {
  tv_filterPlaceholder: 'id > 100',
  tv_apply: 'Apply',
  tv_clear: 'Clear',
  tv_refresh: 'Refresh',
  tv_sort: 'Sort',
  tv_unsorted: 'Unsorted',
  tv_ascending: 'Ascending',
  tv_descending: 'Descending',
  tv_selectColumn: 'Select Column',
  tv_selectAll: 'Select All',
  tv_deselectAll: 'Deselect All',
  tv_searchColumns: 'Search columns',
  tv_editTable: 'Edit Table',
  tv_dataGeneration: 'Data Generation',
  tv_insertRow: 'Insert Row',
  tv_updateRow: 'Update Row',
  tv_statement: 'Statement',
  tv_firstPage: 'First Page',
  tv_previousPage: 'Previous Page',
  tv_nextPage: 'Next Page',
  tv_lastPage: 'Last Page',
  tv_range: '{{first}}–{{last}} rows',
  tv_limit: 'Limit',
  tv_page: 'Page',
  tv_rows: 'Rows',
  tv_nRows: '{{n}} rows',
  tv_nCols: '{{n}} cols',
  tv_ok: 'Ok',
  tv_justNow: 'just now',
  tv_errors: 'Errors',
  tv_columns: 'Columns',
  tv_foreignKeys: 'Foreign keys',
  tv_rowsCount: 'Rows count',
  tv_deleteRows_one: 'Delete {{count}} row of data',
  tv_deleteRows_other: 'Delete {{count}} rows of data',
  tv_updateRows_one: 'Update {{count}} row of data',
  tv_updateRows_other: 'Update {{count}} rows of data',
  tv_pending: '{{n}} pending changes',
  tv_viewSql: 'View SQL',
  tv_discard: 'Discard Changes',
  tv_commit: 'Commit',
  tv_error: 'Error',
  tv_insert: 'Insert',
  tv_update: 'Update',
  tv_clearField: 'Clear',
  tv_rawSql: 'As Raw SQL Value',
  tv_option: 'Option',
  tv_close: 'Close',
  tv_empty: 'EMPTY',
  tv_rawEmpty: 'Error: Can not be empty',
  tv_notNull: 'Not null',
  tv_hasDefault: 'Has a default',
  tv_primaryKey: 'Primary key',
  tv_noRows: 'No rows',
};

type Texts = typeof en;

const de: Partial<Texts> = {
  tv_apply: 'Anwenden', tv_clear: 'Leeren', tv_refresh: 'Aktualisieren', tv_firstPage: 'Erste Seite', tv_previousPage: 'Vorherige Seite',
  tv_nextPage: 'Nächste Seite', tv_lastPage: 'Letzte Seite', tv_range: '{{first}}–{{last}} Zeilen', tv_nRows: '{{n}} Zeilen',
  tv_nCols: '{{n}} Spalten', tv_justNow: 'gerade eben', tv_error: 'Fehler', tv_insertRow: 'Zeile einfügen', tv_updateRow: 'Zeile ändern',
};

const fr: Partial<Texts> = {
  tv_apply: 'Appliquer', tv_clear: 'Effacer', tv_refresh: 'Actualiser', tv_firstPage: 'Première page', tv_previousPage: 'Page précédente',
  tv_nextPage: 'Page suivante', tv_lastPage: 'Dernière page', tv_range: '{{first}}–{{last}} lignes', tv_nRows: '{{n}} lignes',
  tv_nCols: '{{n}} colonnes', tv_justNow: "à l'instant", tv_error: 'Erreur', tv_insertRow: 'Insérer une ligne', tv_updateRow: 'Modifier la ligne',
};

const zh: Partial<Texts> = {
  tv_apply: '应用', tv_clear: '清除', tv_refresh: '刷新', tv_firstPage: '第一页', tv_previousPage: '上一页', tv_nextPage: '下一页',
  tv_lastPage: '最后一页', tv_range: '{{first}}–{{last}} 行', tv_nRows: '{{n}} 行', tv_nCols: '{{n}} 列', tv_justNow: '刚刚', tv_error: '错误',
  tv_insertRow: '插入行', tv_updateRow: '更新行',
};

const bundles: Record<string, Partial<Texts>> = { en, de, 'fr-FR': fr, 'zh-CN': zh };

addTexts(bundles);
