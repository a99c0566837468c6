// The texts of the dashboard, added to the page's one text table. Keys carry the prefix "dash_".
import { addTexts } from '../runtime/i18n';

const en = {
  dash_newWidget: 'New Widget',
  dash_composed: 'Composed Chart',
  dash_pie: 'Pie Chart',
  dash_table: 'Table',
  dash_noWidget: 'No Widget',
  dash_search: 'Search widgets',
  dash_refresh: 'Refresh',
  dash_rename: 'Rename',
  dash_edit: 'Edit',
  dash_duplicate: 'Duplicate',
  dash_delete: 'Delete',
  dash_deleteWidget: 'Delete Widget',
  dash_deleteConfirm: "Are you sure you want to delete '{{name}}'?",
  dash_error: 'Error',
  dash_saveFailed: 'Save failed',
  dash_deleteFailed: 'Delete failed',
  dash_save: 'Save',
  dash_cancel: 'Cancel',
  dash_back: 'Back',
  dash_run: 'Run',
  dash_sourceMessage: 'Write SQL query to be the data source of the Widget',
  dash_name: 'Name',
  dash_autoRefresh: 'Auto refresh',
  dash_off: 'Off',
  dash_layout: 'Layout',
  dash_horizontal: 'Horizontal',
  dash_vertical: 'Vertical',
  dash_xLabel: 'X Label',
  dash_yLabel: 'Y Label',
  dash_category: 'Category',
  dash_auto: 'Auto',
  dash_bars: 'Bars',
  dash_lines: 'Lines',
  dash_areas: 'Areas',
  dash_add: 'Add',
  dash_label: 'Label',
  dash_value: 'Value',
  dash_color: 'Color',
  dash_otherColor: 'Another colour',
  dash_menu: 'Widget menu',
};

export type Texts = typeof en;

const de: Partial<Texts> = {
  dash_newWidget: 'Neues Widget', dash_composed: 'Kombiniertes Diagramm', dash_pie: 'Kreisdiagramm', dash_table: 'Tabelle',
  dash_noWidget: 'Kein Widget', dash_refresh: 'Aktualisieren', dash_rename: 'Umbenennen', dash_edit: 'Bearbeiten',
  dash_duplicate: 'Duplizieren', dash_delete: 'Löschen', dash_save: 'Speichern', dash_cancel: 'Abbrechen', dash_name: 'Name',
};
const fr: Partial<Texts> = {
  dash_newWidget: 'Nouveau widget', dash_composed: 'Graphique composé', dash_pie: 'Camembert', dash_table: 'Tableau',
  dash_noWidget: 'Aucun widget', dash_refresh: 'Actualiser', dash_rename: 'Renommer', dash_edit: 'Modifier',
  dash_duplicate: 'Dupliquer', dash_delete: 'Supprimer', dash_save: 'Enregistrer', dash_cancel: 'Annuler', dash_name: 'Nom',
};
const zh: Partial<Texts> = {
  dash_newWidget: '新建组件', dash_composed: '组合图', dash_pie: '饼图', dash_table: '表格',
  dash_noWidget: '没有组件', dash_refresh: '刷新', dash_rename: '重命名', dash_edit: '编辑',
  dash_duplicate: '复制', dash_delete: '删除', dash_save: '保存', dash_cancel: '取消', dash_name: '名称',
};

addTexts({ en, de, 'fr-FR': fr, 'zh-CN': zh } as Record<string, Partial<Texts>>);
