// The connection list's first frame: drawn ahead of time from the page's own components, shown
// in the window's language before the scripts run, and the same page the scripts then draw.
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { ConnectionsPage } from '../../src/connections/ConnectionsPage';
import { emptySearchType, servedFrameId, showFirstFrame, startFirstFrame, type FirstFrameMarkup } from '../../src/connections/firstFrame';
import { firstFrameMarkup, servedFrame } from '../../src/connections/firstFrameMarkup';
import { firstRead, servedReadsId, setFirstReads } from '../../src/connections/firstReads';
import { showServedFrame } from '../../src/connections/servedFrame';
import { languages } from '../../src/runtime/early';
import { applyLanguage } from '../../src/runtime/i18n';
import { setTransport, WholeAnswer, type Transport } from '../../src/runtime/ipc';
import { PageRoot } from '../../src/runtime/page';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// A shell that has not answered yet: the page stays as it starts.
const unanswered: Transport = { call: () => new Promise<Response>(() => {}) };
setTransport(unanswered);

let markup: FirstFrameMarkup;
beforeAll(async () => { markup = await firstFrameMarkup(); });
afterEach(() => { document.body.innerHTML = ''; localStorage.clear(); setFirstReads(undefined); });

// The page as the window holds it before its scripts: its app element, which the frame fills;
// with `withServed`, the frame the page is served with in it too.
function page(withServed = false): HTMLElement {
  document.body.innerHTML = `<div id="app">${withServed ? servedFrame(markup) : ''}</div>`;
  return document.getElementById('app')!;
}

// The frame as the page it copies: its search field is a text field while it shows no search.
function asPage(frame: Element): Element {
  const copy = frame.cloneNode(true) as Element;
  const field = copy.querySelector<HTMLInputElement>('.search input')!;
  if (field.type === emptySearchType && field.value === '') field.type = 'search';
  return copy;
}

// The live page, rendered into a container of its own in the document.
async function mountPage() {
  const live = document.createElement('div');
  document.body.append(live);
  const root = createRoot(live);
  await act(async () => {
    root.render(<PageRoot><ConnectionsPage /></PageRoot>);
  });
  return { live, root };
}

const buttonText = (root: ParentNode) => root.querySelector('.list-bar .btn.primary')?.textContent;

// What a user sees of an element tree: tags, classes, texts and the attributes that show or name
// something, without the generated ids and the written form of inline styles.
function shape(node: Node): unknown {
  if (node.nodeType === Node.TEXT_NODE) return node.textContent;
  if (!(node instanceof Element)) return null;
  const attributes = [...node.attributes].filter((a) => a.name !== 'id' && a.name !== 'style').map((a) => `${a.name}=${a.value}`).sort();
  return [node.tagName.toLowerCase(), attributes, (node as HTMLElement).style?.width ?? '', [...node.childNodes].map(shape)];
}

// `frame` drawn as the live English page draws itself.
async function expectShapeOfEnglishPage(frame: Element) {
  await applyLanguage('en');
  const { live, root } = await mountPage();
  try {
    expect(shape(asPage(frame))).toEqual(shape(live.firstElementChild!));
  } finally {
    act(() => root.unmount());
  }
}

