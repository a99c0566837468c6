// Tells a window's tools that the schema changed (a table created or altered in the designer, a
// query tab's run that changed tables), so that the schema tree reads its list again by itself.
// The catalogue's cache is forgotten first, so every reader after the signal asks the server.
import type { Catalogue } from '../catalogue/catalogue';

type Listener = () => void;

export class SchemaSignal {
  private listeners = new Set<Listener>();

  constructor(private readonly catalogue: Catalogue) {}

  changed(): void {
    this.catalogue.invalidate();
    for (const l of [...this.listeners]) l();
  }

  subscribe(l: Listener): () => void {
    this.listeners.add(l);
    return () => { this.listeners.delete(l); };
  }
}

// One signal per window store.
const signals = new WeakMap<object, SchemaSignal>();
export function schemaSignalOf(store: { catalogue: Catalogue }): SchemaSignal {
  let s = signals.get(store);
  if (!s) signals.set(store, (s = new SchemaSignal(store.catalogue)));
  return s;
}
