// The placeholder page of every window kind: it names the window, shows what the native side
// handed it, and makes its window visible.
import { invoke, listen, showWindow } from './runtime';

export function mountPage(kind: string) {
  const root = document.getElementById('app')!;
  const title = document.createElement('h1');
  title.textContent = `Tessalune — ${kind}`;
  root.append(title);
  const info = document.createElement('pre');
  info.id = 'info';
  root.append(info);
  const lines: string[] = [];
  if (window.__CONNECTION !== undefined) lines.push(`connection: ${window.__CONNECTION}`);
  if (window.__DEFAULT_TAB !== undefined) lines.push(`tab: ${window.__DEFAULT_TAB}`);
  info.textContent = lines.join('\n');
  listen('switch-settings-tab', (tab) => { info.textContent += `\ntab: ${String(tab)}`; });
  invoke<string>('hostname').then((h) => { info.textContent += `\nhost: ${h}`; }).catch(() => {});
  void showWindow();
}
