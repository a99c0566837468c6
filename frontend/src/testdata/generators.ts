// The test-data dialog as plain data: the value generators a column can list, their options as
// typed (texts, so a half-typed number stays on screen), their checks, and the records the native
// batch-insert commands take. Generating the values themselves is the native side's.

export const generatorTypes = [
  'Default', 'Null', 'Custom', 'RandomInteger', 'RandomFloat', 'RandomText', 'RandomBoolean', 'RandomUuid', 'RandomEmail',
  'RandomIpAddress', 'RandomDate', 'RandomTime', 'RandomDatetime', 'RandomUnixTimestamp',
] as const;
export type GeneratorType = (typeof generatorTypes)[number];

// The generator menu's groups, in their order.
export const generatorGroups: readonly (readonly GeneratorType[])[] = [
  ['Default', 'Null'],
  ['Custom'],
  ['RandomInteger', 'RandomFloat'],
  ['RandomText', 'RandomBoolean', 'RandomUuid', 'RandomEmail', 'RandomIpAddress'],
  ['RandomDate', 'RandomTime', 'RandomDatetime', 'RandomUnixTimestamp'],
];

export const generatorLabels: Record<GeneratorType, string> = {
  Default: 'Default', Null: 'Null', Custom: 'Custom value', RandomInteger: 'Random integer', RandomFloat: 'Random float',
  RandomText: 'Random text', RandomBoolean: 'Random boolean', RandomUuid: 'Random UUID', RandomEmail: 'Random Email address',
  RandomIpAddress: 'Random IP address', RandomDate: 'Random date', RandomTime: 'Random time', RandomDatetime: 'Random datetime',
  RandomUnixTimestamp: 'Random Unix timestamp',
};

export type IpContain = 'IPv4/IPv6' | 'IPv4' | 'IPv6';
export const ipChoices: readonly IpContain[] = ['IPv4/IPv6', 'IPv4', 'IPv6'];

// A generator as the dialog edits it: bounds are the texts typed.
export type Generator =
  | { type: 'Default' | 'Null' | 'RandomBoolean' | 'RandomUuid' | 'RandomEmail' | 'RandomDate' | 'RandomTime' | 'RandomDatetime' }
  | { type: 'Custom'; value: string; raw: boolean }
  | { type: 'RandomInteger' | 'RandomFloat' | 'RandomText'; min: string; max: string }
  | { type: 'RandomIpAddress'; contain: IpContain }
  | { type: 'RandomUnixTimestamp'; ms: boolean };

export function newGenerator(type: GeneratorType): Generator {
  switch (type) {
    case 'Custom': return { type, value: '', raw: false };
    case 'RandomInteger': case 'RandomText': return { type, min: '0', max: '100' };
    case 'RandomFloat': return { type, min: '0.0', max: '100.0' };
    case 'RandomIpAddress': return { type, contain: 'IPv4/IPv6' };
    case 'RandomUnixTimestamp': return { type, ms: true };
    default: return { type };
  }
}

const wholePattern = /^[+-]?\d+$/;
const numberPattern = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

// A bound as a number, or null when the text is no valid bound of the generator's kind. Whole
// bounds are kept to what a page number holds exactly (beyond it JSON would send another
// integer than the one typed); text lengths are not below 0.
function bound(type: 'RandomInteger' | 'RandomFloat' | 'RandomText', text: string): number | null {
  const s = text.trim();
  if (type === 'RandomFloat') {
    if (!numberPattern.test(s)) return null;
    const n = Number(s);
    return Number.isFinite(n) ? n : null;
  }
  if (!wholePattern.test(s)) return null;
  const n = Number(s);
  if (!Number.isSafeInteger(n)) return null;
  return type === 'RandomText' && n < 0 ? null : n;
}

export function generatorValid(g: Generator): boolean {
  if (g.type === 'RandomInteger' || g.type === 'RandomFloat' || g.type === 'RandomText') {
    return bound(g.type, g.min) !== null && bound(g.type, g.max) !== null;
  }
  return true;
}

// Digits after the point a column's type keeps: numeric(10,2) and decimal(10, 2) keep 2,
// numeric(10) none; null when the type says nothing of it (a float, a plain numeric).
export function typeScale(datatype: string): number | null {
  const m = /^\s*(?:numeric|decimal|dec|number|fixed)\s*\(\s*\d+\s*(?:,\s*(\d+)\s*)?\)/i.exec(datatype);
  if (!m) return null;
  return m[1] === undefined ? 0 : Number(m[1]);
}

// The generator as the native side takes it (an `InsertValue`): {type, options}, bounds as the
// smaller and the larger of the two; a random float for a column of a fixed scale is written
// with that many digits after the point.
export function insertValue(g: Generator, scale: number | null = null): { type: GeneratorType; options?: Record<string, unknown> } {
  switch (g.type) {
    case 'Custom': return { type: g.type, options: { value: g.value, raw: g.raw } };
    case 'RandomInteger': case 'RandomFloat': case 'RandomText': {
      const a = bound(g.type, g.min), b = bound(g.type, g.max);
      if (a === null || b === null) throw new RangeError('Invalid number');
      const [min, max] = a <= b ? [a, b] : [b, a];
      return { type: g.type, options: g.type === 'RandomFloat' && scale !== null ? { min, max, scale } : { min, max } };
    }
    case 'RandomIpAddress': return { type: g.type, options: { contain: g.contain } };
    case 'RandomUnixTimestamp': return { type: g.type, options: { ms: g.ms } };
    default: return { type: g.type };
  }
}

export const rowSuggestions: readonly number[] = [1000, 10000, 100000, 1000000];
export const defaultRows = '1000';

// What the "Rows" field keeps of a keystroke: commas are removed as typed.
export const typedRows = (text: string) => text.replaceAll(',', '');

// The row count, or null when the text is not a whole number of at least 1.
export function rowCount(text: string): number | null {
  const s = typedRows(text).trim();
  if (!/^\d+$/.test(s)) return null;
  const n = Number(s);
  return Number.isSafeInteger(n) && n >= 1 ? n : null;
}

// A column of the dialog: its name, its generators in order, and the scale its type keeps.
export interface ColumnPlan { name: string; generators: Generator[]; scale?: number | null }

// Whether "Insert", the preview and the export are offered.
export const planValid = (plan: readonly ColumnPlan[], rows: string) =>
  rowCount(rows) !== null && plan.every((c) => c.generators.every(generatorValid));

// The columns as the batch-insert commands take them (names still unquoted: the dialect quotes them).
export const insertColumns = (plan: readonly ColumnPlan[]) =>
  plan.map((c) => ({ name: c.name, values: c.generators.map((g) => insertValue(g, c.scale ?? null)) }));

// Rows per insert command of a run: a large run is sent in steps so that it shows its progress
// and can be stopped between two steps.
export const rowsPerStep = 2000;

export function steps(total: number, per = rowsPerStep): number[] {
  const out: number[] = [];
  for (let left = total; left > 0; left -= per) out.push(Math.min(per, left));
  return out;
}

// Runs an insert of `total` rows step by step; `cancelled` is asked before each step, so a
// cancel stops the run after the step under way. Answers the rows inserted; a failing step
// ends the run with its failure, `progress` having seen every step before it.
export async function insertInSteps(total: number, insert: (rows: number) => Promise<void>, cancelled: () => boolean,
  progress: (done: number) => void, per = rowsPerStep): Promise<number> {
  let done = 0;
  for (const n of steps(total, per)) {
    if (cancelled()) break;
    await insert(n);
    done += n;
    progress(done);
  }
  return done;
}
