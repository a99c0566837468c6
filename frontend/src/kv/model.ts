// The key browser's state for one database window: the namespaces, the one selected, and the
// listing of its keys page by page. The console reads the same namespaces, so the state lives
// beside the window's store rather than in a component. A listing may grow to millions of keys:
// they are kept as plain texts in one array (a Key object each would cost several times the
// memory), and only the rows in view are ever drawn.
import { errorText } from '../runtime/ipc';
import { Store } from '../ui/store';
import type { WindowStore } from '../window/store';
import type { Cursor, Key, KeysAnswer, KeysPage, NameSpace, TextsPage } from './records';

const isTexts = (page: KeysPage | TextsPage): page is TextsPage => 'lengths' in page;

// The keys of a listing, in the order they were read. A page's keys are kept as they came, in one
// text with each key's length beside it, and a key's own text is cut from it only when its row
// is drawn: a listing of a million keys is then ten thousand texts to read and to hold, not a
// million, and its growth costs a page no more at its millionth key than at its first.
export class KeyList {
  private texts: string[] = []; // each page's keys, joined
  private lengths: number[][] = []; // each page's keys' lengths
  private starts: number[] = []; // each page's first key's place in the listing
  private count = 0;
  private bytes = new Set<number>(); // positions of keys that are not text (Redis only)
  // The page whose keys were cut last, and where each of its keys starts in its text: the rows
  // drawn together are mostly of one page.
  private cut = -1;
  private offsets: number[] = [];

  get length(): number { return this.count; }

  append(keys: readonly Key[]): void {
    if (keys.length === 0) return;
    for (let i = 0; i < keys.length; i++) if (keys[i].type === 'bytes') this.bytes.add(this.count + i);
    this.push(keys.map((k) => k.value).join(''), keys.map((k) => k.value.length));
  }

  // A page's keys as one text and their lengths, `bytes` the places among them of the keys that
  // are bytes.
  appendTexts(text: string, lengths: readonly number[], bytes: readonly number[]): void {
    if (lengths.length === 0) return;
    for (const i of bytes) this.bytes.add(this.count + i);
    this.push(text, lengths);
  }

  // A page as an answer gives it, or as it came beside one.
  appendPage(page: KeysPage | TextsPage): void {
    if (isTexts(page)) this.appendTexts(page.text, page.lengths, page.bytes);
    else this.append(page.keys);
  }

  at(i: number): Key { return { type: this.bytes.has(i) ? 'bytes' : 'string', value: this.valueAt(i) }; }

  valueAt(i: number): string {
    if (!(i >= 0 && i < this.count)) return '';
    // The last page whose first key is at or before `i`.
    let lo = 0;
    let hi = this.starts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.starts[mid] <= i) lo = mid;
      else hi = mid - 1;
    }
    if (lo !== this.cut) {
      const lengths = this.lengths[lo];
      const offsets = new Array<number>(lengths.length + 1);
      offsets[0] = 0;
      for (let k = 0; k < lengths.length; k++) offsets[k + 1] = offsets[k] + lengths[k];
      this.cut = lo;
      this.offsets = offsets;
    }
    const k = i - this.starts[lo];
    return this.texts[lo].slice(this.offsets[k], this.offsets[k + 1]);
  }

  private push(text: string, lengths: readonly number[]): void {
    this.texts.push(text);
    this.lengths.push(lengths as number[]);
    this.starts.push(this.count);
    this.count += lengths.length;
  }
}

export interface Listing {
  namespace: string | null;
  search: string; // the applied search; empty means all keys
  keys: KeyList;
  size: number; // keys.length when this state was made: a new size is a new state
  cursor: Cursor | null; // where the next page starts; null once the listing is complete
  reading: boolean; // a page is being read
  error: string | null; // the last read's failure
  // A search that finds few keys reads page after page on its own until the list shows a
  // screenful or the scan ends: how far it got (keys looked through, of the namespace's keys
  // where the store says) and whether it goes on.
  scanning: boolean;
  scanned: number;
  total: number | null;
}

export interface KvState {
  namespaces: NameSpace[];
  namespacesReading: boolean;
  namespacesError: string | null;
  selected: string | null;
  listing: Listing;
}

const emptyListing = (namespace: string | null, search: string): Listing =>
  ({ namespace, search, keys: new KeyList(), size: 0, cursor: null, reading: false, error: null, scanning: false, scanned: 0, total: null });

// How often the pages of a listing that reads on are drawn at most: ten times a second, which a
// list that grows by itself reads as smooth, and leaves the page its time for the pages.
export const drawInterval = 100; // ms

