// Per-connection settings kept in the local store: one JSON document per connection id and
// key. Reading never fails (every problem reads as a missing setting, and the caller uses its
// default); a value equal to its default is removed rather than stored.
import { invoke } from './ipc';

// The expected form of a setting: answers the value when it has that form, else undefined.
export type Form<T> = (value: unknown) => T | undefined;

export const transformTypes = ['MS_TO_UTC', 'MS_TO_LOCAL', 'S_TO_UTC', 'S_TO_LOCAL'] as const;
export type TransformType = (typeof transformTypes)[number];
export interface TransformRule { table: string; column: string; type: TransformType }

// The smallest answer memory limit a user may set: below it even a catalogue read may not fit.
export const minAnswerMemoryLimitMib = 16;
// The longest server silence limit a user may set, in minutes: a week.
export const maxServerSilenceMinutes = 7 * 24 * 60;

export const forms = {
  boolean: ((v) => (typeof v === 'boolean' ? v : undefined)) as Form<boolean>,
  positive: ((v) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : undefined)) as Form<number>,
  text: ((v) => (typeof v === 'string' ? v : undefined)) as Form<string>,
  booleanMap: ((v) => {
    if (typeof v !== 'object' || v === null || Array.isArray(v)) return undefined;
    return Object.values(v).every((b) => typeof b === 'boolean') ? (v as Record<string, boolean>) : undefined;
  }) as Form<Record<string, boolean>>,
  transformRules: ((v) => {
    if (!Array.isArray(v)) return undefined;
    const ok = v.every((r) => typeof r === 'object' && r !== null && typeof r.table === 'string'
      && typeof r.column === 'string' && (transformTypes as readonly string[]).includes(r.type));
    return ok ? (v.map((r) => ({ table: r.table, column: r.column, type: r.type })) as TransformRule[]) : undefined;
  }) as Form<TransformRule[]>,
  memoryLimit: ((v) => (typeof v === 'number' && Number.isInteger(v) && v >= minAnswerMemoryLimitMib ? v : undefined)) as Form<number>,
  silenceLimit: ((v) => (typeof v === 'number' && Number.isInteger(v) && v >= 1 && v <= maxServerSilenceMinutes ? v : undefined)) as Form<number>,
};

// The keys in use, with the form each holds.
export const storageKeys = {
  chatPanel: { key: 'chatPanel', form: forms.boolean },
  limit: (schema: string, table: string) => ({ key: `limit:${schema}.${table}`, form: forms.positive }),
  backupPath: { key: 'backup-path', form: forms.text },
  backupCommand: { key: 'backup:command', form: forms.text },
  toolAutoApprove: { key: 'toolAutoApprove', form: forms.booleanMap },
  columnTransform: { key: 'column-transform', form: forms.transformRules },
  answerMemoryLimit: { key: 'answer-memory-limit-mib', form: forms.memoryLimit },
  serverSilenceLimit: { key: 'server-silence-limit-minutes', form: forms.silenceLimit },
};

// A stored value that cannot be read, or is not of its form, counts as not stored: the caller's
// default applies.
export async function getStorage<T>(cid: string, key: string, form: Form<T>): Promise<T | undefined> {
  try {
    const text = await invoke<string>('get_storage', { cid, key });
    if (typeof text !== 'string') return undefined;
    return form(JSON.parse(text));
  } catch {
    return undefined;
  }
}

function deepEqual(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

// Stores `value`, or removes the setting when a default is given and the value equals it.
// A failed store or removal rejects with the command's failure for the caller to show.
export async function setStorage(cid: string, key: string, value: unknown, defaultValue?: unknown): Promise<void> {
  if (defaultValue !== undefined && deepEqual(value, defaultValue)) {
    await invoke('delete_storage', { cid, key });
    return;
  }
  await invoke('set_storage', { cid, key, value: JSON.stringify(value) });
}
