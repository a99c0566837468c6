// Names and keys as the pages show them: characters that draw nothing or turn the text around
// (right-to-left overrides and isolates, zero-width spaces and joiners, other format and
// control characters) are written out as their code, as code editors do. A Redis key
// "invoice\u202Efdp.exe" otherwise shows as "invoiceexe.pdf". Only what is shown changes: the
// name a page sends back to the native side stays the one it was given.
const hidden = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}]/gu;

const code = (ch: string): string => {
  const point = ch.codePointAt(0) ?? 0;
  const hex = point.toString(16).toUpperCase();
  return point > 0xffff ? `\\u{${hex}}` : `\\u${hex.padStart(4, '0')}`;
};

// `text` with each hidden character written as \uXXXX (\u{XXXXX} above the first plane).
export const visibleText = (text: string): string => text.replace(hidden, code);
