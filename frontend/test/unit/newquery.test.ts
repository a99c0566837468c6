// A new query's editor takes the keyboard once its text is in, but never from where the user has
// gone meanwhile: a tab slow to load must not take the keys typed into the quick search.
import { afterEach, describe, expect, it } from 'vitest';
import { createNewQuery, takeFocusOnLoad } from '../../src/editor/newQuery';
import { setTransport } from '../../src/runtime/ipc';

let made = 0;
setTransport({
  async call(command) {
    const body = command === 'query_list' ? [] : command === 'create_query' ? `q${++made}` : null;
    return new Response(JSON.stringify(body), { status: 200, headers: { 'Content-Type': 'application/json' } });
  },
});

afterEach(() => { document.body.innerHTML = ''; });

// Where the focus is when the query's text has loaded, made from this HTML (the element with id
// "at" holds it; none: the page's body).
const cases: [string, string, boolean][] = [
  ['nothing focused', '', true],
  ['the button that made the query', '<button id="at">New Query</button>', true],
  ['the quick search', '<div role="dialog"><input id="at"></div>', false],
  ['a confirmation', '<div role="alertdialog"><button id="at">OK</button></div>', false],
  ['the tree filter', '<input id="at">', false],
  ['another editor', '<div id="at" contenteditable="true" tabindex="0"></div>', false],
];

describe('a new query taking the focus', () => {
  it.each(cases)('with %s: %s', async (_what, html, takes) => {
    const { qid } = await createNewQuery('c1');
    document.body.innerHTML = html;
    document.getElementById('at')?.focus();
    expect(takeFocusOnLoad(qid)).toBe(takes);
    expect(takeFocusOnLoad(qid)).toBe(false); // once: a later load never takes it
  });
});
