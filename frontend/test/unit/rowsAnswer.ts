// A select's answer in the result encoding, as the program sends it: a list of rows, each a list
// of texts (lists and texts of fewer than 256 bytes, so one-byte and two-byte counts suffice).
export function rowsAnswer(rows: string[][]): Uint8Array<ArrayBuffer> {
  const out: number[] = [];
  const count = (n: number) => { out.push(20, n & 0xff, n >> 8); };
  count(rows.length);
  for (const row of rows) {
    count(row.length);
    for (const cell of row) {
      const bytes = [...new TextEncoder().encode(cell)];
      out.push(13, bytes.length, ...bytes);
    }
  }
  return new Uint8Array(out);
}
