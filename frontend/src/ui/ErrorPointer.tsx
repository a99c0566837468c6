// The statement line an error names, with a caret under the place of the fault; nothing when
// the error names no place (errorSpot.ts).
import { errorSpot, pointerText } from './errorSpot';

export function ErrorPointer({ error, statements }: { error: string | null; statements: readonly string[] }) {
  const spot = error === null ? null : errorSpot(error, statements);
  if (!spot) return null;
  return <pre className="error-pointer" data-testid="error-pointer">{pointerText(spot)}</pre>;
}
