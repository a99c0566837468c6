// The diagram's background worker: lays a schema's tables out while the page goes on drawing, so
// a large schema does not hold the whole window up for the layout's second or so.
import { place, type LayoutBox, type LayoutLink } from './model';

self.onmessage = (e: MessageEvent<{ id: number; boxes: LayoutBox[]; links: LayoutLink[] }>) => {
  const { id, boxes, links } = e.data;
  self.postMessage({ id, at: place(boxes, links) });
};
