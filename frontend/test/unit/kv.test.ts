// The key-value views' rules that need no page: the key menu's prefix searches, the search text
// by kind, the value's text, the console's history and path insertion, and the key browser's
// listing against a scripted native side (paging, stale answers, namespace choice).
import { describe, expect, it, vi } from 'vitest';
import { drawInterval, KvModel, readAheadFreshness } from '../../src/kv/model';
import { pieceEnds, pieceChars } from '../../src/kv/PiecedText';
import { ValueLines } from '../../src/kv/valueLines';
import { insertPath, keyPrefixes, pushHistory, searchFor, unescapeBytes, valueContent, valueText, walkHistory, type GenericValue, type Key, type KeysPage, type NameSpace, type TextsPage } from '../../src/kv/records';

describe('key menu searches', () => {
  it.each([
    ['users:42:name', 'Redis', [{ separator: ':', prefixes: ['users', 'users:42'] }]],
    [':lead:x', 'Redis', [{ separator: ':', prefixes: [':lead'] }]],
    ['a-b.c', 'Redis', [{ separator: '-', prefixes: ['a'] }, { separator: '.', prefixes: ['a-b'] }]],
    ['docs/2024/a_b.md', 'S3', [{ separator: '/', prefixes: ['docs', 'docs/2024'] }]],
    ['plain', 'Cloudflare Workers KV', []],
    ['/', 'S3', []],
  ] as const)('%s on %s', (key, kind, groups) => {
    expect(keyPrefixes(key, kind)).toEqual(groups);
  });

  it('searches Redis by an escaped pattern and the other kinds by the text itself', () => {
    expect(searchFor('a*b[1]', 'Redis', false)).toBe('a\\*b\\[1\\]');
    expect(searchFor('users:42', 'Redis', true)).toBe('users:42*');
    expect(searchFor('docs/a*', 'S3', true)).toBe('docs/a*');
    expect(searchFor('k', 'Cloudflare Workers KV', false)).toBe('k');
  });
});

describe('value text', () => {
  it('shows a text as it is, a Redis value as indented JSON, bytes as their size and no value as null', () => {
    expect(valueText({ type: 'string', value: 'a\nb' })).toBe('a\nb');
    expect(valueText({ type: 'redis', value: { type: 'list', value: ['x'] } })).toBe('{\n  "type": "list",\n  "value": [\n    "x"\n  ]\n}');
    // A string or JSON document is its own text, not escaped inside the value's JSON.
    expect(valueText({ type: 'redis', value: { type: 'string', value: '{"a":"b"}' } })).toBe('{"a":"b"}');
    expect(valueText({ type: 'redis', value: { type: 'json', value: '[1]' } })).toBe('[1]');
    expect(valueText({ type: 'bytes', value: new Array(1500).fill(0) })).toBe('1.5 KB');
    expect(valueText(null)).toBeNull();
  });
});

// A value with bytes that are not text comes with every text escaped as the console writes a
// binary reply. The detail shows it so, and saves a string as the bytes it names: the bytes
// once could not be seen at all, and a value read as text would have lost them.
describe('an escaped value', () => {
  it('reads back to the very bytes it names', () => {
    const cases: [string, number[]][] = [
      ['\\x89PNG\\x00\\xff', [0x89, 0x50, 0x4e, 0x47, 0x00, 0xff]],
      ['a\\\\b\\nc\\r\\t', [0x61, 0x5c, 0x62, 0x0a, 0x63, 0x0d, 0x09]],
      ['caf\u00e9\\xc3(', [0x63, 0x61, 0x66, 0xc3, 0xa9, 0xc3, 0x28]],
      ['\u{1F600}\\x80', [0xf0, 0x9f, 0x98, 0x80, 0x80]],
      ['HYLL\\x01\\x00', [0x48, 0x59, 0x4c, 0x4c, 0x01, 0x00]],
      ['', []],
    ];
    for (const [text, bytes] of cases) expect([...unescapeBytes(text)], text).toEqual(bytes);
    const string: GenericValue = { type: 'redis', value: { type: 'string', value: '\\xffa' } };
    expect([...(valueContent(string, true) as Uint8Array)]).toEqual([0xff, 0x61]);
    expect(valueContent(string)).toBe('\\xffa'); // a text value is written as its text
  });

  it('shows its texts inside the JSON as the console shows them', () => {
    const list: GenericValue = { type: 'redis', value: { type: 'hash', value: [{ key: '\\xfe"q', value: 'a\\\\b\\n' }] } };
    expect(valueText(list, true)).toBe('{\n  "type": "hash",\n  "value": [\n    {\n      "key": "\\xfe\\"q",\n      "value": "a\\\\b\\n"\n    }\n  ]\n}');
    // Not escaped: the JSON's own escapes stay.
    expect(valueText({ type: 'redis', value: { type: 'list', value: ['a\\b'] } })).toContain('"a\\\\b"');
  });
});

