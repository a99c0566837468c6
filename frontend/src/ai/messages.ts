// The stored messages of a chat: which of them the panel can show, and how the ones it cannot
// show are kept. A message that does not validate (written by an older version, or damaged)
// is hidden but stays in the stored list: the next save writes it back where it stood, so
// opening a chat never loses what it held.
import { safeValidateUIMessages, type UIMessage } from 'ai';

export interface Hidden { after: string | null; message: unknown }
export interface SplitMessages { shown: UIMessage[]; hidden: Hidden[] }

export async function splitMessages(stored: readonly unknown[]): Promise<SplitMessages> {
  const shown: UIMessage[] = [];
  const hidden: Hidden[] = [];
  for (const m of stored) {
    const checked = await safeValidateUIMessages({ messages: [m] });
    if (checked.success) shown.push(checked.data[0]);
    else hidden.push({ after: shown.at(-1)?.id ?? null, message: m });
  }
  return { shown, hidden };
}

// The list to store: the shown messages with each hidden one after the message it followed
// (at the start when that message is gone).
export function joinMessages(shown: readonly UIMessage[], hidden: readonly Hidden[]): unknown[] {
  const ids = new Set(shown.map((m) => m.id));
  const out: unknown[] = hidden.filter((h) => h.after === null || !ids.has(h.after)).map((h) => h.message);
  for (const m of shown) {
    out.push(m);
    for (const h of hidden) if (h.after === m.id) out.push(h.message);
  }
  return out;
}

const waitingStates = new Set(['input-streaming', 'input-available', 'approval-requested', 'approval-responded']);

const isToolPart = (p: UIMessage['parts'][number]): boolean => p.type.startsWith('tool-') || p.type === 'dynamic-tool';

// Before a new message: the last assistant message drops its tool calls still waiting; one left
// without parts goes.
export function dropWaitingTools(messages: readonly UIMessage[]): UIMessage[] {
  const last = messages.at(-1);
  if (!last || last.role !== 'assistant') return [...messages];
  const parts = last.parts.filter((p) => !(isToolPart(p) && waitingStates.has((p as { state?: string }).state ?? '')));
  if (parts.length === last.parts.length) return [...messages];
  const rest = messages.slice(0, -1);
  return parts.some((p) => p.type !== 'step-start') ? [...rest, { ...last, parts }] : rest;
}

export const messageText = (m: UIMessage): string =>
  m.parts.filter((p) => p.type === 'text').map((p) => (p as { text: string }).text).join('\n');
