// The texts of the object managers and the schema diagram, added to the page's one text table.
// Keys carry the prefix "mg_" so they never meet another tool's.
import { addTexts } from '../runtime/i18n';

const en = {
  mg_schema: 'Schema',
  mg_search: 'Search',
  mg_refresh: 'Refresh',
  mg_retry: 'Retry',
  mg_error: 'Error',
  mg_name: 'Name',
  mg_arguments: 'Arguments',
  mg_returnType: 'Return type',
  mg_tableName: 'Table Name',
  mg_function: 'Function',
  mg_showSql: 'SQL',
  mg_noFunction: 'No Function',
  mg_noTrigger: 'No Trigger',
  mg_noExtension: 'No Extension',
  mg_installAt: "Install extension's objects at:",
  mg_defaultSchema: 'Default Schema',
  mg_disable: 'Disable',
  mg_menu: 'Menu',
};

type Texts = typeof en;

const de: Partial<Texts> = {
  mg_schema: 'Schema', mg_search: 'Suchen', mg_refresh: 'Aktualisieren', mg_retry: 'Erneut versuchen', mg_error: 'Fehler', mg_name: 'Name',
  mg_arguments: 'Argumente', mg_returnType: 'Rückgabetyp', mg_tableName: 'Tabellenname', mg_function: 'Funktion',
  mg_noFunction: 'Keine Funktion', mg_noTrigger: 'Kein Trigger', mg_defaultSchema: 'Standardschema', mg_disable: 'Deaktivieren',
  mg_showSql: 'SQL',
  mg_noExtension: 'Keine Erweiterung',
  mg_installAt: 'Objekte der Erweiterung installieren in:',
  mg_menu: 'Menü',
};

const fr: Partial<Texts> = {
  mg_search: 'Rechercher', mg_refresh: 'Actualiser', mg_retry: 'Réessayer', mg_error: 'Erreur', mg_name: 'Nom',
  mg_arguments: 'Arguments', mg_returnType: 'Type de retour', mg_tableName: 'Nom de la table', mg_function: 'Fonction',
  mg_noFunction: 'Aucune fonction', mg_noTrigger: 'Aucun déclencheur', mg_defaultSchema: 'Schéma par défaut', mg_disable: 'Désactiver',
};

const zh: Partial<Texts> = {
  mg_schema: '模式', mg_search: '搜索', mg_refresh: '刷新', mg_retry: '重试', mg_error: '错误', mg_name: '名称', mg_arguments: '参数',
  mg_returnType: '返回类型', mg_tableName: '表名', mg_function: '函数', mg_noFunction: '没有函数', mg_noTrigger: '没有触发器',
  mg_defaultSchema: '默认模式', mg_disable: '禁用',
};

addTexts({ en, de, 'fr-FR': fr, 'zh-CN': zh });