describe('the connection list\'s first frame', () => {
  it.each([
    ['nothing chosen, an English browser', null, ['en-US'], 'New Connection', 'en'],
    ['nothing chosen, a German browser', null, ['de-DE', 'en'], 'Neue Verbindung', 'de'],
    ['German chosen in the settings, over the browser', 'de', ['en-US'], 'Neue Verbindung', 'de'],
    ['Chinese chosen in the settings', 'zh-CN', ['en-US'], '新建连接', 'zh-CN'],
    ['a language the interface does not have', 'xx', ['pt-BR'], 'New Connection', 'en'],
  ])('%s', (_, stored, preferred, text, lang) => {
    if (stored) localStorage.setItem('language', stored);
    const languages = Object.getOwnPropertyDescriptor(Navigator.prototype, 'languages')!;
    Object.defineProperty(navigator, 'languages', { configurable: true, get: () => preferred });
    try {
      const app = page();
      showFirstFrame(markup);
      expect(buttonText(app)).toBe(text);
      expect(document.documentElement.lang).toBe(lang);
      expect(app.children).toHaveLength(1);
    } finally {
      Object.defineProperty(navigator, 'languages', languages);
    }
  });

  it('takes no input, is hidden from assistive tools, and draws the pane as wide as it was dragged', () => {
    localStorage.setItem('layout:connections', '333');
    const app = page();
    showFirstFrame(markup);
    const frame = app.firstElementChild as HTMLElement;
    expect(app.children).toHaveLength(1);
    expect(frame.className).toBe('first-frame');
    expect(frame.inert).toBe(true);
    expect(frame.getAttribute('aria-hidden')).toBe('true');
    expect(frame.querySelector<HTMLElement>('.list-pane')!.style.width).toBe('333px');
  });

  it('is not drawn in a zoomed window, which the shell zooms only once the scripts run', () => {
    localStorage.setItem('zoom', '120');
    const app = page();
    showFirstFrame(markup);
    expect(app.querySelector('.first-frame')).toBeNull();
    localStorage.setItem('zoom', '100');
    showFirstFrame(markup);
    expect(app.querySelector('.first-frame')).not.toBeNull();
  });

  it('is the page its scripts draw as it starts, in each language', async () => {
    for (const language of languages) {
      localStorage.setItem('language', language);
      const app = page();
      showFirstFrame(markup);
      const frame = app.querySelector('.first-frame')!.firstElementChild!;
      await applyLanguage(language);
      const { live, root } = await mountPage();
      expect(frame.querySelector<HTMLInputElement>('.search input')!.type).toBe(emptySearchType);
      expect(shape(asPage(frame))).toEqual(shape(live.firstElementChild!));
      act(() => root.unmount());
    }
  });
});

// The frame the page is served with is the window's frame where it is right for the window, and
// is taken away, never shown, where it is not.
describe('the frame the page is served with', () => {
  it.each([
    ['nothing saved', [], '', 'No connection'],
    ['saved connections and a stored search', null, 'ord', 'Orders <prod>|old orders'],
  ])('is the frame of an English window with the pane at its first width: %s', async (_, list, search, rows) => {
    setFirstReads({ connection_list: list ?? saved, get_connections_search: search });
    const app = page(true);
    const served = document.getElementById(servedFrameId)!;
    expect(served.hidden).toBe(true);
    showFirstFrame(markup);
    expect(app.children).toHaveLength(1);
    expect(app.firstElementChild).toBe(served);
    expect(served.hidden).toBe(false);
    expect(served.id).toBe('');
    expect(rowTexts(served)).toBe(rows);
    expect(served.hasAttribute('inert')).toBe(true);
    expect(served.getAttribute('aria-hidden')).toBe('true');
    expect(served.className).toBe('first-frame');
    await expectShapeOfEnglishPage(served.firstElementChild!);
  });

  it('is shown as it is by the short script before the frame\'s own for a new user of an English window', async () => {
    setFirstReads({ connection_list: [], get_connections_search: null });
    const app = page(true);
    app.append(document.createElement('script'));
    const served = document.getElementById(servedFrameId)!;
    expect(showServedFrame()).toBe(true);
    expect([...app.children]).toEqual([served]);
    expect(served.hidden).toBe(false);
    expect(served.id).toBe('');
    expect(rowTexts(served)).toBe('No connection');
    await expectShapeOfEnglishPage(served.firstElementChild!);
  });

  it.each([
    ['connections are saved', () => setFirstReads({ connection_list: saved, get_connections_search: '' })],
    ['a search is stored', () => setFirstReads({ connection_list: [], get_connections_search: 'ord' })],
    ['the first reads have not come', () => setFirstReads(undefined)],
    ['German is chosen', () => localStorage.setItem('language', 'de')],
    ['the pane was dragged', () => localStorage.setItem('layout:connections', '300')],
    ['the window is zoomed', () => localStorage.setItem('zoom', '150')],
  ])('is left hidden by the short script, for the frame\'s own to draw, where %s', (_, set) => {
    setFirstReads({ connection_list: [], get_connections_search: '' });
    set();
    page(true);
    const served = document.getElementById(servedFrameId)!;
    expect(showServedFrame()).toBe(false);
    expect(served.hidden).toBe(true);
    expect(served.isConnected).toBe(true);
  });

  it.each([
    ['German chosen in the settings', () => localStorage.setItem('language', 'de'), 'Neue Verbindung', '240px'],
    ['the pane dragged wider', () => localStorage.setItem('layout:connections', '333'), 'New Connection', '333px'],
    ['a zoomed window', () => localStorage.setItem('zoom', '120'), null, null],
  ])('is taken away for %s, and the right frame drawn in its place', (_, set, text, width) => {
    set();
    const app = page(true);
    showFirstFrame(markup);
    expect(document.getElementById(servedFrameId)).toBeNull();
    if (text === null) {
      expect(app.children).toHaveLength(0);
      return;
    }
    expect(app.children).toHaveLength(1);
    expect(buttonText(app)).toBe(text);
    expect(app.querySelector<HTMLElement>('.list-pane')!.style.width).toBe(width);
  });
});

