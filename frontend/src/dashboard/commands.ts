// The widget commands of the local store, as the dashboard calls them.
import { invoke } from '../runtime/ipc';
import type { Widget, WidgetConfig } from './model';

export const widgetList = (cid: string) => invoke<Widget[]>('widget_list', { cid });
export const createWidget = (cid: string, w: { x: number; y: number; width: number; height: number }, config: WidgetConfig) =>
  invoke<string>('create_widget', { cid, x: w.x, y: w.y, width: w.width, height: w.height, config });
export const updateWidgetPosition = (wid: string, x: number, y: number) => invoke('update_widget_position', { wid, x, y });
export const updateWidgetSize = (wid: string, width: number, height: number) => invoke('update_widget_size', { wid, width, height });
export const updateWidgetConfig = (wid: string, config: WidgetConfig) => invoke('update_widget_config', { wid, config });
export const deleteWidget = (wid: string) => invoke('delete_widget', { wid });
