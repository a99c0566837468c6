// The store of one table view: the view's plain data (model.ts) with what it has read — the page,
// the row count, the columns and both directions of foreign keys — and each read's failure, plus
// the reads themselves at the edge. A read runs again when the part of the view it depends on
// changes; only the latest read of each kind is kept, so an answer that arrives after a newer
// read started is dropped. The component draws the state and calls the methods.
import { useSyncExternalStore } from 'react';
import type { Catalogue, ForeignKeys } from '../catalogue/catalogue';
import type { Dialect } from '../dialect/dialect';
import type { Entry } from '../dialect/quote';
import type { ColumnInfo } from '../dialect/statements';
import { errorText } from '../runtime/ipc';
import type { SqlQueryResult } from '../runtime/rows';
import { Store } from '../ui/store';
import * as M from './model';

export type PageRead =
  | { status: 'loading' }
  | { status: 'ok'; result: SqlQueryResult; at: number }
  | { status: 'failed'; error: string; at: number };

// The failures of the reads shown beside the page (the page's own failure takes its place).
export interface ReadErrors { columns?: string; fk?: string; count?: string }

export interface TableViewState {
  view: M.ViewState | null; // null until the stored page size is known
  page: PageRead;
  columns: ColumnInfo[] | null;
  fks: ForeignKeys;
  fksInto: ForeignKeys;
  count: number | null;
  errors: ReadErrors;
  committing: boolean;
}

export const initialTableViewState: TableViewState = {
  view: null, page: { status: 'loading' }, columns: null, fks: {}, fksInto: {}, count: null, errors: {}, committing: false,
};

// What a view reads through: the window's dialect and catalogue; tests give their own.
export interface ViewSource {
  dialect: M.Builders & Pick<Dialect, 'query' | 'count' | 'transaction'>;
  catalogue: Pick<Catalogue, 'columns' | 'foreignKeys' | 'foreignKeysInto' | 'invalidate'>;
}

// The part of the view the page read depends on (the marks are not).
const pageKey = (v: M.ViewState) => JSON.stringify([v.limit, v.page, v.filter, v.columns, v.sort]);

export class TableViewStore extends Store<TableViewState> {
  private serial = { page: 0, count: 0, meta: 0 }; // the latest read of each kind
  private reading = false; // reads run once the connection stands and the view is known

  constructor(private readonly source: ViewSource, readonly entry: Entry, private readonly now: () => number = Date.now) {
    super(initialTableViewState);
  }

  // ---- the view ----

  // The view starts with the stored page size; it is shown from here on.
  start(limit: number): void {
    if (!this.state.view) this.patch({ view: M.initialView(limit) });
  }

  // A plain-data change of the view; the page and the count are read again when what they depend
  // on changed.
  update(f: (v: M.ViewState) => M.ViewState): void {
    const prev = this.state.view;
    if (!prev) return;
    const next = f(prev);
    if (next === prev) return;
    this.patch({ view: next });
    if (!this.reading) return;
    if (pageKey(prev) !== pageKey(next)) this.readPage();
    if (prev.filter !== next.filter) this.readCount();
  }

  // A filter applied (typed, or sent by another view) reads the page and the count again even
  // when its text is the one applied already.
  applyFilter(filter: string): void {
    const prev = this.state.view;
    if (!prev) return;
    this.patch({ view: M.applyFilter(prev, filter) });
    if (!this.reading) return;
    this.readPage();
    this.readCount();
  }

  // Drops the marks and reads everything again, the catalogue's part from the database.
  refresh(): void {
    this.update(M.dropMarks);
    this.source.catalogue.invalidate();
    if (this.reading) this.readAll();
  }

  // ---- reads ----

  // Every read: once the connection stands and the view is known, and again after a reconnect.
  readAll(): void {
    if (!this.state.view) return;
    this.reading = true;
    this.readPage();
    this.readCount();
    this.readMeta();
  }

  // Answers still on their way are dropped (the view closed, or its connection changed).
  stop(): void {
    this.reading = false;
    this.serial = { page: this.serial.page + 1, count: this.serial.count + 1, meta: this.serial.meta + 1 };
  }

  private readPage(): void {
    const view = this.state.view!;
    const serial = ++this.serial.page;
    const { dialect, catalogue } = this.source;
    this.patch({ page: { status: 'loading' } });
    // The page is read in the primary key's order, once the columns say which it is (they are
    // cached, so only a view's first read waits for them); columns that cannot be read leave
    // the page in the server's order rather than unread.
    catalogue.columns(this.entry).then(M.keysOf, () => [])
      .then((keys) => dialect.query(M.pageSql(dialect, this.entry, view, keys)))
      .then(
        (result) => {
          if (serial !== this.serial.page) return;
          this.patch({ page: { status: 'ok', result, at: this.now() } });
          this.update((s) => M.keepSound(s, null, result.rows.length, result.columns.length));
        },
        (e) => { if (serial === this.serial.page) this.patch({ page: { status: 'failed', error: errorText(e), at: this.now() } }); },
      );
  }

  private readCount(): void {
    const view = this.state.view!;
    const serial = ++this.serial.count;
    this.source.dialect.count(this.entry, view.filter).then(
      (count) => { if (serial === this.serial.count) this.patch({ count, errors: { ...this.state.errors, count: undefined } }); },
      (e) => { if (serial === this.serial.count) this.patch({ count: null, errors: { ...this.state.errors, count: errorText(e) } }); },
    );
  }

  private readMeta(): void {
    const serial = ++this.serial.meta;
    const { catalogue } = this.source;
    catalogue.columns(this.entry).then(
      (columns) => {
        if (serial !== this.serial.meta) return;
        this.patch({ columns, errors: { ...this.state.errors, columns: undefined } });
        this.update((s) => M.keepSound(s, columns, null, null));
      },
      (e) => { if (serial === this.serial.meta) this.patch({ errors: { ...this.state.errors, columns: errorText(e) } }); },
    );
    Promise.all([catalogue.foreignKeys(this.entry), catalogue.foreignKeysInto(this.entry)]).then(
      ([fks, fksInto]) => { if (serial === this.serial.meta) this.patch({ fks, fksInto, errors: { ...this.state.errors, fk: undefined } }); },
      (e) => { if (serial === this.serial.meta) this.patch({ errors: { ...this.state.errors, fk: errorText(e) } }); },
    );
  }

  // ---- committing the marks ----

  // Sends the marks' statements as one transaction. Once it succeeded the page shows the rows as
  // committed, the marks go and every read runs again; a failure rejects and keeps the marks.
  async commit(sqls: string[]): Promise<void> {
    const { view, page } = this.state;
    if (!view || page.status !== 'ok') return;
    const result = page.result;
    this.patch({ committing: true });
    try {
      await this.source.dialect.transaction(sqls);
      const rows = M.committedRows(result.rows, result.columns.length, view.deletions, view.changes);
      this.patch({ page: { status: 'ok', result: { ...result, rows }, at: this.now() } });
      this.update(M.dropMarks);
      if (this.reading) this.readAll();
    } finally {
      this.patch({ committing: false });
    }
  }
}

// The view's state; the component redraws on each change.
export const useTableView = (store: TableViewStore): TableViewState => useSyncExternalStore(store.subscribe, store.getState);