// A 20 MB value in one element held the window for tens of seconds.
describe('a long text in pieces', () => {
  it('cuts bounded pieces that meet where lines break and never split a character', () => {
    const long = 'x'.repeat(pieceChars * 2 + 5);
    expect(pieceEnds(long, 1)).toEqual([pieceChars]);
    expect(pieceEnds(long, 9)).toEqual([pieceChars, pieceChars * 2, pieceChars * 2 + 5]);
    const lines = `${'a'.repeat(pieceChars - 10)}\n${'b'.repeat(pieceChars)}`;
    expect(pieceEnds(lines, 1)).toEqual([pieceChars - 9]); // after the line break
    const pair = `${'c'.repeat(pieceChars - 1)}\u{1F600}tail`;
    expect(pieceEnds(pair, 1)).toEqual([pieceChars - 1]); // the emoji moves to the next piece whole
    expect(pieceEnds('short', 3)).toEqual([5]);
    expect(pieceEnds('', 3)).toEqual([]);
  });
});

describe('a collection read in parts', () => {
  // Each value read in parts of these sizes shows the very text its whole value shows.
  const values: { type: 'list' | 'set' | 'zset' | 'hash' | 'stream'; value: unknown[] }[] = [
    { type: 'list', value: ['a', 'b "quoted"', 'c\\d', 'line\nbreak', 'e'] },
    { type: 'set', value: ['x', 'y'] },
    { type: 'zset', value: [{ key: 'alice', score: '1.5' }, { key: 'bob', score: '3' }, { key: 'carol', score: '-inf' }] },
    { type: 'hash', value: [{ key: 'name', value: 'Ada' }, { key: 'lang', value: 'en' }, { key: 'x', value: '' }] },
    { type: 'stream', value: [{ id: '1-1', fields: [{ key: 'kind', value: 'signup' }] }, { id: '1-2', fields: [] }] },
  ];
  it.each(values.flatMap((v) => [1, 2, 100].map((size) => [v.type, size, v] as const)))('%s in parts of %i', (_type, size, v) => {
    const lines = new ValueLines(v.type);
    for (let i = 0; i < v.value.length; i += size) lines.append(v.value.slice(i, i + size) as never[], false, i + size >= v.value.length);
    expect(lines.text()).toBe(valueText({ type: 'redis', value: v as never }));
    expect(lines.elements).toBe(v.value.length);
  });

  it('keeps a member or field a scan names twice once, shows escaped parts as a whole escaped value, and an empty value as []', () => {
    const set = new ValueLines('set');
    set.append(['a', 'b'], false, false);
    set.append(['b', 'c'], false, true);
    expect(set.text()).toBe(valueText({ type: 'redis', value: { type: 'set', value: ['a', 'b', 'c'] } }));
    const hash = new ValueLines('hash');
    hash.append([{ key: 'f', value: '1' }], false, false);
    hash.append([{ key: 'f', value: '1' }, { key: 'g', value: '\\xff' }], true, true);
    expect(hash.text()).toBe(valueText({ type: 'redis', value: { type: 'hash', value: [{ key: 'f', value: '1' }, { key: 'g', value: '\\xff' }] } }, true));
    expect(hash.text()).toContain('"value": "\\xff"');
    const empty = new ValueLines('list');
    empty.append([], false, false);
    empty.append([], false, true);
    expect(empty.text()).toBe(valueText({ type: 'redis', value: { type: 'list', value: [] } }));
  });
});

