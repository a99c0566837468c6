// What a screenshot can show without a reference picture to compare against: the page drew
// something (not one flat colour), its background is the theme's own (a dark picture in the dark
// theme, the theme's background tokens where nothing else is drawn), and nothing sticks out of
// the window where no scrolling pane would clip it. `checkedScreenshot` takes the picture (kept
// at `path` for a person to look at) and fails with what it found.
import assert from 'node:assert/strict';
import { inflateSync } from 'node:zlib';

// An 8-bit RGB or RGBA PNG without interlacing (what Chromium's screenshots are), as RGBA bytes.
export function decodePng(buffer) {
  assert.equal(buffer.subarray(1, 4).toString('latin1'), 'PNG', 'not a PNG file');
  let at = 8;
  let width = 0, height = 0, channels = 0;
  const data = [];
  while (at < buffer.length) {
    const length = buffer.readUInt32BE(at);
    const type = buffer.subarray(at + 4, at + 8).toString('latin1');
    const body = buffer.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const [depth, colour, , , interlace] = body.subarray(8, 13);
      assert.equal(depth, 8, 'bit depth');
      assert.equal(interlace, 0, 'interlaced PNG');
      channels = { 2: 3, 6: 4 }[colour];
      assert.ok(channels, `colour type ${colour}`);
    } else if (type === 'IDAT') {
      data.push(body);
    } else if (type === 'IEND') {
      break;
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const out = Buffer.alloc(width * height * 4);
  let previous = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? line[i - channels] : 0;
      const b = previous[i];
      const c = i >= channels ? previous[i - channels] : 0;
      let add = 0;
      if (filter === 1) add = a;
      else if (filter === 2) add = b;
      else if (filter === 3) add = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[i] = (line[i] + add) & 0xff;
    }
    for (let x = 0; x < width; x++) {
      const o = (y * width + x) * 4;
      line.copy(out, o, x * channels, x * channels + 3);
      out[o + 3] = channels === 4 ? line[x * channels + 3] : 255;
    }
    previous = line;
  }
  return { width, height, pixels: out };
}

const hex = ([r, g, b]) => `#${[r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('')}`;
// Relative brightness, 0 (black) to 1 (white).
const brightness = ([r, g, b]) => (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;

// Colour counts of a decoded picture, most frequent first.
function colours({ pixels }) {
  const counts = new Map();
  for (let o = 0; o < pixels.length; o += 4) {
    const key = (pixels[o] << 16) | (pixels[o + 1] << 8) | pixels[o + 2];
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  return [...counts.entries()].sort((a, b) => b[1] - a[1]).map(([key, n]) => ({ rgb: [key >> 16, (key >> 8) & 0xff, key & 0xff], n }));
}

// The theme's background tokens as the page resolves them, and what sticks out of the window.
function inspectPage() {
  const probe = document.createElement('div');
  document.body.append(probe);
  const resolve = (token) => {
    probe.style.color = `var(${token})`;
    const m = /rgba?\((\d+), (\d+), (\d+)/.exec(getComputedStyle(probe).color);
    return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
  };
  const backgrounds = ['--bg', '--bg-pane', '--bg-sunken'].map(resolve).filter(Boolean);
  probe.remove();

  const width = window.innerWidth, height = window.innerHeight;
  const clips = (el) => {
    for (let up = el.parentElement; up && up !== document.documentElement; up = up.parentElement) {
      const s = getComputedStyle(up);
      if (s.overflowX !== 'visible' || s.overflowY !== 'visible') return true;
    }
    return false;
  };
  const outside = [];
  for (const el of document.body.querySelectorAll('*')) {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    const s = getComputedStyle(el);
    if (s.visibility === 'hidden' || s.display === 'none') continue;
    if (r.left < -1 || r.top < -1 || r.right > width + 1 || r.bottom > height + 1) {
      if (clips(el)) continue;
      outside.push(`${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string' ? `.${el.className.trim().split(/\s+/).join('.')}` : ''} at ${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}x${Math.round(r.height)}`);
    }
  }
  const root = document.documentElement;
  return {
    backgrounds,
    outside,
    scroll: { width: root.scrollWidth, height: root.scrollHeight, windowWidth: width, windowHeight: height },
  };
}

// Takes a screenshot of `page` into `path` and checks it against the page's `theme`.
export async function checkedScreenshot(page, { path, theme }) {
  const picture = decodePng(await page.screenshot({ path }));
  const found = await page.evaluate(inspectPage);
  const counts = colours(picture);
  const total = picture.width * picture.height;
  const [dominant] = counts;

  // Not blank: one colour does not fill nearly all of it, and there is more than a few colours.
  assert.ok(dominant.n / total < 0.985, `${path}: ${hex(dominant.rgb)} fills ${(100 * dominant.n / total).toFixed(1)}% of the picture`);
  assert.ok(counts.length >= 16, `${path}: only ${counts.length} colours`);

  // Theme colours where they belong: the most frequent colour is a background token of the
  // theme, dark in the dark theme and light in the light one, and the token-coloured area is
  // most of the picture.
  assert.ok(found.backgrounds.length > 0, 'the theme tokens did not resolve');
  const tokens = new Set(found.backgrounds.map(hex));
  assert.ok(tokens.has(hex(dominant.rgb)), `${path}: the most frequent colour ${hex(dominant.rgb)} is none of the ${theme} backgrounds ${[...tokens].join(', ')}`);
  const light = brightness(dominant.rgb);
  if (theme === 'dark') assert.ok(light < 0.3, `${path}: a dark picture was expected, its background has brightness ${light.toFixed(2)}`);
  else assert.ok(light > 0.7, `${path}: a light picture was expected, its background has brightness ${light.toFixed(2)}`);
  const background = counts.filter((c) => tokens.has(hex(c.rgb))).reduce((sum, c) => sum + c.n, 0);
  assert.ok(background / total > 0.4, `${path}: the ${theme} backgrounds cover only ${(100 * background / total).toFixed(1)}%`);

  // Nothing overflows the window.
  const { scroll } = found;
  assert.ok(scroll.width <= scroll.windowWidth && scroll.height <= scroll.windowHeight,
    `${path}: the page is ${scroll.width}x${scroll.height}, larger than the ${scroll.windowWidth}x${scroll.windowHeight} window`);
  assert.deepEqual(found.outside, [], `${path}: elements outside the window`);
  return picture;
}
