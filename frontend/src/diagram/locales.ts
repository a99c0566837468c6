// The texts of the schema diagram, added to the page's one text table. Keys carry the prefix
// "dg_" so they never meet another tool's.
import { addTexts } from '../runtime/i18n';

const en = {
  dg_find: 'Search',
  dg_options: 'Options',
  dg_copySchema: 'Copy Table Schema',
  dg_exportImage: 'Export Image',
  dg_colour: 'Color',
  dg_light: 'Light',
  dg_dark: 'Dark',
  dg_size: 'Size',
  dg_export: 'Export',
  dg_copyImage: 'Copy',
  dg_openData: 'Open Data',
  dg_primaryKey: 'Primary Key',
  dg_index: 'Index',
  dg_unique: 'Unique',
  dg_default: 'Default',
  dg_notNull: 'Not Null',
};

type Texts = typeof en;

const de: Partial<Texts> = {
  dg_find: 'Suchen', dg_options: 'Optionen', dg_copySchema: 'Tabellenschema kopieren', dg_exportImage: 'Bild exportieren', dg_colour: 'Farbe',
  dg_light: 'Hell', dg_dark: 'Dunkel', dg_size: 'Größe', dg_export: 'Exportieren', dg_copyImage: 'Kopieren', dg_openData: 'Daten öffnen',
  dg_primaryKey: 'Primärschlüssel', dg_index: 'Index', dg_unique: 'Eindeutig', dg_default: 'Standard', dg_notNull: 'Nicht null',
};

const fr: Partial<Texts> = {
  dg_find: 'Rechercher', dg_copySchema: 'Copier le schéma des tables', dg_exportImage: "Exporter l'image", dg_colour: 'Couleur',
  dg_light: 'Clair', dg_dark: 'Sombre', dg_size: 'Taille', dg_export: 'Exporter', dg_copyImage: 'Copier', dg_openData: 'Ouvrir les données',
  dg_primaryKey: 'Clé primaire', dg_unique: 'Unique', dg_default: 'Défaut', dg_notNull: 'Non nul',
};

const zh: Partial<Texts> = {
  dg_find: '搜索', dg_options: '选项', dg_copySchema: '复制表结构', dg_exportImage: '导出图片', dg_colour: '颜色', dg_light: '浅色', dg_dark: '深色',
  dg_size: '尺寸', dg_export: '导出', dg_copyImage: '复制', dg_openData: '打开数据', dg_primaryKey: '主键', dg_index: '索引', dg_unique: '唯一',
  dg_default: '默认值', dg_notNull: '非空',
};

addTexts({ en, de, 'fr-FR': fr, 'zh-CN': zh });
