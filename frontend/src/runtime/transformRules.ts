// The column transform rules as the settings page edits them: every change shows at once, the
// list is stored a second after the last change (then every window is told to read it again),
// and half a second after the last change the first rule whose expression the regular-expression
// engine refuses is reported. Rules are kept for the whole application, under the empty
// connection id.
import { emit } from './ipc';
import { setStorage, storageKeys, type TransformRule } from './storage';

export const storeDelay = 1000; // ms after the last change before the list is stored
export const checkDelay = 500; // ms after the last change before the list is checked

export const newRule = (): TransformRule => ({ table: '', column: '', type: 'MS_TO_UTC' });

// "#{number} [table]: {error}" or "#{number} [column]: {error}" for the first rule, in order,
// whose table or column expression is not a valid regular expression; null when all are.
export function checkRules(rules: readonly TransformRule[]): string | null {
  for (const [i, rule] of rules.entries()) {
    for (const part of ['table', 'column'] as const) {
      try {
        new RegExp(rule[part]);
      } catch (e) {
        return `#${i + 1} [${part}]: ${e instanceof Error ? e.message : String(e)}`;
      }
    }
  }
  return null;
}

export async function storeRules(rules: readonly TransformRule[]): Promise<void> {
  await setStorage('', storageKeys.columnTransform.key, rules);
  await emit('refresh-transform-rules');
}

// Runs `work` once `delay` ms have passed without another `schedule`; `flush` runs a pending one
// at once (a page that closes keeps the last change).
export function debounced<T>(delay: number, work: (value: T) => void) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let pending: { value: T } | null = null;
  const run = () => {
    timer = null;
    const p = pending;
    pending = null;
    if (p) work(p.value);
  };
  return {
    schedule(value: T) {
      pending = { value };
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(run, delay);
    },
    flush() {
      if (timer !== null) clearTimeout(timer);
      run();
    },
    cancel() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      pending = null;
    },
  };
}
