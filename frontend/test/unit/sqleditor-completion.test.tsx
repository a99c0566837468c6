// The SQL editor's completion as a key reaches it: the list opens with the key that starts a word
// (not after the completion library's pause for more typing), and a big database's options are
// made once, not at every word.
import { completionStatus, currentCompletions } from '@codemirror/autocomplete';
import type { EditorView } from '@codemirror/view';
import { act, createRef } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { completionOptions, SqlEditor, type SqlEditorHandle } from '../../src/editor/SqlEditor';
import type { CompletionItem } from '../../src/catalogue/catalogue';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => { vi.useRealTimers(); document.body.innerHTML = ''; });

const items: CompletionItem[] = [
  { label: 'customers', detail: 'Table', kind: 'table' }, { label: 'city', detail: 'Column', kind: 'column' },
];

function mount(completion: readonly CompletionItem[] = items) {
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  const editor = createRef<SqlEditorHandle>();
  const render = (list: readonly CompletionItem[]) =>
    act(() => root.render(<SqlEditor ref={editor} kind="PostgreSQL" value="" completion={list} onChange={() => {}} keys={[]} />));
  render(completion);
  return { view: editor.current!.view()!, root, render };
}

const typeKey = (view: EditorView, text: string) => act(() => {
  const at = view.state.selection.main.head;
  view.dispatch({ changes: { from: at, insert: text }, selection: { anchor: at + text.length }, userEvent: 'input.type' });
});

describe('SQL editor completion', () => {
  it('opens the list within 50 ms of the key that starts a word', async () => {
    vi.useFakeTimers();
    const { view, root } = mount();
    typeKey(view, 'SELECT * FROM c');
    await act(() => vi.advanceTimersByTimeAsync(50));
    expect(completionStatus(view.state)).toBe('active');
    expect(currentCompletions(view.state).map((c) => c.label)).toContain('customers');
    act(() => root.unmount());
  });

  it('opens the list where the user is typing when the names arrive after the key', async () => {
    const { view, root, render } = mount([]);
    view.focus();
    typeKey(view, 'SELECT * FROM cu');
    // The word's query has been answered, with no names yet.
    await vi.waitFor(() => expect(completionStatus(view.state)).toBeNull());
    render(items);
    await vi.waitFor(() => expect(currentCompletions(view.state).map((c) => c.label)).toContain('customers'));
    act(() => root.unmount());
  });

  it('makes the options of a list once for each place a word stands', () => {
    const many: CompletionItem[] = Array.from({ length: 1000 }, (_, i) => ({ label: `t${i}`, detail: 'Table', kind: 'table' }));
    expect(completionOptions(many, 'SELECT ')).toBe(completionOptions(many, 'SELECT a, '));
    expect(completionOptions(many, 'SELECT * FROM ')).toBe(completionOptions(many, 'UPDATE '));
    expect(completionOptions(many, 'SELECT ')).not.toBe(completionOptions(many, 'SELECT * FROM '));
  });
});
