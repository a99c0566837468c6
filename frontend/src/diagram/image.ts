// The diagram drawn as a picture for the image export: a 32-pixel margin around the tables, a
// dot grid every 20 pixels, the foreign keys as dashed stepped lines between the column rows,
// each table as a rounded box with a shadow, its header and column rows, and the application's
// web address at the bottom right. Drawn on a canvas at the chosen scale and encoded as PNG.
import { bounds, columnIndexes, headerHeight, rowHeight, type DiagramEdge, type DiagramNode } from './model';

export const margin = 32;
export const gridStep = 20;
export const scales = [1, 2, 4, 6] as const;
export type Scale = (typeof scales)[number];
export type Colour = 'light' | 'dark';
export const webAddress = 'tessalune.app';
export const maxSide = 32767;
export const maxArea = 16384 * 16384;
export const tooLarge = 'Failed to create blob from canvas, this might be because the image is too large.';

interface Palette {
  background: string; dot: string; box: string; header: string; border: string; text: string; muted: string;
  edge: string; key: string; shadow: string; badge: string; badgeText: string; link: string;
}

const palettes: Record<Colour, Palette> = {
  light: {
    background: '#f6f7f9', dot: '#cdd2da', box: '#ffffff', header: '#eef0f3', border: '#d5d9e0', text: '#1c2230', muted: '#5f6778',
    edge: '#5f6778', key: '#d19a00', shadow: 'rgba(20, 28, 45, 0.16)', badge: '#e6ebf5', badgeText: '#3f4a5e', link: '#2f6bff',
  },
  dark: {
    background: '#15171c', dot: '#343944', box: '#1c1f26', header: '#242832', border: '#353b46', text: '#e4e7ee', muted: '#a0a7b6',
    edge: '#a0a7b6', key: '#f2c94c', shadow: 'rgba(0, 0, 0, 0.5)', badge: '#2c3340', badgeText: '#c3cad8', link: '#5b8cff',
  },
};

// The size of the picture in pixels at a scale.
export function imageSize(nodes: readonly DiagramNode[], scale: number): { width: number; height: number } {
  const b = bounds(nodes);
  return { width: Math.ceil((b.width + 2 * margin) * scale), height: Math.ceil((b.height + 2 * margin) * scale) };
}

// The y of the middle of a column's row, or of the header when the column is not there.
function rowMiddle(node: DiagramNode, column: string): number {
  const at = node.table.columns.findIndex((c) => c.name === column);
  return node.y + (at < 0 ? headerHeight / 2 : headerHeight + rowHeight * at + rowHeight / 2);
}

// The stepped line of an edge: out of the side of the source that faces the target, across, and
// into the facing side of the target.
export function edgePath(source: DiagramNode, target: DiagramNode, edge: DiagramEdge): [number, number][] {
  const sy = rowMiddle(source, edge.sourceColumn);
  const ty = rowMiddle(target, edge.targetColumn);
  const rightward = target.x + target.width / 2 >= source.x + source.width / 2;
  if (source === target) {
    const x = source.x + source.width;
    return [[x, sy], [x + 24, sy], [x + 24, ty], [x, ty]];
  }
  const sx = rightward ? source.x + source.width : source.x;
  const tx = rightward ? target.x : target.x + target.width;
  const mid = (sx + tx) / 2;
  return [[sx, sy], [mid, sy], [mid, ty], [tx, ty]];
}

function roundRect(c: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number) {
  c.beginPath();
  c.moveTo(x + r, y);
  c.arcTo(x + w, y, x + w, y + h, r);
  c.arcTo(x + w, y + h, x, y + h, r);
  c.arcTo(x, y + h, x, y, r);
  c.arcTo(x, y, x + w, y, r);
  c.closePath();
}

function fitText(c: CanvasRenderingContext2D, text: string, width: number): string {
  if (c.measureText(text).width <= width) return text;
  let lo = 0, hi = text.length;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (c.measureText(`${text.slice(0, mid)}…`).width <= width) lo = mid;
    else hi = mid - 1;
  }
  return `${text.slice(0, lo)}…`;
}

// A small key: a ring and a bit.
function drawKey(c: CanvasRenderingContext2D, x: number, y: number, colour: string) {
  c.strokeStyle = colour;
  c.lineWidth = 1.6;
  c.beginPath();
  c.arc(x + 4, y, 3.2, 0, Math.PI * 2);
  c.moveTo(x + 7.2, y);
  c.lineTo(x + 13, y);
  c.moveTo(x + 11, y);
  c.lineTo(x + 11, y + 3);
  c.stroke();
}