describe('console input', () => {
  it('moves a line sent again to the end of the history and walks it with Up and Down', () => {
    const h = pushHistory(pushHistory(pushHistory([], 'a'), 'b'), 'a');
    expect(h).toEqual(['b', 'a']);
    expect(walkHistory(h, null, -1)).toEqual({ at: 1, text: 'a' });
    expect(walkHistory(h, 1, -1)).toEqual({ at: 0, text: 'b' });
    expect(walkHistory(h, 0, -1)).toEqual({ at: 0, text: 'b' }); // stays at the oldest
    expect(walkHistory(h, 1, 1)).toEqual({ at: null, text: '' }); // past the newest: empty
    expect(walkHistory(h, null, 1)).toBeNull();
    expect(walkHistory([], null, -1)).toBeNull();
  });

  it.each([
    ['set k from ', 11, '/tmp/a.txt', 'set k from /tmp/a.txt'],
    ['set k from', 10, '/tmp/a.txt', 'set k from /tmp/a.txt'],
    ['', 0, '/home/u/My File.png', '"/home/u/My File.png"'],
    ['set x  tail', 6, '/p', 'set x /p tail'],
    ['', 0, '/tmp/say "hi"\\x\\', '"/tmp/say \\"hi\\"\\x\\\\"'],
  ])('inserts a path into %j at %i', (text, caret, path, expected) => {
    const r = insertPath(text, caret, path);
    expect(r.text).toBe(expected);
    expect(r.caret).toBe(r.text.length - (text.length - caret));
  });
});

// A native side whose answers the test releases one by one.
function scripted(namespaces: NameSpace[]) {
  const calls: { command: string; args: Record<string, unknown>; answer: (v: unknown) => void; fail: (e: unknown) => void }[] = [];
  const store = {
    whenConnected: () => Promise.resolve(),
    run<R>(command: string, args: Record<string, unknown> = {}): Promise<R> {
      if (command === 'kv_namespaces') return Promise.resolve(namespaces as R);
      return new Promise<R>((answer, fail) => calls.push({ command, args, answer: answer as (v: unknown) => void, fail }));
    },
  };
  return { store, calls };
}

const page = (keys: string[], cursor: number | null): KeysPage =>
  ({ keys: keys.map((value) => ({ type: 'string', value })), cursor: cursor === null ? null : { type: 'number', value: cursor } });
const tick = () => new Promise((r) => setTimeout(r, 0));

