// The background worker that reads the byte answers of sql_select and sql_query that come whole,
// so a large result does not hold up the page while it is read. Rows come back as column
// blocks: their buffers and the answer's own bytes move to the page without being copied. (An
// answer that comes in pieces is read on the page's thread as they arrive: arrival.ts.)
import { readAnswer, transferables } from './blocks';
import type { DecoderIn, DecoderOut } from './results';

self.onmessage = (e: MessageEvent<DecoderIn>) => {
  const { id, bytes } = e.data;
  try {
    const answer = readAnswer(bytes);
    self.postMessage({ id, answer } satisfies DecoderOut, { transfer: transferables(answer) });
  } catch (err) {
    self.postMessage({ id, error: err instanceof Error ? err.message : String(err) } satisfies DecoderOut);
  }
};
