// The background worker that turns the byte answers of sql_select and sql_query into values,
// so a large result does not hold up the page while it is read.
import { decodeBinary } from './binary';

self.onmessage = (e: MessageEvent<{ id: number; bytes: ArrayBuffer }>) => {
  const { id, bytes } = e.data;
  try {
    self.postMessage({ id, value: decodeBinary(bytes) });
  } catch (err) {
    self.postMessage({ id, error: err instanceof Error ? err.message : String(err) });
  }
};
