// The text of a large Redis collection (a list, set, sorted set, hash or stream) as the detail's
// Text view shows it, built a part at a time as the parts are read: the lines of its JSON with
// two-space indentation, the same text a whole value shows, so that the page holds and draws
// only what was read and no one text of the whole value is ever made.
import { shownJson } from './records';

type Element = string | { key: string; [member: string]: unknown } | { id: string; [member: string]: unknown };

export class ValueLines {
  readonly lines: string[];
  private readonly seen: Set<string> | null; // names of a set or hash: a scan may give one twice
  elements = 0;
  done = false;

  constructor(type: string) {
    this.lines = ['{', `  "type": ${JSON.stringify(type)},`, '  "value": ['];
    this.seen = type === 'set' || type === 'hash' ? new Set() : null;
  }

  // The elements of one part; `last` when no part follows. `escaped`: the part's texts are in
  // the console's escaped form, shown as a whole escaped value shows them.
  append(items: readonly Element[], escaped: boolean, last: boolean): void {
    if (this.done) return;
    for (const item of items) {
      if (this.seen) {
        const name = typeof item === 'string' ? item : (item as { key: string }).key;
        if (this.seen.has(name)) continue;
        this.seen.add(name);
      }
      if (this.elements > 0) this.lines[this.lines.length - 1] += ',';
      for (const line of shownJson(JSON.stringify(item, null, 2), escaped).split('\n')) this.lines.push(`    ${line}`);
      this.elements++;
    }
    if (!last) return;
    this.done = true;
    this.seen?.clear();
    if (this.elements === 0) this.lines[this.lines.length - 1] = '  "value": []';
    else this.lines.push('  ]');
    this.lines.push('}');
  }

  text(): string { return this.lines.join('\n'); }
}
