// The texts of the schema diagram, added to the page's one text table. Keys carry the prefix
// "sdg_" so they never meet another tool's (the data generator's are "dg_").
import { addTexts } from '../runtime/i18n';

const en = {
  sdg_find: 'Search',
  sdg_options: 'Options',
  sdg_copySchema: 'Copy Table Schema',
  sdg_exportImage: 'Export Image',
  sdg_colour: 'Color',
  sdg_light: 'Light',
  sdg_dark: 'Dark',
  sdg_size: 'Size',
  sdg_export: 'Export',
  sdg_copyImage: 'Copy',
  sdg_openData: 'Open Data',
  sdg_primaryKey: 'Primary Key',
  sdg_index: 'Index',
  sdg_unique: 'Unique',
  sdg_default: 'Default',
  sdg_notNull: 'Not Null',
};

type Texts = typeof en;

const de: Partial<Texts> = {
  sdg_find: 'Suchen', sdg_options: 'Optionen', sdg_copySchema: 'Tabellenschema kopieren', sdg_exportImage: 'Bild exportieren', sdg_colour: 'Farbe',
  sdg_light: 'Hell', sdg_dark: 'Dunkel', sdg_size: 'Größe', sdg_export: 'Exportieren', sdg_copyImage: 'Kopieren', sdg_openData: 'Daten öffnen',
  sdg_primaryKey: 'Primärschlüssel', sdg_index: 'Index', sdg_unique: 'Eindeutig', sdg_default: 'Standard', sdg_notNull: 'Nicht null',
};

const fr: Partial<Texts> = {
  sdg_find: 'Rechercher', sdg_copySchema: 'Copier le schéma des tables', sdg_exportImage: "Exporter l'image", sdg_colour: 'Couleur',
  sdg_light: 'Clair', sdg_dark: 'Sombre', sdg_size: 'Taille', sdg_export: 'Exporter', sdg_copyImage: 'Copier', sdg_openData: 'Ouvrir les données',
  sdg_primaryKey: 'Clé primaire', sdg_unique: 'Unique', sdg_default: 'Défaut', sdg_notNull: 'Non nul',
};

const zh: Partial<Texts> = {
  sdg_find: '搜索', sdg_options: '选项', sdg_copySchema: '复制表结构', sdg_exportImage: '导出图片', sdg_colour: '颜色', sdg_light: '浅色', sdg_dark: '深色',
  sdg_size: '尺寸', sdg_export: '导出', sdg_copyImage: '复制', sdg_openData: '打开数据', sdg_primaryKey: '主键', sdg_index: '索引', sdg_unique: '唯一',
  sdg_default: '默认值', sdg_notNull: '非空',
};

addTexts({ en, de, 'fr-FR': fr, 'zh-CN': zh });
