// The SQL editor of a query tab: CodeMirror with the connection kind's SQL highlighting,
// completion from the catalogue's items, the statements the native analysis reports marked in
// the text (the one at the caret stronger), two-space tabs and the editor options of the
// settings. The text itself is owned by the tab; the editor reports every change.
import { autocompletion, closeBrackets, completionKeymap, completionStatus, startCompletion, type Completion, type CompletionContext } from '@codemirror/autocomplete';
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands';
import { MSSQL, MySQL, MariaSQL, PostgreSQL, SQLite, StandardSQL, sql, type SQLDialect } from '@codemirror/lang-sql';
import { HighlightStyle, bracketMatching, indentUnit, syntaxHighlighting } from '@codemirror/language';
import { Annotation, Compartment, EditorState, Prec, Transaction, type Extension } from '@codemirror/state';
import {
  EditorView, drawSelection, highlightActiveLine, keymap, lineNumbers, placeholder as placeholderExt, type KeyBinding,
} from '@codemirror/view';
import { tags } from '@lezer/highlight';
import { forwardRef, useEffect, useImperativeHandle, useRef } from 'react';
import { editorOptionKeys, onSettingChange, readEditorOptions, type EditorOptions } from '../runtime/settings';
import type { Span } from './statements';
import { caretStatement, faultField, setFaultEffect, setStatementsEffect, statementMarks, statementsField } from './marks';

export interface CompletionItem { label: string; detail: string; kind?: string }

export interface SqlEditorHandle {
  view: () => EditorView | null;
  setStatements: (spans: Span[], forText: string) => void; // ignored when the text has changed since
  currentStatement: () => Span | null;
  // Marks the line holding `at` (an offset of the text) as where a run failed; null clears it.
  // `forText` is the text the offset counts in: an edit since then leaves the line unmarked.
  markFault: (at: number | null, forText?: string) => void;
}

const dialectOf: Record<string, SQLDialect> = {
  PostgreSQL, CockroachDB: PostgreSQL, QuestDB: PostgreSQL, MySQL, MariaDB: MariaSQL, 'Manticore Search': MySQL,
  MSSQL, SQLite, SQLCipher: SQLite, LibSQL: SQLite, Rqlite: SQLite, Quenbase: SQLite, 'Cloudflare D1': SQLite,
};

// Marks a text put in from outside (loaded, not typed): it is no edit of the user's.
const external = Annotation.define<boolean>();

// ---- look ----

const highlight = HighlightStyle.define([
  { tag: [tags.keyword, tags.operatorKeyword, tags.modifier], color: 'var(--sql-keyword)', fontWeight: '500' },
  { tag: [tags.string, tags.special(tags.string)], color: 'var(--sql-string)' },
  { tag: [tags.number, tags.bool, tags.null], color: 'var(--sql-number)' },
  { tag: [tags.comment, tags.lineComment, tags.blockComment], color: 'var(--text-faint)', fontStyle: 'italic' },
  { tag: [tags.typeName, tags.standard(tags.name)], color: 'var(--sql-type)' },
  { tag: [tags.special(tags.name), tags.quote], color: 'var(--sql-quoted)' },
  { tag: [tags.operator, tags.punctuation, tags.bracket], color: 'var(--text-muted)' },
]);

function optionsTheme(o: EditorOptions): Extension {
  return [
    EditorView.theme({
      '&': { fontSize: `${o.fontSize}px` },
      '.cm-content, .cm-gutter': { fontFamily: `'${o.fontFamily}', var(--font-code)`, lineHeight: `${o.lineHeight}px` },
      '.cm-content': { fontVariantLigatures: o.fontLigatures ? 'normal' : 'none' },
    }),
    o.wordWrap ? EditorView.lineWrapping : [],
  ];
}

const completionType: Record<string, string> = {
  Schema: 'namespace', Table: 'class', View: 'class', Index: 'property', Column: 'property',
  Keyword: 'keyword', Function: 'function', 'Data Type': 'type',
};

// The completion list's own order: the database's names (schemas, tables, views, indexes,
// columns), then the kind's keywords, functions and data types. Equally good matches keep it
// (the editor would otherwise sort them by label).
const detailOrder = ['Schema', 'Table', 'View', 'Index', 'Column', 'Keyword', 'Function', 'Data Type'];
const orderBoost = (detail: string) => { const at = detailOrder.indexOf(detail); return at < 0 ? 0 : detailOrder.length - at; };

