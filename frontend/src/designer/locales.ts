// The texts of the table designer, added to the page's one text table under the prefix "td_".
import { addTexts } from '../runtime/i18n';

const en = {
  td_schema: 'Schema',
  td_tableName: 'Table Name',
  td_columns: 'Columns',
  td_column: 'Column',
  td_name: 'Name',
  td_type: 'Type',
  td_default: 'Default',
  td_primaryKey: 'Primary Key',
  td_notNull: 'Not Null',
  td_unique: 'Unique',
  td_foreignKeys: 'Foreign Keys',
  td_addForeignKey: 'Add Foreign Key',
  td_foreignKey: 'Foreign Key',
  td_constraintName: 'Constraint Name',
  td_automatic: 'Automatic',
  td_referencedSchema: 'Referenced Schema',
  td_referencedTable: 'Referenced Table',
  td_referencedColumn: 'Referenced Column',
  td_onUpdate: 'On Update',
  td_onDelete: 'On Delete',
  td_loading: 'Loading...',
  td_delete: 'Delete',
  td_undo: 'Undo',
  td_drag: 'Drag to reorder',
  td_indexes: 'Indexes',
  td_index: 'Index',
  td_uniqueIndex: 'Unique Index',
  td_indexOption: 'Index Option',
  td_condition: 'Condition',
  td_indexColumn: 'Index Column',
  td_addIndexColumn: 'Add column',
  td_checks: 'Checks',
  td_check: 'Check',
  td_expression: 'Expression',
  td_sqlPreview: 'SQL Preview',
  td_copy: 'Copy',
  td_copied: 'Copied',
  td_create: 'Create',
  td_createFailed: 'Create failed',
  td_save: 'Save',
  td_saveFailed: 'Save failed',
  td_refresh: 'Refresh',
  td_noChanges: '-- No changes',
  td_added: 'Added',
  td_deleted: 'Deleted',
  td_changed: 'Changed',
  td_discardTitle: 'Discard Changes',
  td_discardText: 'You have some changes that have not been saved yet.',
  td_discard: 'Discard',
  td_error: 'Error',
  td_none: 'None',
};

type Texts = typeof en;

const de: Partial<Texts> = { td_create: 'Erstellen', td_save: 'Speichern', td_refresh: 'Aktualisieren', td_delete: 'Löschen', td_error: 'Fehler' };
const fr: Partial<Texts> = { td_create: 'Créer', td_save: 'Enregistrer', td_refresh: 'Actualiser', td_delete: 'Supprimer', td_error: 'Erreur' };
const zh: Partial<Texts> = { td_create: '创建', td_save: '保存', td_refresh: '刷新', td_delete: '删除', td_error: '错误' };

addTexts({ en, de, 'fr-FR': fr, 'zh-CN': zh });
