// Names and keys shown with their hidden characters written out.
import { describe, expect, test } from 'vitest';
import { visibleText } from '../../src/ui/visibleText';

describe('visibleText', () => {
  test.each([
    ['invoice\u202Efdp.exe', 'invoice\\u202Efdp.exe'], // right-to-left override
    ['a\u2066b\u2069', 'a\\u2066b\\u2069'], // isolates
    ['pay\u200Bments', 'pay\\u200Bments'], // zero-width space
    ['x\u200D\u200C\uFEFFy', 'x\\u200D\\u200C\\uFEFFy'], // joiners and the byte-order mark
    ['line\nnext\t', 'line\\u000Anext\\u0009'], // controls
    ['tag\u{E0041}', 'tag\\u{E0041}'], // above the first plane
    ['plain name', 'plain name'],
    ['名前 émoji 😀', '名前 émoji 😀'],
    ['', ''],
  ])('%j shows as %j', (name, shown) => {
    expect(visibleText(name)).toBe(shown);
  });
});