// Saved connections as the store answers them: openable ones of some kinds (one the page does
// not know), and one whose configuration does not open.
const saved = [
  { cid: 'c1', name: 'Orders <prod>', config: { type: 'PostgreSQL', options: {} } },
  { cid: 'c2', name: 'cache', config: { type: 'Redis', options: {} } },
  { cid: 'c3', name: 'archive', config: { type: 'Kind of the future', options: {} } },
  { cid: 'c4', name: 'old orders', unreadable: 'the stored configuration does not open' },
];

// The list's rows as a user reads them: each row's name, or the empty list's text.
const rowTexts = (root: ParentNode) =>
  [...root.querySelectorAll('.list > li')].map((li) => li.querySelector('.list-name')?.textContent ?? li.textContent).join('|');

describe('the first frame drawn from the list\'s first reads', () => {
  it.each([
    ['nothing saved', [], '', 'No connection'],
    ['saved connections of several kinds and one that does not open', saved, '', 'Orders <prod>|cache|archive|old orders'],
    ['a stored search that lets some through, best match first', saved, 'ord', 'Orders <prod>|old orders'],
    ['a stored search that lets none through', saved, 'zzz', 'No connection'],
  ])('%s: the same list as the page draws from them', async (_, list, search, rows) => {
    setFirstReads({ connection_list: list, get_connections_search: search });
    const app = page();
    showFirstFrame(markup);
    const frame = app.querySelector('.first-frame')!.firstElementChild!;
    expect(rowTexts(frame)).toBe(rows);
    await applyLanguage('en');
    const { live, root } = await mountPage();
    expect(rowTexts(live)).toBe(rows);
    // A stored search is shown in a search field, with its clear button, as the page shows it.
    expect(frame.querySelector<HTMLInputElement>('.search input')!.type).toBe(search === '' ? emptySearchType : 'search');
    expect(shape(asPage(frame))).toEqual(shape(live.firstElementChild!));
    act(() => root.unmount());
  });

  it('draws the list when the reads come after the frame, and not once the page has taken its place', () => {
    const app = page();
    const draw = showFirstFrame(markup)!;
    expect(app.querySelectorAll('.list > li')).toHaveLength(0);
    setFirstReads({ connection_list: saved.slice(0, 2), get_connections_search: null });
    draw();
    expect([...app.querySelectorAll('.list .list-name')].map((n) => n.textContent)).toEqual(['Orders <prod>', 'cache']);
    const frame = app.firstElementChild!;
    app.replaceChildren(document.createElement('main'));
    setFirstReads({ connection_list: [], get_connections_search: '' });
    draw();
    expect(frame.querySelector('.list-empty')).toBeNull();
  });

  it('lists a connection saved between the first reads and the page\'s start once the page has read the list again', async () => {
    setFirstReads({ connection_list: saved.slice(0, 1), get_connections_search: '' });
    const asked: string[] = [];
    setTransport({
      call: (command) => {
        asked.push(command);
        return command === 'connection_list' ? Promise.resolve(new WholeAnswer(200, 'application/json', JSON.stringify(saved.slice(0, 2)))) : new Promise(() => {});
      },
    });
    try {
      await applyLanguage('en');
      const { live, root } = await mountPage();
      expect(rowTexts(live)).toBe('Orders <prod>|cache');
      // The stored search was the first frame's read; it is not asked again.
      expect(asked).toContain('connection_list');
      expect(asked).not.toContain('get_connections_search');
      act(() => root.unmount());
    } finally {
      setTransport(unanswered);
    }
  });

  // The program serves the list's first page with the answers in it, as the JSON of each
  // command's answer, every "<" written as \u003c.
  const served = (answers: unknown) => {
    const element = document.createElement('script');
    element.type = 'application/json';
    element.id = servedReadsId;
    element.textContent = typeof answers === 'string' ? answers : JSON.stringify(answers).replaceAll('<', '\\u003c');
    document.head.append(element);
  };
  const fresh = () => { globalThis.__TESSALUNE_FIRST_READS_SETTLED__ = undefined; document.head.innerHTML = ''; };

  it('is drawn at once from the answers the page was served with, which the page then takes without asking', async () => {
    served({ connection_list: saved, get_connections_search: 'ord' });
    const asked: string[] = [];
    setTransport({ call: (command) => { asked.push(command); return new Promise(() => {}); } });
    try {
      const app = page();
      const shown = startFirstFrame(markup);
      // Drawn before the script that started it has ended: the page's first picture is the frame.
      expect(rowTexts(app)).toBe('Orders <prod>|old orders');
      expect(app.querySelector<HTMLInputElement>('.search input')!.value).toBe('ord');
      expect(document.getElementById(servedReadsId)).toBeNull();
      await shown;
      await applyLanguage('en');
      const { live, root } = await mountPage();
      expect(shape(asPage(app.querySelector('.first-frame')!.firstElementChild!))).toEqual(shape(live.firstElementChild!));
      expect(rowTexts(live)).toBe('Orders <prod>|old orders');
      expect(asked).not.toContain('get_connections_search');
      act(() => root.unmount());
    } finally {
      setTransport(unanswered);
      fresh();
    }
  });

  it.each([
    ['not JSON', '{"connection_list": ['],
    ['without the stored search', { connection_list: saved }],
    ['not an object', '[]'],
  ])('served answers that are %s are not used: the frame is drawn as without them', (_, answers) => {
    served(answers);
    try {
      const app = page();
      void startFirstFrame(markup);
      expect(app.querySelector('.first-frame')).not.toBeNull();
      expect(rowTexts(app)).toBe('');
      expect(globalThis.__TESSALUNE_FIRST_READS__).toBeUndefined();
    } finally {
      fresh();
    }
  });

  it('answers the page\'s first call of each command once, and asks anew after a failed read', async () => {
    setFirstReads({ connection_list: saved });
    const calls: string[] = [];
    const call = (name: string) => () => { calls.push(name); return Promise.resolve([] as unknown[]); };
    expect(await firstRead('connection_list', call('list'))).toBe(saved);
    expect(await firstRead('connection_list', call('list'))).toEqual([]);
    expect(await firstRead('get_connections_search', call('search'))).toEqual([]);
    globalThis.__TESSALUNE_FIRST_READS__ = { connection_list: { answer: Promise.reject(new Error('no store')), done: true, ok: false } };
    globalThis.__TESSALUNE_FIRST_READS__.connection_list!.answer.catch(() => {});
    expect(await firstRead('connection_list', call('list'))).toEqual([]);
    expect(calls).toEqual(['list', 'search', 'list']);
  });
});