describe('key listing', () => {
  it('reads page after page with the cursor, then a new search starts over and drops older answers', async () => {
    const { store, calls } = scripted([{ id: '0', title: null }, { id: '1', title: null }]);
    const m = new KvModel(store);
    await m.loadNamespaces();
    await tick();
    expect(m.getState().selected).toBe('0');
    expect(calls[0].args).toEqual({ namespace: '0', cursor: null, search: null });
    calls[0].answer(page(['a', 'b'], 7));
    await tick();
    void m.more();
    await tick();
    expect(calls[1].args).toEqual({ namespace: '0', cursor: { type: 'number', value: 7 }, search: null });
    void m.search('u*'); // before page two answers
    await tick();
    calls[1].answer(page(['stale'], 9));
    expect(calls[2].args).toEqual({ namespace: '0', cursor: null, search: 'u*' });
    calls[2].answer(page(['u1'], null));
    await tick();
    const l = m.getState().listing;
    expect([l.size, l.keys.valueAt(0), l.cursor]).toEqual([1, 'u1', null]);
    void m.more(); // the listing is complete: nothing is read
    await tick();
    expect(calls).toHaveLength(3);
  });

  // A list read on page after page redrew the whole key browser twice a page, so a million
  // keys cost the page far more than their calls.
  it('tells of pages that come faster than frames together, with the latest state at once and the last page told', async () => {
    const answers = new Map<number, KeysPage>();
    for (let i = 0; i < 200; i++) answers.set(i, page([`k${i}`], i + 1 < 200 ? i + 1 : null));
    const store = {
      whenConnected: () => Promise.resolve(),
      run<R>(command: string, args: Record<string, unknown> = {}): Promise<R> {
        if (command === 'kv_namespaces') return Promise.resolve([{ id: '0', title: null }] as R);
        return Promise.resolve(answers.get((args.cursor as { value: number } | null)?.value ?? 0) as R);
      },
    };
    const m = new KvModel(store);
    await m.loadNamespaces();
    await tick();
    let told = 0;
    const sizes: number[] = [];
    m.subscribe(() => { told++; sizes.push(m.getState().listing.size); });
    const t0 = performance.now();
    while (m.getState().listing.cursor !== null) await m.more();
    const took = performance.now() - t0;
    expect(m.getState().listing.size).toBe(200); // the state is the latest at once
    await vi.waitFor(() => expect(sizes.at(-1)).toBe(200)); // and the last page is told
    expect(told).toBeLessThanOrEqual(2 * (Math.ceil(took / drawInterval) + 2));
    expect(told).toBeLessThan(100);
  });

  it('keeps the keys read when a later page fails, and reads that page again on retry', async () => {
    const { store, calls } = scripted([{ id: '0', title: null }]);
    const m = new KvModel(store);
    await m.loadNamespaces();
    await tick();
    calls[0].answer({ keys: [{ type: 'bytes', value: '0xff' }], cursor: { type: 'number', value: 3 } });
    await tick();
    void m.more();
    await tick();
    calls[1].fail(new Error('Error: Response timed out'));
    await tick();
    expect(m.getState().listing.error).toBe('Error: Response timed out');
    expect(m.getState().listing.keys.at(0)).toEqual({ type: 'bytes', value: '0xff' });
    void m.more();
    await tick();
    expect(calls[2].args.cursor).toEqual({ type: 'number', value: 3 });
  });

  it('asks for the next page as soon as a page is answered, and lists it only while it is fresh and nothing was written', async () => {
    const { store, calls } = scripted([{ id: '0', title: null }]);
    const m = new KvModel(store);
    await m.loadNamespaces();
    await tick();
    const many = Array.from({ length: 200 }, (_, i) => `k${i}`); // past the first page: a console line leaves it
    calls[0].answer(page(many, 4));
    await tick();
    expect(calls[1].args).toEqual({ namespace: '0', cursor: { type: 'number', value: 4 }, search: null });
    calls[1].answer(page(['b'], 8));
    void m.more();
    await tick();
    expect(m.getState().listing.keys.valueAt(200)).toBe('b');
    expect(calls[2].args.cursor).toEqual({ type: 'number', value: 8 }); // the next one is on its way
    expect(calls).toHaveLength(3);

    // Asked for after a console line, or once it is old: the page is read again.
    const cases: [string, () => void][] = [
      ['a console line', () => { void m.changedBy('0'); }],
      ['time', () => { vi.spyOn(Date, 'now').mockReturnValue(Date.now() + readAheadFreshness + 1); }],
    ];
    for (const [why, happen] of cases) {
      const asked = calls.length;
      const cursor = calls[asked - 1].args.cursor;
      calls[asked - 1].answer(page(['stale'], 99));
      await tick();
      happen();
      void m.more();
      await tick();
      expect(calls[asked].args.cursor, why).toEqual(cursor);
      calls[asked].answer(page([`fresh after ${why}`], asked * 10));
      await tick();
      const l = m.getState().listing;
      expect(l.keys.valueAt(l.size - 1), why).toBe(`fresh after ${why}`);
      vi.restoreAllMocks();
    }

    // A search reads nothing ahead: its pages go on by themselves only until the list is full.
    void m.search('x*');
    await tick();
    const searched = calls.length - 1;
    calls[searched].answer(page(many.map((k) => `x${k}`), 5)); // a screenful: the search stops there
    await tick();
    expect(calls).toHaveLength(searched + 1);
  });

  // The program hands over the pages it has read ahead with an answer, so that a long listing
  // travels in few calls: each of them must be listed once, in order, as its own call would.
  // The pages brought travel as one text a page with each key's length, and the places of the
  // keys that are bytes beside them.
  const texts = ({ keys, ...p }: KeysPage): TextsPage =>
    ({ ...p, text: keys.map((k) => k.value).join(''), lengths: keys.map((k) => k.value.length), bytes: keys.flatMap((k, i) => (k.type === 'bytes' ? [i] : [])) });
  const brought = (keys: string[], cursor: number | null, ahead: KeysPage[]): KeysPage => ({ ...page(keys, cursor), ahead: ahead.map(texts) } as KeysPage);
  const listed = (m: KvModel) => { const l = m.getState().listing; return Array.from({ length: l.size }, (_, i) => l.keys.valueAt(i)); };

  it('lists the pages an answer brought in order and once, without a call each, and asks for the page after them', async () => {
    const { store, calls } = scripted([{ id: '0', title: null }]);
    const m = new KvModel(store);
    await m.loadNamespaces();
    await tick();
    calls[0].answer(brought(['a'], 1, [page(['b'], 2), page(['c'], 3)]));
    await tick();
    // The one call on its way is for the page after the pages brought.
    expect(calls.map((c) => c.args.cursor)).toEqual([null, { type: 'number', value: 3 }]);
    await m.more();
    await m.more();
    expect(listed(m)).toEqual(['a', 'b', 'c']);
    expect(calls).toHaveLength(2);
    expect(m.getState().listing.cursor).toEqual({ type: 'number', value: 3 });
    // That answer brings the last pages: the listing ends with them and asks for nothing more.
    calls[1].answer(brought(['d'], 4, [page(['e'], null)]));
    await m.more();
    await m.more();
    expect(listed(m)).toEqual(['a', 'b', 'c', 'd', 'e']);
    expect(m.getState().listing.cursor).toBeNull();
    await m.more();
    expect(calls).toHaveLength(2);
    expect(listed(m)).toHaveLength(5);
  });

  it('keeps a key that is bytes as bytes, in its place, whether its page came as a call\'s answer or beside one', async () => {
    const { store, calls } = scripted([{ id: '0', title: null }]);
    const m = new KvModel(store);
    await m.loadNamespaces();
    await tick();
    const withBytes = (keys: Key[], cursor: number | null): KeysPage => ({ keys, cursor: cursor === null ? null : { type: 'number', value: cursor } });
    const text = (value: string): Key => ({ type: 'string', value });
    const bytes = (value: string): Key => ({ type: 'bytes', value });
    calls[0].answer(brought(['a'], 1, [withBytes([text('b'), bytes('0xff01'), text('c')], 2), withBytes([bytes('0xfe'), text('0xfd')], null)]));
    await tick();
    await m.more();
    await m.more();
    const l = m.getState().listing;
    expect(Array.from({ length: l.size }, (_, i) => l.keys.at(i)))
      .toEqual([text('a'), text('b'), bytes('0xff01'), text('c'), bytes('0xfe'), text('0xfd')]);
    expect(calls).toHaveLength(1);
  });

  it('cuts every key of a page brought from its text whole, whatever its characters, and reads keys of pages far apart alike', async () => {
    const { store, calls } = scripted([{ id: '0', title: null }]);
    const m = new KvModel(store);
    await m.loadNamespaces();
    await tick();
    // Keys of characters beyond the Basic Multilingual Plane (two units each), accents, a line
    // break, an empty key, and keys that join into another key's text.
    const odd = ['😀', 'é:1', 'a\nb', '', 'ab', 'a', 'b', 'x😀y', '\u0000'];
    const pages = Array.from({ length: 30 }, (_, p) => page(odd.map((k) => `${k}${p}`), p + 2 < 32 ? p + 2 : null));
    pages.push(page(odd, null));
    calls[0].answer(brought(['first'], 1, pages));
    await tick();
    for (let i = 0; i < pages.length; i++) await m.more();
    const expected = ['first', ...pages.flatMap((p) => p.keys.map((k) => k.value))];
    expect(listed(m)).toEqual(expected);
    // Rows drawn out of order, back and forth between pages, read the same keys.
    const l = m.getState().listing;
    for (const i of [270, 1, 5, 271, 0, 279, 10, 279]) expect(l.keys.valueAt(i), `key ${i}`).toBe(expected[i]);
    expect(calls).toHaveLength(1);
  });

  it.each([
    ['a search', (m: KvModel) => m.search('x*')],
    ['another namespace', (m: KvModel) => { m.select('1'); }],
    ['Refresh (as after a reconnect)', (m: KvModel) => m.refresh()],
    ['a console line', (m: KvModel) => m.changedBy('0')],
    ['time', () => { vi.spyOn(Date, 'now').mockReturnValue(Date.now() + readAheadFreshness + 1); }],
  ] as const)('drops the pages an answer brought after %s', async (_why, happen) => {
    const { store, calls } = scripted([{ id: '0', title: null }, { id: '1', title: null }]);
    const m = new KvModel(store);
    await m.loadNamespaces();
    await tick();
    calls[0].answer(brought(['a'], 1, [page(['stale 1'], 2), page(['stale 2'], 3)]));
    await tick();
    const before = calls.length;
    void happen(m);
    await tick();
    // A listing begun again whose first page ends where the pages brought began.
    if (calls.length > before) calls[calls.length - 1].answer(page(['fresh'], 1));
    await tick();
    void m.more();
    await tick();
    expect(calls.at(-1)!.args.cursor).toEqual({ type: 'number', value: 1 });
    calls.at(-1)!.answer(page(['read again'], null));
    await tick();
    expect(listed(m)).not.toContain('stale 1');
    expect(listed(m).at(-1)).toBe('read again');
    vi.restoreAllMocks();
  });

  it('shows a failure of the page after the pages brought as that page\'s error, and reads it again on retry', async () => {
    const { store, calls } = scripted([{ id: '0', title: null }]);
    const m = new KvModel(store);
    await m.loadNamespaces();
    await tick();
    calls[0].answer(brought(['a'], 1, [page(['b'], 2)]));
    await tick();
    expect(calls[1].args.cursor).toEqual({ type: 'number', value: 2 });
    calls[1].fail(new Error('Error: Response timed out'));
    await m.more();
    expect(m.getState().listing.error).toBeNull();
    await m.more();
    expect(m.getState().listing.error).toBe('Error: Response timed out');
    expect(listed(m)).toEqual(['a', 'b']);
    void m.more();
    await tick();
    expect(calls[2].args.cursor).toEqual({ type: 'number', value: 2 });
  });

  it('keeps a selected namespace that is still there and drops one that is gone', async () => {
    const list = [{ id: '0', title: null }, { id: '5', title: null }];
    const { store } = scripted(list);
    const m = new KvModel(store);
    await m.loadNamespaces();
    m.select('5');
    await m.loadNamespaces();
    expect(m.getState().selected).toBe('5');
    list.splice(1, 1);
    await m.loadNamespaces();
    expect(m.getState().selected).toBe('0');
  });
});
