// The window-wide shortcuts of a database window, read from a key event into an action.

export type Action =
  | { type: 'closeTab' } | { type: 'closeAll' } | { type: 'connections' } | { type: 'quickSearch' }
  | { type: 'chatPanel' } | { type: 'previous' } | { type: 'next' } | { type: 'position'; n: number };

export interface KeyLike { key: string; code?: string; ctrlKey: boolean; metaKey?: boolean; shiftKey: boolean; altKey: boolean }

export function shortcutOf(e: KeyLike): Action | null {
  const ctrl = e.ctrlKey || !!e.metaKey;
  if (!ctrl || e.altKey) return null;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (e.shiftKey) {
    if (key === 'w') return { type: 'closeAll' };
    if (key === 'i') return { type: 'chatPanel' };
    return null;
  }
  if (key === 'w') return { type: 'closeTab' };
  if (key === 'n') return { type: 'connections' };
  if (key === 'p') return { type: 'quickSearch' };
  if (key === '[' || e.code === 'BracketLeft') return { type: 'previous' };
  if (key === ']' || e.code === 'BracketRight') return { type: 'next' };
  if (/^[1-9]$/.test(key)) return { type: 'position', n: Number(key) };
  return null;
}
