// A writer of the binary result encoding, for the benchmark's inputs only: a sql_query answer of
// generated rows, byte for byte as the native encoder writes one (see runtime/binary.ts).
const enc = new TextEncoder();

export function encodeQueryResult(rowCount: number, colCount: number): ArrayBuffer {
  const parts: Uint8Array[] = [];
  let size = 0;
  let buf = new Uint8Array(1 << 20);
  let view = new DataView(buf.buffer);
  let at = 0;
  const room = (n: number) => {
    if (at + n <= buf.length) return;
    parts.push(buf.subarray(0, at));
    size += at;
    buf = new Uint8Array(Math.max(1 << 20, n));
    view = new DataView(buf.buffer);
    at = 0;
  };
  const tag = (t: number) => { room(1); buf[at++] = t; };
  const counted = (base: number, n: number) => {
    if (n <= 0xff) { room(2); buf[at++] = base; buf[at++] = n; }
    else if (n <= 0xffff) { room(3); buf[at++] = base + 1; view.setUint16(at, n, true); at += 2; }
    else { room(5); buf[at++] = base + 2; view.setUint32(at, n, true); at += 4; }
  };
  const text = (s: string) => { const b = enc.encode(s); counted(13, b.length); room(b.length); buf.set(b, at); at += b.length; };
  const i64 = (v: number) => { tag(10); room(8); view.setBigInt64(at, BigInt(v), true); at += 8; };
  const f64 = (v: number) => { tag(12); room(8); view.setFloat64(at, v, true); at += 8; };

  counted(22, 4);
  text('columns');
  counted(19, colCount);
  for (let c = 0; c < colCount; c++) { counted(22, 2); text('name'); text(`column_${c}`); text('datatype'); text(['int8', 'text', 'float8', 'bool', 'timestamp'][c % 5]); }
  text('rows');
  counted(19, rowCount);
  for (let r = 0; r < rowCount; r++) {
    counted(19, colCount);
    for (let c = 0; c < colCount; c++) {
      switch (c % 5) {
        case 0: i64(r * colCount + c); break;
        case 1: text(`row ${r} text ${c}`); break;
        case 2: f64(r / 7); break;
        case 3: if (r % 11 === 0) tag(0); else tag(r % 2 === 0 ? 1 : 2); break;
        default: text('2024-05-01 12:34:56'); break;
      }
    }
  }
  text('rows_affected'); tag(0);
  text('duration'); tag(8); room(4); view.setUint32(at, 12, true); at += 4;
  parts.push(buf.subarray(0, at));
  size += at;
  const out = new Uint8Array(size);
  let o = 0;
  for (const p of parts) { out.set(p, o); o += p.length; }
  return out.buffer;
}
