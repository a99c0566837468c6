// What a widget on the canvas asks of its dashboard: the connection it runs on and the widget
// commands, which the dashboard carries out and reflects in its copy of the list.
import { createContext, useContext } from 'react';
import type { CompletionItem } from '../editor/SqlEditor';
import type { Widget } from './model';

export interface DashboardActions {
  kind: string; // the connection's kind
  connected: boolean;
  completion: readonly CompletionItem[];
  rename(w: Widget): void;
  edit(w: Widget): void;
  duplicate(w: Widget): void;
  remove(w: Widget): void;
  resized(wid: string, box: { x: number; y: number; width: number; height: number }): void;
}

export const DashboardContext = createContext<DashboardActions | null>(null);

export function useDashboard(): DashboardActions {
  const d = useContext(DashboardContext);
  if (!d) throw new Error('a widget outside its dashboard');
  return d;
}
