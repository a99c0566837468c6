// A page's state as plain data behind `getState` and `subscribe`, the form React's
// useSyncExternalStore reads. A store extends it and changes its state through its own methods
// alone; each change that puts a new state in place tells every listener once.
type Listener = () => void;

export class Store<S> {
  private readonly listeners = new Set<Listener>();

  constructor(protected state: S) {}

  readonly getState = (): S => this.state;

  readonly subscribe = (l: Listener): (() => void) => {
    this.listeners.add(l);
    return () => { this.listeners.delete(l); };
  };

  // Puts the next state in place and tells the listeners; the same state tells no one.
  protected replace(next: S): void {
    if (next === this.state) return;
    this.state = next;
    this.tell();
  }

  // Puts the changed parts in place and tells the listeners.
  protected patch(next: Partial<S>): void {
    this.replace({ ...this.state, ...next });
  }

  // Tells the listeners of the state as it stands (a store that holds back its telling calls this
  // when it is time). A listener that unsubscribes while being told leaves the others told.
  protected tell(): void {
    for (const l of [...this.listeners]) l();
  }
}