function drawNode(c: CanvasRenderingContext2D, n: DiagramNode, p: Palette, font: string) {
  c.save();
  c.shadowColor = p.shadow;
  c.shadowBlur = 12;
  c.shadowOffsetY = 3;
  roundRect(c, n.x, n.y, n.width, n.height, 8);
  c.fillStyle = p.box;
  c.fill();
  c.restore();

  c.save();
  roundRect(c, n.x, n.y, n.width, n.height, 8);
  c.clip();
  c.fillStyle = p.header;
  c.fillRect(n.x, n.y, n.width, headerHeight);
  c.fillStyle = p.text;
  c.font = `600 13px ${font}`;
  c.textBaseline = 'middle';
  c.fillText(fitText(c, n.table.tableName, n.width - 24), n.x + 12, n.y + headerHeight / 2);

  const indexed = columnIndexes(n);
  n.table.columns.forEach((col, i) => {
    const top = n.y + headerHeight + rowHeight * i;
    const mid = top + rowHeight / 2;
    c.strokeStyle = p.border;
    c.lineWidth = 1;
    c.beginPath();
    c.moveTo(n.x, top + 0.5);
    c.lineTo(n.x + n.width, top + 0.5);
    c.stroke();
    if (col.primaryKey) drawKey(c, n.x + 10, mid, p.key);

    // The right side: the letter boxes, then the data type (at most 30 % of the width).
    c.font = `11px ${font}`;
    const type = fitText(c, col.datatype, n.width * 0.45); // as much room as the node gives a declared type
    const typeWidth = c.measureText(type).width;
    let right = n.x + n.width - 10;
    c.fillStyle = p.muted;
    c.textAlign = 'right';
    c.fillText(type, right, mid);
    right -= typeWidth + 6;
    c.textAlign = 'center';
    c.font = `600 9px ${font}`;
    for (const [letter, on] of [['N', col.notNull], ['D', col.defaultValue !== null], ['I', indexed.has(col.name)]] as const) {
      if (!on) continue;
      right -= 13;
      roundRect(c, right, mid - 6.5, 13, 13, 3);
      c.fillStyle = p.badge;
      c.fill();
      c.fillStyle = p.badgeText;
      c.fillText(letter, right + 6.5, mid + 0.5);
      right -= 3;
    }
    c.textAlign = 'left';
    c.font = `12px ${font}`;
    c.fillStyle = p.text;
    const left = n.x + 30;
    c.fillText(fitText(c, col.name, Math.max(10, right - left - 6)), left, mid);
  });
  c.restore();

  roundRect(c, n.x + 0.5, n.y + 0.5, n.width - 1, n.height - 1, 8);
  c.strokeStyle = p.border;
  c.lineWidth = 1;
  c.stroke();
}

// Draws the diagram on a new canvas; fails with `tooLarge` when the browser cannot make one
// that large.
export function drawDiagram(nodes: readonly DiagramNode[], edges: readonly DiagramEdge[], colour: Colour, scale: number,
  font = 'system-ui, sans-serif'): HTMLCanvasElement {
  const p = palettes[colour];
  const b = bounds(nodes);
  const size = imageSize(nodes, scale);
  // Beyond the browsers' canvas limits a canvas either fails to encode or takes the page's
  // memory and time for minutes before it does; such a picture fails at once.
  if (size.width > maxSide || size.height > maxSide || size.width * size.height > maxArea) throw new Error(tooLarge);
  const canvas = document.createElement('canvas');
  canvas.width = size.width;
  canvas.height = size.height;
  const c = canvas.getContext('2d');
  if (!c || canvas.width !== size.width || canvas.height !== size.height) throw new Error(tooLarge);
  c.scale(scale, scale);
  const w = b.width + 2 * margin, h = b.height + 2 * margin;
  c.fillStyle = p.background;
  c.fillRect(0, 0, w, h);
  c.fillStyle = p.dot;
  for (let x = gridStep / 2; x < w; x += gridStep) for (let y = gridStep / 2; y < h; y += gridStep) c.fillRect(x - 0.75, y - 0.75, 1.5, 1.5);
  c.translate(margin - b.x, margin - b.y);

  const byId = new Map(nodes.map((n) => [n.id, n]));
  c.strokeStyle = p.edge;
  c.lineWidth = 1.5;
  c.setLineDash([5, 4]);
  for (const e of edges) {
    const s = byId.get(e.source), t = byId.get(e.target);
    if (!s || !t) continue;
    const path = edgePath(s, t, e);
    c.beginPath();
    c.moveTo(path[0][0], path[0][1]);
    for (const [x, y] of path.slice(1)) c.lineTo(x, y);
    c.stroke();
  }
  c.setLineDash([]);
  for (const n of nodes) drawNode(c, n, p, font);

  c.setTransform(scale, 0, 0, scale, 0, 0);
  c.font = `500 12px ${font}`;
  c.fillStyle = p.link;
  c.textAlign = 'right';
  c.textBaseline = 'alphabetic';
  c.fillText(webAddress, w - 12, h - 10);
  return canvas;
}

// The canvas as PNG bytes; fails with `tooLarge` when the browser cannot encode it.
export function encodePng(canvas: HTMLCanvasElement): Promise<Blob> {
  return new Promise((resolve, reject) => {
    try {
      canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error(tooLarge))), 'image/png');
    } catch {
      reject(new Error(tooLarge));
    }
  });
}
