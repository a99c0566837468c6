// The frame of a window whose tools are not drawn yet: it names the window and what the native
// side handed it, on the same design as every other page.
import { useEffect, useState } from 'react';
import { listen } from '../runtime/ipc';
import '../styles/ui.css';

export function PlaceholderPage({ kind }: { kind: string }) {
  const [tab, setTab] = useState(window.__DEFAULT_TAB ?? null);
  useEffect(() => listen('switch-settings-tab', (t) => setTab(String(t))), []);
  let connection: { name?: string; config?: { type?: string } } | null = null;
  try { connection = window.__CONNECTION ? JSON.parse(window.__CONNECTION) : null; } catch { /* not handed over */ }
  return (
    <main style={{ padding: 'var(--space-5)', display: 'flex', flexDirection: 'column', gap: 'var(--space-2)' }}>
      <h1 style={{ margin: 0, fontSize: 'var(--text-xl)' }}>{connection?.name ?? kind}</h1>
      {connection?.config?.type && <div className="hint">{connection.config.type}</div>}
      {tab && <div className="hint" data-testid="tab">{tab}</div>}
    </main>
  );
}
