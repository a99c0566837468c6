// The folders of the page code depend on each other one way only: a folder that imports another
// is never imported back by it, directly or through others. A cycle means two folders can no
// longer be read, tested or changed apart (the database window's store once sat in the same
// folder as the frame that draws the schema tree and table views, which both read the store).
import { describe, expect, it } from 'vitest';

// Every source of the page code, by its path below src ("schema/SchemaTree.tsx").
const texts: Record<string, string> = Object.fromEntries(
  Object.entries(import.meta.glob('../../src/**/*.{ts,tsx}', { query: '?raw', import: 'default', eager: true }))
    .map(([path, text]) => [path.replace(/^\.\.\/\.\.\/src\//, ''), text as string]),
);

// A relative path joined to the folder of a file below src, as a path below src (null outside).
function join(file: string, relative: string): string | null {
  const parts = file.split('/').slice(0, -1);
  for (const part of relative.split('/')) {
    if (part === '..') { if (parts.pop() === undefined) return null; }
    else if (part !== '.') parts.push(part);
  }
  return parts.join('/');
}

const folderOf = (path: string) => (path.includes('/') ? path.split('/')[0] : '');

// The folders that a file's relative imports and export-froms reach, static or dynamic.
export function folderImports(file: string, text: string): string[] {
  const found: string[] = [];
  for (const m of text.matchAll(/(?:\bfrom\s*|\bimport\s*\(?\s*)['"](\.{1,2}\/[^'"]+)['"]/g)) {
    const target = join(file, m[1]);
    if (target !== null) found.push(folderOf(target));
  }
  return found;
}

export function folderGraph(files: Record<string, string>): Map<string, Set<string>> {
  const graph = new Map<string, Set<string>>();
  for (const [file, text] of Object.entries(files)) {
    const from = folderOf(file);
    if (from === '') continue;
    const edges = graph.get(from) ?? new Set<string>();
    graph.set(from, edges);
    for (const to of folderImports(file, text)) if (to !== from && to !== '') edges.add(to);
  }
  return graph;
}

// The cycles of a directed graph, each as the path of folders that leads back to its start.
export function cycles(graph: Map<string, Set<string>>): string[][] {
  const found: string[][] = [];
  const state = new Map<string, 'open' | 'done'>();
  const path: string[] = [];
  const visit = (node: string) => {
    state.set(node, 'open');
    path.push(node);
    for (const next of graph.get(node) ?? []) {
      if (state.get(next) === 'open') found.push([...path.slice(path.indexOf(next)), next]);
      else if (!state.has(next)) visit(next);
    }
    path.pop();
    state.set(node, 'done');
  };
  for (const node of [...graph.keys()].sort()) if (!state.has(node)) visit(node);
  return found;
}

describe('folder imports', () => {
  it('reads imports and finds a cycle through three folders', () => {
    expect(folderImports('schema/x.ts', "import { a } from '../window/store';\nexport * from \"./model\";\nconst m = import('../grid/y');\nimport '../styles/ui.css';"))
      .toEqual(['window', 'schema', 'grid', 'styles']);
    const graph = folderGraph({ 'a/x.ts': "import '../b/y';", 'b/y.ts': "import { z } from '../c/z';", 'c/z.ts': "import '../a/x';", 'd/w.ts': "import '../a/x';" });
    expect(cycles(graph)).toEqual([['a', 'b', 'c', 'a']]);
  });

  it('no folder of the page code imports back a folder that imports it', () => {
    const graph = folderGraph(texts);
    expect(graph.size).toBeGreaterThan(5);
    expect(cycles(graph).map((c) => c.join(' -> '))).toEqual([]);
  });
});
