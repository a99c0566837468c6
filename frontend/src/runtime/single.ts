// A single-precision cell (a FLOAT or REAL column, ClickHouse's Float32) as the page shows and
// edits it. Widened to a double as it is, the float nearest 19.9 reads 19.899999618530273,
// digits the server never wrote and the user never typed; the number with the fewest
// significant digits that is still the same single-precision value reads 19.9, as the server's
// own text does, and rounds back to the very same float when an edit sends it.

// Significant digits that always read back to the same single-precision value (FLT_DECIMAL_DIG).
const maxDigits = 9;

export function fromSingle(v: number): number {
  if (!Number.isFinite(v) || v === 0) return v;
  // Reading back is monotonic in the number of digits: more digits never land farther away.
  let lo = 1;
  let hi = maxDigits;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (Math.fround(Number(v.toPrecision(mid))) === v) hi = mid;
    else lo = mid + 1;
  }
  return Number(v.toPrecision(lo));
}
