// The message channel between the table views of one window. A view listens for its entry; a
// message sent for an entry reaches every listener of the same schema and table except its
// sender. Registering tells the others with `Listen`, which is how a view that has just opened
// announces itself. Watchers see the messages too but never announce themselves: foreign-key
// navigation watches for the `Listen` of the view it opened.
import type { Entry } from '../dialect/quote';

export type Message = { type: 'Listen' } | { type: 'Refresh' } | { type: 'SetSearch'; filter: string };
export type Handler = (m: Message) => void;

interface Member { entry: Entry; handler: Handler; announces: boolean }

const same = (a: Entry, b: Entry) => a.schema === b.schema && a.table === b.table;

export class Channel {
  private members = new Set<Member>();

  // Registers a view for its entry and announces it; the answer sends as that view and closes it.
  listen(entry: Entry, handler: Handler): { send: (m: Message) => void; close: () => void } {
    const me: Member = { entry, handler, announces: true };
    this.members.add(me);
    this.deliver(entry, { type: 'Listen' }, me);
    return { send: (m) => this.deliver(entry, m, me), close: () => { this.members.delete(me); } };
  }

  // Sees the messages of an entry without announcing itself; the answer stops watching.
  watch(entry: Entry, handler: Handler): () => void {
    const me: Member = { entry, handler, announces: false };
    this.members.add(me);
    return () => { this.members.delete(me); };
  }

  // Sends from outside any view (the schema tree).
  send(entry: Entry, m: Message): void { this.deliver(entry, m, null); }

  // Whether a view of the entry is listening.
  has(entry: Entry): boolean {
    for (const m of this.members) if (m.announces && same(m.entry, entry)) return true;
    return false;
  }

  private deliver(entry: Entry, m: Message, sender: Member | null): void {
    for (const member of [...this.members]) {
      if (member !== sender && same(member.entry, entry)) member.handler(m);
    }
  }
}

// One channel per window store (the store is the window's).
const channels = new WeakMap<object, Channel>();
export function channelOf(store: object): Channel {
  let c = channels.get(store);
  if (!c) channels.set(store, (c = new Channel()));
  return c;
}
