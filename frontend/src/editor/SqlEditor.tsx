// The SQL editor of a query tab: CodeMirror with the connection kind's SQL highlighting,
// completion from the catalogue's items, the statements the native analysis reports marked in
// the text (the one at the caret stronger), two-space tabs and the editor options of the
// settings. The text itself is owned by the tab; the editor reports every change.
import { autocompletion, closeBrackets, completionKeymap, completionStatus, startCompletion, type Completion, type CompletionContext } from '@codemirror/autocomplete';
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands';
import { MSSQL, MySQL, MariaSQL, PostgreSQL, SQLite, StandardSQL, sql, type SQLDialect } from '@codemirror/lang-sql';
import { HighlightStyle, bracketMatching, indentUnit, syntaxHighlighting } from '@codemirror/language';
import { Annotation, Compartment, EditorState, Prec, RangeSetBuilder, StateEffect, StateField, Transaction, type Extension } from '@codemirror/state';
import {
  Decoration, EditorView, ViewPlugin, drawSelection, highlightActiveLine, keymap, lineNumbers, placeholder as placeholderExt,
  type DecorationSet, type KeyBinding, type ViewUpdate,
} from '@codemirror/view';
import { tags } from '@lezer/highlight';
import { forwardRef, useEffect, useImperativeHandle, useRef } from 'react';
import { editorOptionKeys, onSettingChange, readEditorOptions, type EditorOptions } from '../runtime/settings';
import { statementAt, type Span } from './statements';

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

// ---- statement marks ----

const setStatementsEffect = StateEffect.define<Span[]>();
// Marks a text put in from outside (loaded, not typed): it is no edit of the user's.
const external = Annotation.define<boolean>();

// The reported statements, moved along with edits until the next answer replaces them.
const statementsField = StateField.define<Span[]>({
  create: () => [],
  update(spans, tr) {
    const length = tr.state.doc.length;
    for (const e of tr.effects) {
      if (e.is(setStatementsEffect)) return e.value.filter((s) => s.from <= s.to && s.to <= length);
    }
    if (!tr.docChanged) return spans;
    // A statement grows over text typed at its edges and over a replacement of it, never inverts.
    return spans.map((s) => ({ from: tr.changes.mapPos(s.from, -1), to: tr.changes.mapPos(s.to, 1) }));
  },
});

function caretStatement(state: EditorState, spans: readonly Span[]): Span | null {
  const head = state.selection.main.head;
  const line = state.doc.lineAt(head);
  return statementAt(spans, head, { from: line.from, text: line.text });
}

// ---- the line where a run failed ----

const setFaultEffect = StateEffect.define<number | null>();
const faultLine = Decoration.line({ class: 'cm-fault-line', attributes: { 'data-fault': 'true' } });

// The failed statement's line, moved along with edits, until the next run clears it.
const faultField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(marks, tr) {
    for (const e of tr.effects) {
      if (e.is(setFaultEffect)) {
        if (e.value === null || e.value > tr.state.doc.length) return Decoration.none;
        return Decoration.set([faultLine.range(tr.state.doc.lineAt(e.value).from)]);
      }
    }
    return tr.docChanged ? marks.map(tr.changes) : marks;
  },
  provide: (f) => EditorView.decorations.from(f),
});

const statementMark = Decoration.mark({ class: 'cm-statement' });
const currentMark = Decoration.mark({ class: 'cm-statement cm-statement-current' });

const statementMarks = ViewPlugin.fromClass(class {
  decorations: DecorationSet;
  constructor(view: EditorView) { this.decorations = this.build(view); }
  update(u: ViewUpdate) {
    if (u.docChanged || u.selectionSet || u.startState.field(statementsField) !== u.state.field(statementsField)) this.decorations = this.build(u.view);
  }
  build(view: EditorView): DecorationSet {
    const spans = view.state.field(statementsField);
    const current = caretStatement(view.state, spans);
    const b = new RangeSetBuilder<Decoration>();
    for (const s of [...spans].sort((a, c) => a.from - c.from)) {
      if (s.to > s.from) b.add(s.from, s.to, s === current ? currentMark : statementMark);
    }
    return b.finish();
  }
}, { decorations: (p) => p.decorations });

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