// Where a table name goes: right after FROM, JOIN, INTO, UPDATE or TABLE, or after a comma in a
// FROM list. There tables and views come first.
const tablePlace = /\b(?:FROM|JOIN|INTO|UPDATE|TABLE)\s+(?:[\w$."]+(?:\s+(?:AS\s+)?[\w$]+)?\s*,\s*)*$/i;
const tableBoost = 50;

// The options of a list are made once for each of the two places, not again at every word a key
// starts: a database of tens of thousands of tables has as many options.
const optionsMade = new WeakMap<readonly CompletionItem[], { tables?: Completion[]; other?: Completion[] }>();

export function completionOptions(list: readonly CompletionItem[], before: string): Completion[] {
  const tables = tablePlace.test(before);
  let made = optionsMade.get(list);
  if (!made) optionsMade.set(list, made = {});
  const at = tables ? 'tables' : 'other';
  return made[at] ??= list.map((i) => ({
    label: i.label, detail: i.detail, type: completionType[i.detail] ?? 'text',
    boost: orderBoost(i.detail) + (tables && (i.detail === 'Table' || i.detail === 'View') ? tableBoost : 0),
  }));
}

function completionSource(items: () => readonly CompletionItem[]) {
  return (ctx: CompletionContext) => {
    const word = ctx.matchBefore(/[\w$.]*/);
    if (!word || (word.from === word.to && !ctx.explicit)) return null;
    const dot = word.text.lastIndexOf('.');
    const from = dot >= 0 ? word.from + dot + 1 : word.from;
    // The text before the word (and before a schema and its dot): enough for a FROM list.
    const before = ctx.state.doc.sliceString(Math.max(0, word.from - 400), word.from);
    return { from, options: completionOptions(items(), before), validFor: /^[\w$]*$/ };
  };
}

export interface SqlEditorProps {
  kind: string;
  value: string;
  completion: readonly CompletionItem[];
  onChange: (text: string) => void;
  keys: KeyBinding[]; // the tab's own shortcuts (run, format, minify)
  onSelection?: (hasSelection: boolean) => void;
}

export const SqlEditor = forwardRef<SqlEditorHandle, SqlEditorProps>(function SqlEditor(props, ref) {
  const host = useRef<HTMLDivElement>(null);
  const viewRef = useRef<EditorView | null>(null);
  const latest = useRef(props);
  latest.current = props;
  const language = useRef(new Compartment());
  const look = useRef(new Compartment());

  useImperativeHandle(ref, () => ({
    view: () => viewRef.current,
    setStatements: (spans, forText) => {
      const v = viewRef.current;
      if (v && v.state.doc.toString() === forText) v.dispatch({ effects: setStatementsEffect.of(spans) });
    },
    currentStatement: () => {
      const v = viewRef.current;
      return v ? caretStatement(v.state, v.state.field(statementsField)) : null;
    },
    markFault: (at, forText) => {
      const v = viewRef.current;
      if (!v || (at !== null && forText !== undefined && v.state.doc.toString() !== forText)) return;
      v.dispatch({ effects: setFaultEffect.of(at) });
      if (at !== null) v.dispatch({ effects: EditorView.scrollIntoView(Math.min(at, v.state.doc.length), { y: 'nearest' }) });
    },
  }), []);

  useEffect(() => {
    const view = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: latest.current.value,
        extensions: [
          lineNumbers(), history(), drawSelection(), highlightActiveLine(), bracketMatching(), closeBrackets(),
          EditorState.tabSize.of(2), indentUnit.of('  '), EditorState.lineSeparator.of('\n'),
          language.current.of(sql({ dialect: dialectOf[latest.current.kind] ?? StandardSQL, upperCaseKeywords: true })),
          look.current.of(optionsTheme(readEditorOptions())),
          syntaxHighlighting(highlight),
          // The list opens with the key that starts a word, not after the library's pause for more typing.
          autocompletion({ override: [completionSource(() => latest.current.completion)], activateOnTyping: true, activateOnTypingDelay: 0 }),
          statementsField, statementMarks, faultField,
          Prec.highest(keymap.of(latest.current.keys.map((k) => ({ ...k, run: (v) => latest.current.keys.find((x) => x.key === k.key)?.run?.(v) ?? false })))),
          keymap.of([...completionKeymap, ...defaultKeymap, ...historyKeymap, indentWithTab]),
          placeholderExt('SELECT …'),
          EditorView.updateListener.of((u) => {
            if (u.docChanged && !u.transactions.some((tr) => tr.annotation(external))) latest.current.onChange(u.state.doc.toString());
            if (u.selectionSet || u.docChanged) latest.current.onSelection?.(!u.state.selection.main.empty);
          }),
        ],
      }),
    });
    viewRef.current = view;
    const off = onSettingChange('refresh-editor-font-options', editorOptionKeys,
      () => view.dispatch({ effects: look.current.reconfigure(optionsTheme(readEditorOptions())) }));
    return () => { off(); view.destroy(); viewRef.current = null; };
  }, []);

  // A text loaded or replaced from outside (not typed) replaces the document.
  useEffect(() => {
    const view = viewRef.current;
    if (view && view.state.doc.toString() !== props.value) {
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: props.value }, annotations: [external.of(true), Transaction.addToHistory.of(false)] });
    }
  }, [props.value]);

  // Names that arrive while the user is in a word open their list there, not at the next key.
  useEffect(() => {
    const view = viewRef.current;
    if (!view || !view.hasFocus || props.completion.length === 0 || completionStatus(view.state) !== null) return;
    const at = view.state.selection.main;
    if (at.empty && /[\w$]$/.test(view.state.doc.sliceString(Math.max(0, at.head - 1), at.head))) startCompletion(view);
  }, [props.completion]);

  useEffect(() => {
    viewRef.current?.dispatch({ effects: language.current.reconfigure(sql({ dialect: dialectOf[props.kind] ?? StandardSQL, upperCaseKeywords: true })) });
  }, [props.kind]);

  return <div className="sql-editor" ref={host} />;
});
