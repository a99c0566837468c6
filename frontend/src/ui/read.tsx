// A read with its loading and failure states: `useRead` reads once `when` is not null (a window's
// connection standing, say) and whenever `key` changes, and `ReadNote` shows the loading mark or
// the failure with a button that reads again.
import { LoaderCircle } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { errorText } from '../runtime/ipc';

export type ReadState<T> = { status: 'loading' } | { status: 'failed'; error: string } | { status: 'ready'; value: T };

// Reads `read()` once `when` is not null and whenever `when` or `key` changes; `again` reads
// once more, and `update` changes the value read.
export function useRead<T>(read: (() => Promise<T>) | null, key: string, when: unknown): [ReadState<T>, () => void, (f: (v: T) => T) => void] {
  const [state, setState] = useState<ReadState<T>>({ status: 'loading' });
  const [serial, setSerial] = useState(0);
  useEffect(() => {
    if (when === null || read === null) return;
    let live = true;
    setState((s) => (s.status === 'ready' ? s : { status: 'loading' }));
    read().then((value) => { if (live) setState({ status: 'ready', value }); }, (e) => { if (live) setState({ status: 'failed', error: errorText(e) }); });
    return () => { live = false; };
    // `read` is rebuilt on every draw; what it reads is named by `key`.
  }, [when, key, serial]);
  const again = useCallback(() => setSerial((n) => n + 1), []);
  const update = useCallback((f: (v: T) => T) => setState((s) => (s.status === 'ready' ? { status: 'ready', value: f(s.value) } : s)), []);
  return [state, again, update];
}

// `retry` is the text of the button that reads again.
export function ReadNote<T>({ state, onRetry, retry }: { state: ReadState<T>; onRetry: () => void; retry: string }) {
  if (state.status === 'loading') return <div className="mg-note"><LoaderCircle size={20} className="spin" /></div>;
  if (state.status === 'failed') {
    return (
      <div className="mg-note mg-failed" role="alert">
        <pre>{state.error}</pre>
        <button className="btn" onClick={onRetry}>{retry}</button>
      </div>
    );
  }
  return null;
}
