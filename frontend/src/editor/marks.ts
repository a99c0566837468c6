// What the SQL editor marks in its text: the statements the native analysis reports (the one at
// the caret stronger), and the line where a run failed. Both move along with edits.
import { RangeSetBuilder, StateEffect, StateField, type EditorState } from '@codemirror/state';
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from '@codemirror/view';
import { statementAt, type Span } from './statements';

export const setStatementsEffect = StateEffect.define<Span[]>();

// The reported statements, moved along with edits until the next answer replaces them.
export const statementsField = StateField.define<Span[]>({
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

export function caretStatement(state: EditorState, spans: readonly Span[]): Span | null {
  const head = state.selection.main.head;
  const line = state.doc.lineAt(head);
  return statementAt(spans, head, { from: line.from, text: line.text });
}

// ---- the line where a run failed ----

export const setFaultEffect = StateEffect.define<number | null>();
const faultLine = Decoration.line({ class: 'cm-fault-line', attributes: { 'data-fault': 'true' } });

// The failed statement's line, moved along with edits, until the next run clears it.
export const faultField = StateField.define<DecorationSet>({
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

export const statementMarks = ViewPlugin.fromClass(class {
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
