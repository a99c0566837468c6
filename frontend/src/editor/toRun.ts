// The statements a query tab runs: those of the selection, the one at the caret, or all of the
// text, each with where it starts in the editor's text.
import type { EditorView } from '@codemirror/view';
import * as commands from './commands';
import { caretStatement } from './marks';
import { spansOf, type Span } from './statements';

// A statement to run and where it starts in the editor's text.
export interface Piece { sql: string; from: number }

const slice = (spans: readonly Span[], source: string, base = 0): Piece[] => spans
  .map((s) => ({ sql: source.slice(s.from, s.to), from: base + s.from }))
  .filter((p) => p.sql.trim() !== '');

// `known`: the statements' places last answered for a text, taken where the text is still that.
export async function statementsToRun(view: EditorView | null | undefined, kind: string,
  known: { text: string; positions: commands.StatementPosition[] } | null, how: 'current' | 'all'): Promise<{ doc: string; pieces: Piece[] }> {
  if (!view) return { doc: '', pieces: [] };
  const state = view.state; // the text and caret as the key was pressed
  const doc = state.doc.toString();
  const sel = state.selection.main;
  if (!sel.empty) {
    const selected = doc.slice(sel.from, sel.to);
    const positions = await commands.statementsPosition(kind, selected);
    // The server will say what is wrong with a text the analysis cannot split.
    if (positions === null) return { doc, pieces: selected.trim() ? [{ sql: selected, from: sel.from }] : [] };
    return { doc, pieces: slice(spansOf(selected, positions), selected, sel.from) };
  }
  const positions = known?.text === doc ? known.positions : await commands.statementsPosition(kind, doc);
  if (positions === null) return { doc, pieces: doc.trim() ? [{ sql: doc, from: 0 }] : [] };
  const spans = spansOf(doc, positions);
  if (how === 'all') return { doc, pieces: slice(spans, doc) };
  // The statement at the caret among this text's own places: the editor's marks can still be
  // those of a text before the last keys (Ctrl+Enter right after typing, before their answer).
  const current = caretStatement(state, spans);
  return { doc, pieces: current ? slice([current], doc) : [] };
}
