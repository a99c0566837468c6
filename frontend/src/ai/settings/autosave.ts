// Edits of the AI tabs are stored 600 ms after the last one, one pending record per id; moving
// to another record stores the pending edit first, and deleting a record drops its pending
// edit. 600 ms after the last change of any kind the other windows are told.
export const saveDelay = 600;

export class PendingSaves<T> {
  private pending = new Map<number, { value: T; timer: ReturnType<typeof setTimeout> }>();
  private announceTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly store: (id: number, value: T) => Promise<void>,
    private readonly failed: (e: unknown) => void,
    private readonly announce: () => void,
  ) {}

  edit(id: number, value: T): void {
    const old = this.pending.get(id);
    if (old) clearTimeout(old.timer);
    this.pending.set(id, { value, timer: setTimeout(() => void this.flush(id), saveDelay) });
    this.changed();
  }

  async flush(id: number): Promise<void> {
    const p = this.pending.get(id);
    if (!p) return;
    clearTimeout(p.timer);
    this.pending.delete(id);
    try { await this.store(id, p.value); } catch (e) { this.failed(e); }
  }

  drop(id: number): void {
    const p = this.pending.get(id);
    if (p) clearTimeout(p.timer);
    this.pending.delete(id);
  }

  // A change that is not an edit (create, delete) still counts for the announcement.
  changed(): void {
    if (this.announceTimer !== null) clearTimeout(this.announceTimer);
    this.announceTimer = setTimeout(() => { this.announceTimer = null; this.announce(); }, saveDelay);
  }

  async flushAll(): Promise<void> {
    await Promise.all([...this.pending.keys()].map((id) => this.flush(id)));
  }
}
