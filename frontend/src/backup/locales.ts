// The texts of the backup page, added to the page's one text table under the prefix "backup_".
import { addTexts } from '../runtime/i18n';

const en = {
  backup_title: 'Backup — {{name}}',
  backup_unsupported: "The '{{type}}' database is not currently supported for backup.",
  backup_command: 'Command',
  backup_table: 'Table',
  backup_selectAll: 'Select All',
  backup_search: 'Search tables',
  backup_noTable: 'No Table',
  backup_refresh: 'Refresh',
  backup_duckdbNote: 'NOTE: Only main schema is supported.',
  backup_database: 'Database',
  backup_format: 'Format',
  backup_statement: 'Statement',
  backup_schema: 'Schema',
  backup_excludeSchema: 'Exclude Schema',
  backup_excludeTable: 'Exclude Table',
  backup_ignoreTable: 'Ignore Table',
  backup_option: 'Option',
  backup_add: 'Add',
  backup_remove: 'Remove {{name}}',
  backup_output: 'Output',
  backup_selectFile: 'Select file',
  backup_preview: 'Command line',
  backup_loading: 'Loading...',
  backup_start: 'Backup',
  backup_cancel: 'Cancel',
  backup_running: 'Running: {{command}}',
  backup_ready: 'Ready to backup...',
  backup_completed: 'Backup completed: {{path}}',
  backup_stderr: 'Stderr: {{line}}',
  backup_exit: 'Exit code: {{code}}',
  backup_killed: 'Exit with kill',
  backup_cancelled: 'Backup cancelled; the partial file was removed',
  backup_cancelledEmpty: 'Backup cancelled before anything was written',
  backup_progressOf: '{{written}} of about {{total}}',
  backup_ioError: 'IO Error: {{message}}',
  backup_log: 'Log',
  backup_replaceTitle: 'Replace the file?',
  backup_replaceText: '{{path}} already exists. Replace it with this backup?',
  backup_replace: 'Replace',
  backup_notReplaced: 'Not started: {{path}} already exists and was kept',
};

type Texts = typeof en;

const de: Partial<Texts> = {
  backup_title: 'Sicherung — {{name}}', backup_command: 'Befehl', backup_table: 'Tabelle', backup_selectAll: 'Alle auswählen',
  backup_noTable: 'Keine Tabelle', backup_refresh: 'Aktualisieren', backup_database: 'Datenbank', backup_add: 'Hinzufügen',
  backup_output: 'Ausgabe', backup_selectFile: 'Datei wählen', backup_start: 'Sichern', backup_cancel: 'Abbrechen',
  backup_preview: 'Befehlszeile', backup_loading: 'Wird geladen...',
  backup_unsupported: 'Die Datenbank „{{type}}“ wird für Sicherungen derzeit nicht unterstützt.',
  backup_search: 'Tabellen suchen',
  backup_duckdbNote: 'HINWEIS: Nur das Schema main wird unterstützt.',
  backup_format: 'Format',
  backup_statement: 'Anweisung',
  backup_schema: 'Schema',
  backup_excludeSchema: 'Schema ausschließen',
  backup_excludeTable: 'Tabelle ausschließen',
  backup_ignoreTable: 'Tabelle ignorieren',
  backup_option: 'Option',
  backup_remove: '{{name}} entfernen',
  backup_running: 'Läuft: {{command}}',
  backup_ready: 'Bereit zur Sicherung...',
  backup_completed: 'Sicherung abgeschlossen: {{path}}',
  backup_stderr: 'Stderr: {{line}}',
  backup_exit: 'Exit-Code: {{code}}',
  backup_killed: 'Beendet durch Abbruch',
  backup_ioError: 'E/A-Fehler: {{message}}',
  backup_log: 'Protokoll',
  backup_cancelled: 'Sicherung abgebrochen; die unvollständige Datei wurde entfernt',
  backup_cancelledEmpty: 'Sicherung abgebrochen, bevor etwas geschrieben wurde', backup_progressOf: '{{written}} von etwa {{total}}',
  backup_replaceTitle: 'Datei ersetzen?',
  backup_replaceText: '{{path}} gibt es schon. Durch diese Sicherung ersetzen?',
  backup_replace: 'Ersetzen',
  backup_notReplaced: 'Nicht gestartet: {{path}} gibt es schon und bleibt erhalten',
};
const fr: Partial<Texts> = {
  backup_title: 'Sauvegarde — {{name}}', backup_command: 'Commande', backup_table: 'Table', backup_selectAll: 'Tout sélectionner',
  backup_noTable: 'Aucune table', backup_refresh: 'Actualiser', backup_database: 'Base de données', backup_add: 'Ajouter',
  backup_output: 'Sortie', backup_selectFile: 'Choisir un fichier', backup_start: 'Sauvegarder', backup_cancel: 'Annuler',
  backup_preview: 'Ligne de commande', backup_loading: 'Chargement...',
};
const zh: Partial<Texts> = {
  backup_title: '备份 — {{name}}', backup_command: '命令', backup_table: '表', backup_selectAll: '全选', backup_noTable: '没有表',
  backup_refresh: '刷新', backup_database: '数据库', backup_add: '添加', backup_output: '输出', backup_selectFile: '选择文件',
  backup_start: '备份', backup_cancel: '取消', backup_preview: '命令行', backup_loading: '加载中...',
};

const bundles: Record<string, Partial<Texts>> = { en, de, 'fr-FR': fr, 'zh-CN': zh };

addTexts(bundles);
