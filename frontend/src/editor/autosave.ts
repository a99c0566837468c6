// Stores a query's text 2 seconds after the last edit, one store for a burst of edits, and at
// once when the tab closes. A store that fails keeps the text pending and is reported, so the
// user sees that the edits are not saved and they are stored by the next attempt (the next
// edit, "Retry", or closing the tab).
export const autosaveDelay = 2000; // ms after the last edit

export interface AutosaveState { failed: string | null }

export class Autosave {
  private pending: string | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private chain: Promise<void> = Promise.resolve();

  constructor(
    private readonly store: (text: string) => Promise<void>,
    private readonly report: (state: AutosaveState) => void,
    private readonly delay = autosaveDelay,
  ) {}

  edit(text: string): void {
    this.pending = text;
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => { this.timer = null; void this.flush(); }, this.delay);
  }

  get dirty(): boolean {
    return this.pending !== null;
  }

  // Stores the pending text now; stores run one after another, so the last text wins.
  flush(): Promise<void> {
    if (this.timer) { clearTimeout(this.timer); this.timer = null; }
    this.chain = this.chain.then(async () => {
      const text = this.pending;
      if (text === null) return;
      this.pending = null;
      try {
        await this.store(text);
        if (this.pending === null) this.report({ failed: null });
      } catch (e) {
        // Keep the text unless a newer edit replaced it meanwhile.
        if (this.pending === null) this.pending = text;
        this.report({ failed: e instanceof Error ? e.message : String(e) });
      }
    });
    return this.chain;
  }
}
