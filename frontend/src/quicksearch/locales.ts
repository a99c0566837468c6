// The texts of the quick search, added to the page's one text table. Keys carry the prefix
// "qs_" so they never meet another tool's.
import { addTexts } from '../runtime/i18n';

const en = {
  qs_placeholder: 'Search...',
  qs_noResult: 'No result',
  qs_error: 'Error',
  qs_newQuery: 'New Query',
  qs_newTable: 'New Table',
  qs_aiAssistant: 'AI Assistant',
  qs_manageConnections: 'Manage Connections',
  qs_reconnect: 'Reconnect',
  qs_dashboard: 'Dashboard',
  qs_schemaManager: 'Schema Manager',
  qs_functionManager: 'Function Manager',
  qs_triggerManager: 'Trigger Manager',
  qs_extensionManager: 'Extension Manager',
  qs_backupDatabase: 'Backup Database',
  qs_console: 'Console',
  qs_connectTo: 'Connect to: {{name}}',
};

type Texts = typeof en;

const de: Partial<Texts> = {
  qs_placeholder: 'Suchen...', qs_noResult: 'Kein Ergebnis', qs_error: 'Fehler', qs_newQuery: 'Neue Abfrage', qs_newTable: 'Neue Tabelle',
  qs_manageConnections: 'Verbindungen verwalten', qs_reconnect: 'Neu verbinden', qs_backupDatabase: 'Datenbank sichern',
  qs_console: 'Konsole', qs_connectTo: 'Verbinden mit: {{name}}',
  qs_aiAssistant: 'KI-Assistent',
  qs_dashboard: 'Dashboard',
  qs_schemaManager: 'Schema-Verwaltung',
  qs_functionManager: 'Funktionsverwaltung',
  qs_triggerManager: 'Trigger-Verwaltung',
  qs_extensionManager: 'Erweiterungsverwaltung',
};

const fr: Partial<Texts> = {
  qs_placeholder: 'Rechercher...', qs_noResult: 'Aucun résultat', qs_error: 'Erreur', qs_newQuery: 'Nouvelle requête', qs_newTable: 'Nouvelle table',
  qs_manageConnections: 'Gérer les connexions', qs_reconnect: 'Se reconnecter', qs_backupDatabase: 'Sauvegarder la base',
  qs_console: 'Console', qs_connectTo: 'Se connecter à : {{name}}',
};

const zh: Partial<Texts> = {
  qs_placeholder: '搜索...', qs_noResult: '无结果', qs_error: '错误', qs_newQuery: '新建查询', qs_newTable: '新建表',
  qs_manageConnections: '管理连接', qs_reconnect: '重新连接', qs_backupDatabase: '备份数据库', qs_console: '控制台', qs_connectTo: '连接到：{{name}}',
};

addTexts({ en, de, 'fr-FR': fr, 'zh-CN': zh });
