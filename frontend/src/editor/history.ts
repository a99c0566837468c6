// Pages of a query's run history for the popover: page 1, 2, ... of 30 runs each, until a page
// brings fewer than 30. One request runs at a time; a failed request can be made again.
import type { HistoryItem } from './commands';

export const historyPageSize = 30;

export interface HistoryState { items: HistoryItem[]; done: boolean; loading: boolean; error: string | null }

export class HistoryPager {
  private page = 0;
  state: HistoryState = { items: [], done: false, loading: false, error: null };

  constructor(
    private readonly fetch: (page: number, limit: number) => Promise<HistoryItem[]>,
    private readonly changed: (s: HistoryState) => void,
  ) {}

  private set(next: Partial<HistoryState>): void {
    this.state = { ...this.state, ...next };
    this.changed(this.state);
  }

  // Asks for the next page unless one is on its way or the last page came.
  async next(): Promise<void> {
    if (this.state.loading || this.state.done) return;
    const page = this.page + 1;
    this.set({ loading: true, error: null });
    try {
      const items = await this.fetch(page, historyPageSize);
      this.page = page;
      this.set({ items: [...this.state.items, ...items], done: items.length < historyPageSize, loading: false });
    } catch (e) {
      this.set({ loading: false, error: e instanceof Error ? e.message : String(e) });
    }
  }
}

// Within this distance of the list's end, the next page is asked.
export const historyPrefetch = 360;
