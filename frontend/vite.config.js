import { build as esbuild } from 'esbuild';
import { createServer, defineConfig } from 'vite';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

// The program's version, as the native build names it, for the settings window's About section.
const version = /project\(tessalune VERSION ([0-9.]+)/.exec(readFileSync(resolve(import.meta.dirname, '../CMakeLists.txt'), 'utf8'))?.[1] ?? '0.0.0';

// One page per window kind; the native build compresses the output into the executable.
const pages = ['connections', 'database', 'settings', 'backup'];

// The connection list's first frame: the page as it starts, drawn ahead of time in each language
// from the page's own components, in the script that shows the one in the window's language
// before the page's scripts have run.
const firstFrameMark = '<!--first-frame-->';
async function firstFrame() {
  const server = await createServer({
    configFile: false, root: import.meta.dirname, logLevel: 'error', appType: 'custom',
    server: { middlewareMode: true, hmr: false, ws: false }, optimizeDeps: { noDiscovery: true, include: [] },
    esbuild: { jsx: 'automatic' }, define: { __APP_VERSION__: JSON.stringify(version) },
  });
  let markup, servedMarkup;
  try {
    const made = await server.ssrLoadModule('/src/connections/firstFrameMarkup.tsx');
    markup = await made.firstFrameMarkup();
    servedMarkup = made.servedFrame(markup);
  } finally {
    await server.close();
  }
  const show = await esbuild({
    stdin: { contents: `import { startFirstFrame } from './firstFrame'; window.__TESSALUNE_FIRST_FRAME__ = startFirstFrame(${JSON.stringify(markup)});`, resolveDir: resolve(import.meta.dirname, 'src/connections'), loader: 'ts' },
    bundle: true, write: false, format: 'iife', minify: true, target: 'es2022', logLevel: 'error',
  });
  // Run only where the short script before it did not show the frame the page is served with:
  // not run, it is only read past.
  const script = `if(window.__TESSALUNE_FIRST_FRAME__===undefined){${show.outputFiles[0].text.trim()}}`;
  // The frame's markup is React's, which escapes every text; inside the script element it must
  // neither end the element nor open a comment, which changes how the element is read.
  if (/<\/script|<!--/i.test(script)) throw new Error('tessalune-after-first-frame: the first frame\'s script would end early');
  const check = await esbuild({
    stdin: { contents: "import { showServedFrame } from './servedFrame'; if (showServedFrame()) window.__TESSALUNE_FIRST_FRAME__ = Promise.resolve();", resolveDir: resolve(import.meta.dirname, 'src/connections'), loader: 'ts' },
    bundle: true, write: false, format: 'iife', minify: true, target: 'es2022', logLevel: 'error',
  });
  const served = check.outputFiles[0].text.trim();
  if (/<\/script|<!--/i.test(served)) throw new Error('tessalune-after-first-frame: the served frame\'s script would end early');
  // The list's first reads are asked for at the top of the page, so the window's thread answers
  // them while the rest of the page is read rather than after it. The program may serve the page
  // with their answers already in it, in place of the mark before that script (app/startup.hpp).
  const ask = await esbuild({
    stdin: { contents: "import { sendFirstReads } from './firstReads'; sendFirstReads();", resolveDir: resolve(import.meta.dirname, 'src/connections'), loader: 'ts' },
    bundle: true, write: false, format: 'iife', minify: true, target: 'es2022', logLevel: 'error',
  });
  const reads = ask.outputFiles[0].text.trim();
  if (/<\/script/i.test(reads)) throw new Error('tessalune-after-first-frame: the first reads\' script would end early');
  // The frame in the language most windows start in is in the page itself, hidden until the
  // short script or the frame's own has found it right for the window (servedFrame.ts).
  return { body: `${servedMarkup}<script>${served}</script><script>${script}</script>`, head: `<!--first-reads--><script>${reads}</script>` };
}

// A page that draws its first frame itself (connections.html: the connection list as it starts)
// starts its scripts only after that frame: loaded the usual way, the parsing and running of them
// would keep the frame from being drawn until they are done. The page's stylesheets are written
// into its head, so the first frame has them.
const afterFirstFrame = {
  name: 'tessalune-after-first-frame',
  apply: 'build',
  transformIndexHtml: {
    order: 'post',
    async handler(html, ctx) {
      if (!html.includes(firstFrameMark)) return html;
      const frame = await firstFrame();
      html = html.replace(firstFrameMark, () => frame.body); // the frame's text as it is, "$" and all
      html = html.replace(/<meta charset="utf-8" \/>/, (meta) => `${meta}\n    ${frame.head}`);
      // The frame's colours come from the page's stylesheets: in the page itself, they are not
      // each one more request that the frame waits for.
      html = html.replace(/<link rel="stylesheet"[^>]*href="\/([^"]+\.css)"[^>]*>/g, (link, file) => {
        const css = ctx.bundle?.[file];
        if (!css || css.type !== 'asset' || typeof css.source !== 'string' || css.source.includes('</style')) return link;
        return `<style>${css.source}</style>`;
      });
      const entry = /<script type="module" crossorigin src="([^"]+)"><\/script>\s*/.exec(html);
      if (!entry) throw new Error('tessalune-after-first-frame: no entry script in the page');
      // The entry's own imports are fetched beside it once the frame is drawn, not one after
      // another as each module is read. The frame may wait for the list's first reads: the
      // scripts start after it all the same. The script that starts them is a classic one: a
      // module of its own would have the page set up its module loader before the frame is
      // drawn (2-3 ms of it), which the entry's import does after it instead.
      const preloads = [...html.matchAll(/<link rel="modulepreload"[^>]*href="([^"]+)"[^>]*>/g)].map((m) => m[1]);
      const start = `const l=document.createElement('link');l.rel='modulepreload';l.href=h;document.head.append(l)`;
      return html
        .replace(entry[0], '')
        .replace(/<link rel="modulepreload"[^>]*>\s*/g, '')
        .replace('</body>', `  <script>Promise.resolve(window.__TESSALUNE_FIRST_FRAME__).then(() => requestAnimationFrame(() => setTimeout(() => { for (const h of ${JSON.stringify(preloads)}) { ${start}; } import(${JSON.stringify(entry[1])}); })));</script>\n  </body>`);
    },
  },
};

