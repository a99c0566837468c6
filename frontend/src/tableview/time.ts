// The footer's times: how long the page read took and how old its answer is.

export function duration(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)}ms`;
  return `${Number((ms / 1000).toFixed(2))}s`;
}

const units: [Intl.RelativeTimeFormatUnit, number][] = [['day', 86_400_000], ['hour', 3_600_000], ['minute', 60_000], ['second', 1000]];

// "just now" below 3 seconds, then whole seconds, minutes, hours or days ago, in the language's form.
export function age(ms: number, language: string, justNow: string): string {
  if (ms < 3000) return justNow;
  const rtf = new Intl.RelativeTimeFormat(language, { numeric: 'always' });
  for (const [unit, size] of units) if (ms >= size) return rtf.format(-Math.floor(ms / size), unit);
  return justNow;
}