// A listing at most this long has not been read past its first page.
const firstPageKeys = 150;

// Keys a search reads on for, on its own, past the keys it had: about a screenful of rows.
export const searchFill = 50;

// How old a page read ahead may be and still be listed: the list asks for it within moments
// while it is read to its end; asked for later, it is read again, as the keys are then.
export const readAheadFreshness = 2000; // ms

// The listing's next page, asked for as soon as a page is answered.
interface ReadAhead { generation: number; cursor: Cursor; asked: number; page: Promise<KeysAnswer> }

// The pages an answer brought beside its own (read ahead in the program), each with the cursor
// whose call it answers: the listing's next pages are taken from them, in order and once,
// without a call of their own, while they are as fresh as a page read ahead must be.
interface Held { generation: number; asked: number; pages: { from: Cursor; page: TextsPage }[] }

const sameCursor = (a: Cursor, b: Cursor): boolean => a.type === b.type && a.value === b.value;

export class KvModel extends Store<KvState> {
  private generation = 0; // a new listing makes older answers stale
  private ahead: ReadAhead | null = null;
  private held: Held | null = null;
  private namespacesRead = 0;

  constructor(private readonly store: Pick<WindowStore, 'run' | 'whenConnected'>) {
    super({ namespaces: [], namespacesReading: false, namespacesError: null, selected: null, listing: emptyListing(null, '') });
  }

  // The listeners are told of a change at once, except of the pages of a listing that reads on:
  // those are told at most every `drawInterval`, so that pages that come faster than that are drawn
  // together and a page's own cost is its keys' append alone. The state itself is always the
  // latest.
  private told = -Infinity; // when the listeners were last told
  private telling: ReturnType<typeof setTimeout> | null = null;

  private set(next: Partial<KvState>, soon = false): void {
    this.state = { ...this.state, ...next };
    if (!soon) { this.tellNow(); return; }
    if (this.telling !== null) return;
    const wait = this.told + drawInterval - performance.now();
    if (wait <= 0) this.tellNow();
    else this.telling = setTimeout(() => this.tellNow(), wait);
  }

  private tellNow(): void {
    if (this.telling !== null) { clearTimeout(this.telling); this.telling = null; }
    this.told = performance.now();
    this.tell();
  }

  private setListing(next: Partial<Listing>, soon = false): void {
    this.set({ listing: { ...this.state.listing, ...next } }, soon);
  }

  // Reads the namespaces; the selection stays when its namespace is still there, else the first
  // is selected. A new selection starts its listing.
  async loadNamespaces(): Promise<void> {
    const serial = ++this.namespacesRead;
    this.set({ namespacesReading: true, namespacesError: null });
    try {
      await this.store.whenConnected();
      const namespaces = await this.store.run<NameSpace[]>('kv_namespaces');
      if (serial !== this.namespacesRead) return;
      const kept = namespaces.some((n) => n.id === this.state.selected) ? this.state.selected : null;
      const selected = kept ?? namespaces[0]?.id ?? null;
      this.set({ namespaces, namespacesReading: false, selected });
      if (selected !== this.state.listing.namespace || this.state.listing.size === 0) void this.restart(selected, this.state.listing.search);
    } catch (e) {
      if (serial === this.namespacesRead) this.set({ namespacesReading: false, namespacesError: errorText(e) });
    }
  }

  select(id: string): void {
    if (id === this.state.selected) return;
    this.set({ selected: id });
    void this.restart(id, this.state.listing.search);
  }

  // Applies a search text: the listing starts again from its first page.
  search(text: string): Promise<void> { return this.restart(this.state.selected, text); }

  // Back to one page: the namespaces and the keys are read again.
  refresh(): Promise<void> {
    this.set({ listing: emptyListing(this.state.selected, this.state.listing.search) });
    return this.loadNamespaces();
  }

  // The listing is read again from its first page (after a key was deleted, for instance).
  reload(): Promise<void> { return this.restart(this.state.selected, this.state.listing.search); }

  // After a console line that may have written to `namespace`: a listing of it that shows no
  // more than its first page is read again, so a key set in the console shows at once. One the
  // user has read further into is left where it is.
  changedBy(namespace: string): Promise<void> {
    this.ahead = null; // read before the line: the next pages are read again
    this.held = null;
    const l = this.state.listing;
    if (l.namespace !== namespace || l.reading || l.size > firstPageKeys) return Promise.resolve();
    return this.reload();
  }

  private restart(namespace: string | null, search: string): Promise<void> {
    this.generation++;
    this.set({ listing: emptyListing(namespace, search) });
    return this.readPage(true);
  }

