// Tells a window's tools that the schema changed (a table created or altered in the designer, a
// query tab's run that changed tables), so that the schema tree reads its list again by itself.
// The catalogue's cache is forgotten first, so every reader after the signal asks the server.
import type { Catalogue } from '../catalogue/catalogue';
import { Store } from '../ui/store';

// Its state is the number of changes told so far.
export class SchemaSignal extends Store<number> {
  constructor(private readonly catalogue: Catalogue) {
    super(0);
  }

  changed(): void {
    this.catalogue.invalidate();
    this.replace(this.state + 1);
  }
}

// One signal per window store.
const signals = new WeakMap<object, SchemaSignal>();
export function schemaSignalOf(store: { catalogue: Catalogue }): SchemaSignal {
  let s = signals.get(store);
  if (!s) signals.set(store, (s = new SchemaSignal(store.catalogue)));
  return s;
}
