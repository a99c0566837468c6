// The background worker that reads the byte answers of sql_select and sql_query, so a large
// result does not hold up the page while it is read. Rows come back as column blocks: their
// buffers and the answer's own bytes move to the page without being copied.
import { readAnswer, transferables } from './blocks';

self.onmessage = (e: MessageEvent<{ id: number; bytes: ArrayBuffer }>) => {
  const { id, bytes } = e.data;
  try {
    const answer = readAnswer(bytes);
    self.postMessage({ id, answer }, { transfer: transferables(answer) });
  } catch (err) {
    self.postMessage({ id, error: err instanceof Error ? err.message : String(err) });
  }
};
