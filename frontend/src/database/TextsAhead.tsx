// The texts a woken window's first connected draw brings, laid out unseen while its page waits in
// standby. The frame drawn in standby has no connection, so it shows none of them: the
// connection's name in the title bar (bold), its kind's badge, the tree's schema name (bold, at
// the tree's size) and table count, the saved-query panel's head and list. Drawn for the first
// time as the window is woken, each new face and size is matched to a font and each character's
// glyph loaded and measured there, between the connected draw and the frame that shows it, which
// the tree's answer then waits behind. Laid out here once, with the frame's own classes, the web
// process has those fonts and glyphs at hand when the window takes the page.
//
// The texts are laid out but never painted (hidden, out of the layout of the page around them,
// and kept from assistive tools and the Tab order); they leave the page as the window takes it.
//
// The code that reads the tree's answer is run ahead too, on a made-up answer of its shape: the
// woken window's first read is otherwise the first time the page runs it, and reading 5,000
// tables' answer into the tree's items then took about twice as long (8-14 ms against 4-7) as
// it does once that code has run.
import { Eye, Table2 } from 'lucide-react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { I18nextProvider, useTranslation } from 'react-i18next';
import { listOf, type TableItem } from '../catalogue/catalogue';
import { KindIcon } from '../connections/KindIcon';
import { kinds } from '../connections/kinds';
import { answerValue, readAnswer } from '../runtime/blocks';
import { i18n } from '../runtime/i18n';
import { ResultRows } from '../runtime/rows';
import { visibleText } from '../ui/visibleText';
import { TreeList } from '../schema/SchemaTree';
import { offers } from '../schema/model';
import { drawnUnseen } from '../schema/treeMark';
import { badgeIconSize } from './TitleBadges';
import '../connections/connections.css';
import '../editor/editor.css';
import '../schema/schema.css';
import './database.css';

// What a connection's, schema's or table's name is most often written with, and the ellipsis of
// one cut short.
const names = Array.from({ length: 0x7f - 0x20 }, (_, i) => String.fromCharCode(0x20 + i)).join('') + '\u2026';
const digits = '0123456789';

export function TextsAhead() {
  const { t } = useTranslation();
  return (
    <>
      <header className="db-titlebar">
        <span className="db-badge">
          {kinds.map((kind) => <KindIcon key={kind} kind={kind} size={badgeIconSize} />)}
        </span>
        <span className="db-name">{names}</span>
        <span className="db-transaction">{t('db_transactionOpen')}</span>
        <div className="db-title">{names}</div>
      </header>
      <div className="tree">
        <div className="tree-head"><span className="btn ghost tree-db-button"><span className="tree-db-name">{names}</span></span></div>
        <div className="tree-schema-bar">
          <div className="tree-schema-name"><span className="tree-schema-text">{names}</span><span className="tree-count">{digits}</span></div>
        </div>
        <div className="tree-note">{t('tree_noTable')}</div>
        <div className="tree-row"><Table2 size={14} className="tree-row-icon" /><Eye size={14} className="tree-row-icon" /><span className="tree-row-name">{names}</span></div>
      </div>
      <section className="query-panel">
        <header className="query-panel-head"><strong>{t('q_query')}</strong></header>
        <ul className="query-list">
          <li className="query-empty">{t('q_noQuery')}</li>
          <li className="query-item"><span className="query-name">{names}</span></li>
        </ul>
      </section>
      <div className="db-tabbar"><div className="db-tab active">{names}</div></div>
    </>
  );
}

// Lays the texts out now, in the page's language, and answers how to take them away again.
export function layTextsAhead(): () => void {
  const host = document.createElement('div');
  host.className = 'texts-ahead';
  host.setAttribute('aria-hidden', 'true');
  host.inert = true;
  document.body.append(host);
  const root = createRoot(host);
  flushSync(() => root.render(<I18nextProvider i18n={i18n}><TextsAhead /></I18nextProvider>));
  // Reading a text's size has the page lay it out at once: a page waiting unseen draws no frame.
  void host.querySelector<HTMLElement>('.db-name')?.offsetWidth;
  readTablesAhead();
  drawRowsAhead();
  return () => {
    // Out of the document in the wake itself, so that nothing of the page finds them from then
    // on; their parts are let go a while later, once the window has drawn its tree. Unmounting
    // them in the wake took it 2-3 ms there (the first time the page ran that code), while the
    // window's connect was being answered.
    host.remove();
    setTimeout(() => root.unmount(), letGoAfterMs);
  };
}

const letGoAfterMs = 2000;

// A tables answer as the program sends a SQLite window's: `n` rows of a name and a type, in the
// result encoding (runtime/binary.ts): a list of a 2-byte count, each row a list of two short texts.
export function madeUpTables(n: number): Uint8Array<ArrayBuffer> {
  const rows = Array.from({ length: n }, (_, i) => [`table_${i}`, i % 8 === 0 ? 'view' : 'table']);
  const size = 3 + rows.reduce((sum, [name, type]) => sum + 2 + 2 + name.length + 2 + type.length, 0);
  const out = new Uint8Array(size);
  let at = 0;
  out.set([20, n & 0xff, n >> 8], at);
  at += 3;
  for (const row of rows) {
    out.set([19, 2], at);
    at += 2;
    for (const text of row) {
      out.set([13, text.length], at);
      for (let i = 0; i < text.length; i++) out[at + 2 + i] = text.charCodeAt(i);
      at += 2 + text.length;
    }
  }
  return out;
}

// Enough rows that the reader's loops run as they will on a large schema's answer.
const madeUpRows = 1000;

// Reads a made-up tables answer as the tree reads its own (its rows, their items, the names as
// drawn), and answers how many items it made.
export function readTablesAhead(n = madeUpRows): number {
  const rows = answerValue(readAnswer(madeUpTables(n)));
  if (!(rows instanceof ResultRows)) return 0;
  const items = listOf(rows);
  for (const item of items) visibleText(item.name);
  return items.length;
}

// The tree's list is drawn ahead too, out of the document: the tree's rows, their icons and the
// list's context menu drawn as the tables' answer comes are otherwise the first the page's code
// makes of them, and the woken window's rows took 3-5 ms to be made and put in; drawn here a few
// times, the code that makes them has run as it will for the window's own list. Nothing of it is
// ever in the page (no row, role or test id a test or assistive tool could find), and it marks
// nothing for the tree benchmark.
const noop = () => {};
const never = () => false;
const none = async () => {};
const noOffers = offers(() => false);
const aheadLists = [0, 1].map((k) => Array.from({ length: 40 }, (_, i): TableItem => ({ name: `table_${k}_${i}`, type: i % 8 === 0 ? 'view' : 'table' })));
const listRounds = 12;

export function drawRowsAhead(rounds = listRounds): void {
  const root = createRoot(document.createElement('div'));
  const list = (items: readonly TableItem[]) => (
    <TreeList items={items} isActive={never} onOpen={noop} schema="main" schemas={[]} readOnly={false} offers={noOffers} reload={none} fail={none} renamed={noop} />
  );
  drawnUnseen(() => {
    // Each round draws the list empty, as the tree waits, then with rows it has not drawn before.
    for (let r = 0; r < rounds; r++) {
      flushSync(() => root.render(list([])));
      flushSync(() => root.render(list(aheadLists[r % 2])));
    }
    root.unmount();
  });
}
