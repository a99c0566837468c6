// The texts of the database window's frame, added to the page's one text table. Keys carry the
// prefix "db_" so they never meet another tool's.
import { addTexts } from '../runtime/i18n';

const en = {
  db_newTable: 'New Table',
  db_dashboard: 'Dashboard',
  db_schemaManager: 'Schema Manager',
  db_functionManager: 'Function Manager',
  db_triggerManager: 'Trigger Manager',
  db_extensionManager: 'Extension Manager',
  db_console: 'Console',
  db_error: 'Error',
  db_close: 'Close',
  db_closeAll: 'Close All Tabs',
  db_closeOthers: 'Close Other Tabs',
  db_reconnect: 'Reconnect',
  db_connecting: 'Connecting…',
  db_connectFailed: 'Connection failed',
  db_manageConnections: 'Manage Connections',
  db_quickSearch: 'Quick Search',
  db_aiChat: 'AI Chat',
  db_noTab: 'Open a table or a saved query from the side pane.',
  db_noTabKv: 'Open a key from the side pane, or the console from its menu.',
  db_schema: 'Schema',
  db_keyBrowser: 'Keys',
  db_unsavedTitle: 'Unsaved Changes',
  db_unsavedText: "The tab '{{name}}' holds changes that are not committed. Commit them before closing it?",
  db_save: 'Save',
  db_discard: 'Discard',
  db_cancel: 'Cancel',
  db_transactionOpen: 'Transaction open',
  db_transactionHint: 'A transaction you began is open: its changes are kept only once you COMMIT them, and its locks are held until then.',
  db_transactionTitle: 'Open Transaction',
  db_transactionText: 'A transaction you began on this connection is still open. Its changes are lost unless you commit them. Commit or roll it back?',
  db_commit: 'Commit',
  db_rollback: 'Roll Back',
};

type Texts = typeof en;

const de: Partial<Texts> = {
  db_newTable: 'Neue Tabelle', db_close: 'Schließen', db_closeAll: 'Alle Tabs schließen', db_closeOthers: 'Andere Tabs schließen',
  db_reconnect: 'Neu verbinden', db_connecting: 'Verbinde…', db_connectFailed: 'Verbindung fehlgeschlagen',
  db_manageConnections: 'Verbindungen verwalten', db_quickSearch: 'Schnellsuche', db_console: 'Konsole', db_error: 'Fehler',
  db_noTab: 'Öffnen Sie eine Tabelle oder eine gespeicherte Abfrage im Seitenbereich.',
  db_noTabKv: 'Öffnen Sie einen Schlüssel im Seitenbereich oder die Konsole über ihr Menü.',
  db_dashboard: 'Dashboard',
  db_schemaManager: 'Schema-Verwaltung',
  db_functionManager: 'Funktionsverwaltung',
  db_triggerManager: 'Trigger-Verwaltung',
  db_extensionManager: 'Erweiterungsverwaltung',
  db_aiChat: 'KI-Chat',
  db_schema: 'Schema',
  db_keyBrowser: 'Schlüssel',
  db_unsavedTitle: 'Ungespeicherte Änderungen',
  db_unsavedText: 'Der Tab „{{name}}“ enthält nicht übernommene Änderungen. Vor dem Schließen übernehmen?',
  db_save: 'Speichern',
  db_discard: 'Verwerfen',
  db_cancel: 'Abbrechen',
  db_transactionOpen: 'Transaktion offen',
  db_transactionHint: 'Eine von Ihnen begonnene Transaktion ist offen: Ihre Änderungen bleiben erst mit COMMIT erhalten, und ihre Sperren bestehen bis dahin.',
  db_transactionTitle: 'Offene Transaktion',
  db_transactionText: 'Eine von Ihnen auf dieser Verbindung begonnene Transaktion ist noch offen. Ihre Änderungen gehen verloren, wenn Sie sie nicht übernehmen. Übernehmen oder zurückrollen?',
  db_commit: 'Übernehmen',
  db_rollback: 'Zurückrollen',
};

const fr: Partial<Texts> = {
  db_newTable: 'Nouvelle table', db_close: 'Fermer', db_closeAll: 'Fermer tous les onglets', db_closeOthers: 'Fermer les autres onglets',
  db_reconnect: 'Se reconnecter', db_connecting: 'Connexion…', db_connectFailed: 'Échec de la connexion',
  db_manageConnections: 'Gérer les connexions', db_quickSearch: 'Recherche rapide', db_console: 'Console', db_error: 'Erreur',
  db_noTab: 'Ouvrez une table ou une requête enregistrée depuis le panneau latéral.',
};

const zh: Partial<Texts> = {
  db_newTable: '新建表', db_close: '关闭', db_closeAll: '关闭所有标签页', db_closeOthers: '关闭其他标签页',
  db_reconnect: '重新连接', db_connecting: '正在连接…', db_connectFailed: '连接失败',
  db_manageConnections: '管理连接', db_quickSearch: '快速搜索', db_console: '控制台', db_error: '错误',
  db_noTab: '从侧栏打开一个表或已保存的查询。',
};

const bundles: Record<string, Partial<Texts>> = { en, de, 'fr-FR': fr, 'zh-CN': zh };

addTexts(bundles);
