// The texts of the schema tree, added to the page's one text table under the prefix "tree_".
import { addTexts } from '../runtime/i18n';

const en = {
  tree_database: 'Database',
  tree_backupDatabase: 'Backup Database',
  tree_newDatabase: 'New Database',
  tree_filter: 'Filter tables',
  tree_refresh: 'Refresh',
  tree_menu: 'Menu',
  tree_count: '{{n}} tables and views',
  tree_newTable: 'New Table',
  tree_newSchema: 'New Schema',
  tree_renameSchema: 'Rename Schema',
  tree_dropSchema: 'Drop Schema',
  tree_dropSchemaConfirm: "Are you sure you want to drop schema '{{name}}'?",
  tree_dashboard: 'Dashboard',
  tree_schemaManager: 'Schema Manager',
  tree_functionManager: 'Function Manager',
  tree_triggerManager: 'Trigger Manager',
  tree_extensionManager: 'Extension Manager',
  tree_noTable: 'No Table',
  tree_retry: 'Retry',
  tree_connectFailed: 'Connection failed',
  tree_reconnect: 'Reconnect',
  tree_newQuery: 'New Query',
  tree_copyName: 'Copy Name',
  tree_rename: 'Rename',
  tree_editTable: 'Edit Table',
  tree_moveTo: 'Move To',
  tree_duplicate: 'Duplicate',
  tree_duplicateTitle: 'Duplicate {{table}}',
  tree_delete: 'Delete',
  tree_wayTitle: '{{way}} Table',
  tree_wayConfirm: "Are you sure you want to {{way}} table '{{table}}'?",
  tree_cascade: '{{way}} (Cascade)',
  tree_drop: 'Drop',
  tree_name: 'Name',
  tree_data: 'Data',
  tree_include: 'Include',
  tree_notIncluded: 'Not included',
  tree_create: 'Create',
  tree_cancel: 'Cancel',
  tree_error: 'Error',
  tree_Delete: 'Delete',
  tree_Truncate: 'Truncate',
  tree_Drop: 'Drop',
};

type Texts = typeof en;

const de: Partial<Texts> = {
  tree_database: 'Datenbank', tree_refresh: 'Aktualisieren', tree_newTable: 'Neue Tabelle', tree_noTable: 'Keine Tabelle',
  tree_rename: 'Umbenennen', tree_delete: 'Löschen', tree_name: 'Name', tree_create: 'Erstellen', tree_cancel: 'Abbrechen', tree_error: 'Fehler',
};
const fr: Partial<Texts> = {
  tree_database: 'Base de données', tree_refresh: 'Actualiser', tree_newTable: 'Nouvelle table', tree_noTable: 'Aucune table',
  tree_rename: 'Renommer', tree_delete: 'Supprimer', tree_name: 'Nom', tree_create: 'Créer', tree_cancel: 'Annuler', tree_error: 'Erreur',
};
const zh: Partial<Texts> = {
  tree_database: '数据库', tree_refresh: '刷新', tree_newTable: '新建表', tree_noTable: '没有表',
  tree_rename: '重命名', tree_delete: '删除', tree_name: '名称', tree_create: '创建', tree_cancel: '取消', tree_error: '错误',
};

const bundles: Record<string, Partial<Texts>> = { en, de, 'fr-FR': fr, 'zh-CN': zh };

addTexts(bundles);
