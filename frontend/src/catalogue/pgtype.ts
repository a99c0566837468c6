// PostgreSQL's information_schema names a column's type by its internal name (udt_name): "int8",
// "_text" for text[], "varchar" and "numeric" without their length or precision. The catalogue
// shows the type as the user declared it, from udt_name and the length and precision cells read
// beside it. Every name given here is one PostgreSQL accepts, so the designer can send it back.

// Internal names whose declared spelling differs.
const declared: Record<string, string> = {
  int2: 'smallint', int4: 'integer', int8: 'bigint', float4: 'real', float8: 'double precision', bool: 'boolean', bpchar: 'char',
};
// Types whose length is character_maximum_length.
const sized = new Set(['varchar', 'bpchar', 'bit', 'varbit']);

type Cell = number | bigint | string | null | undefined;
const num = (c: Cell): number | null => (c === null || c === undefined || c === '' ? null : Number(c));

// The declared type of a column from its udt_name, character_maximum_length, numeric_precision and
// numeric_scale. An array's element length is not in information_schema: it shows as "varchar[]".
export function pgTypeName(udt: string, length: Cell, precision: Cell, scale: Cell): string {
  const array = udt.startsWith('_');
  const base = array ? udt.slice(1) : udt;
  let name = declared[base] ?? base;
  if (!array) {
    const n = num(length);
    const p = num(precision);
    if (sized.has(base) && n !== null) name += `(${n})`;
    else if (base === 'numeric' && p !== null) name += `(${p},${num(scale) ?? 0})`;
  }
  return array ? `${name}[]` : name;
}