  // Reads the page after the last one read (the first page of a new listing).
  more(): Promise<void> {
    const l = this.state.listing;
    if (l.reading || (l.cursor === null && l.size > 0) || l.namespace === null) return Promise.resolve();
    return this.readPage(l.size === 0 && l.cursor === null);
  }

  // Stop: a search that reads on by itself ends after the page in flight; the down arrow goes on.
  stop(): void {
    if (this.state.listing.scanning) this.setListing({ scanning: false });
  }

  // One page, or for a search, pages until `searchFill` more keys are listed, the scan ends or
  // Stop is pressed.
  private async readPage(first: boolean): Promise<void> {
    const l = this.state.listing;
    if (l.namespace === null) return;
    const generation = this.generation;
    const searching = l.search !== '';
    const until = l.size + searchFill;
    this.setListing({ reading: true, error: null, scanning: searching }, !first);
    try {
      let from = first ? null : l.cursor;
      for (;;) {
        await this.store.whenConnected();
        const page = await this.keysPage(l.namespace, from, searching ? l.search : null);
        if (generation !== this.generation) return;
        // Read to its end page by page (no search): the next page is asked for now, so that it
        // is on its way while this one is listed and the list scrolls on.
        // Where the answer brought the pages after it, the one after those.
        const last = this.held?.pages.at(-1);
        if (!searching) this.readAhead(l.namespace, last ? last.page.cursor : page.cursor);
        const now = this.state.listing;
        const had = now.keys.length;
        now.keys.appendPage(page);
        const scanned = now.scanned + (page.scanned ?? now.keys.length - had);
        const total = page.total ?? now.total;
        const goOn = now.scanning && page.cursor !== null && now.keys.length < until;
        this.setListing({ size: now.keys.length, cursor: page.cursor, scanned: total === null ? scanned : Math.min(scanned, total), total, reading: goOn, scanning: goOn }, !first);
        if (!goOn) return;
        from = page.cursor;
      }
    } catch (e) {
      if (generation === this.generation) this.setListing({ reading: false, scanning: false, error: errorText(e) });
    }
  }

  // The page at `cursor`: the next of the pages an answer brought, or the one read ahead, where
  // it is that page of this listing and fresh. Any other page drops both.
  private keysPage(namespace: string, cursor: Cursor | null, search: string | null): Promise<KeysPage | TextsPage> {
    const h = this.held;
    const next = h?.pages[0];
    if (h && next && search === null && cursor !== null && h.generation === this.generation && sameCursor(next.from, cursor) &&
        Date.now() - h.asked <= readAheadFreshness) {
      h.pages.shift();
      if (h.pages.length === 0) this.held = null;
      return Promise.resolve(next.page);
    }
    this.held = null;
    const a = this.ahead;
    this.ahead = null;
    if (a && search === null && cursor !== null && a.generation === this.generation && sameCursor(a.cursor, cursor) &&
        Date.now() - a.asked <= readAheadFreshness) return a.page.then((answer) => this.received(answer, a.generation, a.asked));
    const asked = Date.now();
    const generation = this.generation;
    return this.store.run<KeysAnswer>('kv_keys', { namespace, cursor, search }).then((answer) => this.received(answer, generation, asked));
  }

  // An answer's own page; the pages it brought after it are held for the calls that follow.
  private received(answer: KeysAnswer, generation: number, asked: number): KeysPage {
    const { ahead, ...page } = answer;
    if (ahead && ahead.length > 0 && page.cursor !== null && generation === this.generation) {
      const pages: Held['pages'] = [];
      let from: Cursor | null = page.cursor;
      for (const p of ahead) {
        if (from === null) break;
        pages.push({ from, page: p });
        from = p.cursor;
      }
      this.held = { generation, asked, pages };
    }
    return page;
  }

  // Asks for the page at `cursor` (none: the listing is read to its end) unless it is asked for
  // already.
  private readAhead(namespace: string, cursor: Cursor | null): void {
    if (cursor === null) return;
    const a = this.ahead;
    if (a && a.generation === this.generation && sameCursor(a.cursor, cursor)) return;
    const page = this.store.run<KeysAnswer>('kv_keys', { namespace, cursor, search: null });
    page.catch(() => {}); // a failure shows when the list asks for this page
    this.ahead = { generation: this.generation, cursor, asked: Date.now(), page };
  }
}

const models = new WeakMap<object, KvModel>();

// The key browser's state of a window, made on first use.
export function kvModelOf(store: WindowStore): KvModel {
  let m = models.get(store);
  if (!m) models.set(store, (m = new KvModel(store)));
  return m;
}
