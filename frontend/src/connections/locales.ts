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
  cl_unreadableMark: 'Not readable',
  cl_unreadableText: 'This saved connection cannot be read, so it cannot be opened. It is kept as it is stored: delete it, or save it anew with a fresh form.',
  cl_saveAnew: 'Save Anew…',
  cl_keyFileTitle: 'Passwords Protected by a File',
  cl_keyFileText: 'No keyring (Secret Service) answered, so the key that seals the saved passwords was made in the file {{path}}. That file can be read by your user alone; the passwords are protected by its permissions only. Keep it with data.db when you back them up.',
};

type Texts = typeof en;

const de: Partial<Texts> = { cl_unsavedTitle: 'Ungespeicherte Änderungen', cl_discard: 'Verwerfen',
  cl_unsavedText: 'Die Verbindung „{{name}}“ hat ungespeicherte Änderungen. Vor dem Verlassen speichern?',
  cl_nameRequired: 'Eine Verbindung braucht einen Namen.',
  cl_portWrong: 'Kein Port: 0 bis 65535',
  cl_menu: 'Menü',
  cl_unreadableMark: 'Nicht lesbar',
  cl_unreadableText: 'Diese gespeicherte Verbindung kann nicht gelesen und daher nicht geöffnet werden. Sie bleibt gespeichert, wie sie ist: Löschen Sie sie, oder speichern Sie sie mit einem neuen Formular neu.',
  cl_saveAnew: 'Neu speichern…',
  cl_keyFileTitle: 'Passwörter durch eine Datei geschützt',
  cl_keyFileText: 'Kein Schlüsselbund (Secret Service) hat geantwortet, daher wurde der Schlüssel, der die gespeicherten Passwörter versiegelt, in der Datei {{path}} angelegt. Nur Ihr Benutzer kann sie lesen; die Passwörter sind allein durch ihre Zugriffsrechte geschützt. Sichern Sie sie zusammen mit data.db.',
};
const fr: Partial<Texts> = { cl_unsavedTitle: 'Modifications non enregistrées', cl_discard: 'Abandonner', cl_menu: 'Menu' };
const zh: Partial<Texts> = { cl_unsavedTitle: '未保存的更改', cl_discard: '放弃', cl_menu: '菜单' };

addTexts({ en, de, 'fr-FR': fr, 'zh-CN': zh });