// A page that sends its first calls from the top of its document (database.html: the window's
// connect and the tree's first read, database/earlyStart.ts) has the script that sends them
// written in its head in the mark's place, from the page's own modules: the calls go out before
// the page's bundle is read, and the live page takes their answers.
const earlyStartMark = '<!--early-start-->';
const earlyStart = {
  name: 'tessalune-early-start',
  apply: 'build',
  transformIndexHtml: {
    order: 'post',
    async handler(html) {
      if (!html.includes(earlyStartMark)) return html;
      const built = await esbuild({
        stdin: { contents: "import { startEarly } from './earlyStart'; startEarly();", resolveDir: resolve(import.meta.dirname, 'src/database'), loader: 'ts' },
        bundle: true, write: false, format: 'iife', minify: true, target: 'es2022', logLevel: 'error',
      });
      const script = built.outputFiles[0].text.trim();
      if (/<\/script/i.test(script)) throw new Error('tessalune-early-start: the early calls\' script would end early');
      return html.replace(earlyStartMark, () => `<script>${script}</script>`);
    },
  },
};

export default defineConfig({
  plugins: [afterFirstFrame, earlyStart],
  base: '/',
  esbuild: { jsx: 'automatic' },
  define: { __APP_VERSION__: JSON.stringify(version) },
  build: {
    outDir: process.env.TESSALUNE_FRONTEND_OUT || 'dist',
    emptyOutDir: true,
    target: 'es2022',
    chunkSizeWarningLimit: 1500,
    rollupOptions: {
      // The component libraries mark their modules for server rendering, which pages don't do.
      onwarn(warning, warn) {
        if (warning.code !== 'MODULE_LEVEL_DIRECTIVE') warn(warning);
      },
      input: Object.fromEntries(pages.map((p) => [p, resolve(import.meta.dirname, `${p}.html`)])),
    },
  },
  test: {
    include: ['test/unit/**/*.test.{ts,tsx}'],
    environment: 'jsdom',
    // A test's limit bounds its work, not a wait: on a loaded two-core machine the heavier
    // cases (every cut and changed byte of an answer, a form's round trips in the DOM) take
    // several seconds, and Vitest's 5 s default failed them while nothing was wrong.
    testTimeout: 30_000,
  },
});
