// The texts of the connection list page beyond the shared table, added to the page's one text
// table. Keys carry the prefix "cl_" so they never meet another tool's.
import { addTexts } from '../runtime/i18n';

const en = {
  cl_unsavedTitle: 'Unsaved Changes',
  cl_unsavedText: "The connection '{{name}}' has changes that are not saved. Save them before leaving it?",
  cl_discard: 'Discard',
  cl_nameRequired: 'A connection needs a name.',
  cl_portWrong: 'Not a port: 0 to 65535',
  cl_menu: 'Menu',
};

type Texts = typeof en;

const de: Partial<Texts> = { cl_unsavedTitle: 'Ungespeicherte Änderungen', cl_discard: 'Verwerfen',
  cl_unsavedText: 'Die Verbindung „{{name}}“ hat ungespeicherte Änderungen. Vor dem Verlassen speichern?',
  cl_nameRequired: 'Eine Verbindung braucht einen Namen.',
  cl_portWrong: 'Kein Port: 0 bis 65535',
  cl_menu: 'Menü',
};
const fr: Partial<Texts> = { cl_unsavedTitle: 'Modifications non enregistrées', cl_discard: 'Abandonner', cl_menu: 'Menu' };
const zh: Partial<Texts> = { cl_unsavedTitle: '未保存的更改', cl_discard: '放弃', cl_menu: '菜单' };

addTexts({ en, de, 'fr-FR': fr, 'zh-CN': zh });
