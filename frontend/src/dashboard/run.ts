// A widget's query runs, cached under the widget and its source: two views of one widget with
// the same source share one run, and a refresh replaces the cached run for both.
import { useCallback, useEffect, useSyncExternalStore } from 'react';
import { errorText } from '../runtime/ipc';
import { sqlQuery } from '../runtime/results';
import type { SqlQueryResult } from '../runtime/rows';
import { refreshPeriod } from './model';

export const noSourceError = 'Error: No data source';

export interface RunState {
  running: boolean;
  result?: SqlQueryResult;
  error?: string;
}

type Query = (sql: string) => Promise<SqlQueryResult>;

interface Entry { state: RunState; listeners: Set<() => void>; serial: number }

const entries = new Map<string, Entry>();
const idle: RunState = { running: false };

const keyOf = (wid: string, source: string) => `${wid}\u0000${source}`;

function entry(key: string): Entry {
  let e = entries.get(key);
  if (!e) entries.set(key, (e = { state: idle, listeners: new Set(), serial: 0 }));
  return e;
}

function set(e: Entry, state: RunState) {
  e.state = state;
  for (const l of [...e.listeners]) l();
}

// Runs (or runs again) the widget's source; a run already going is shared, not doubled.
export function runWidget(wid: string, source: string, query: Query = sqlQuery): void {
  const e = entry(keyOf(wid, source));
  if (e.state.running) return;
  if (source.trim() === '') {
    set(e, { running: false, error: noSourceError });
    return;
  }
  const serial = ++e.serial;
  set(e, { ...e.state, running: true });
  query(source).then(
    (result) => { if (serial === e.serial) set(e, { running: false, result }); },
    (err) => { if (serial === e.serial) set(e, { running: false, error: errorText(err) }); },
  );
}

// Forgets the runs of a widget (deleted, or its source changed).
export function forgetWidget(wid: string): void {
  for (const k of [...entries.keys()]) if (k.startsWith(`${wid}\u0000`)) entries.delete(k);
}

// The widget's run: started when the connection is open and nothing is cached yet, repeated
// every refresh period; `refresh` runs it at once.
export function useWidgetRun(wid: string, source: string, interval: number, connected: boolean, query: Query = sqlQuery) {
  const key = keyOf(wid, source);
  const subscribe = useCallback((l: () => void) => {
    const e = entry(key);
    e.listeners.add(l);
    return () => { e.listeners.delete(l); };
  }, [key]);
  const state = useSyncExternalStore(subscribe, () => entry(key).state);
  useEffect(() => {
    if (!connected) return;
    const e = entry(key);
    if (!e.state.running && !e.state.result && e.state.error === undefined) runWidget(wid, source, query);
    const period = refreshPeriod(interval);
    if (period === null) return;
    const timer = setInterval(() => runWidget(wid, source, query), period);
    return () => clearInterval(timer);
  }, [key, wid, source, interval, connected, query]);
  const refresh = useCallback(() => runWidget(wid, source, query), [wid, source, query]);
  return { state, refresh };
}
