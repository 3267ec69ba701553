// Diagram builder speed: buildGraph over 1000 Markdown files of about 5 KB
// that mention each other, against a naive pass that tests every mention
// pattern of every file against every text.
//   node bench/graph-bench.mjs [files] [naiveSources]
// The naive pass over all sources takes long; with naiveSources below the
// file count it is timed on that many sources and scaled up linearly.

import { buildGraph, buildEdges, mentionPatterns, labelOf, comparePaths } from '../site/src/czat/graph-core.js';
import { graphCorpus } from './chat-core/folders.mjs';

const FILES = Number(process.argv[2] || 1000);
const NAIVE_SOURCES = Number(process.argv[3] || FILES);
const TEXT_BYTES = 5000;

const { paths, texts } = graphCorpus(FILES, TEXT_BYTES);
const enc = new TextEncoder();
const bodies = new Map(paths.map((p) => [p, enc.encode(texts.get(p))]));
const store = {
  async listWorkspace() {
    return paths.map((path) => ({ path, size: bodies.get(path).length, lastModified: '2024-01-01T00:00:00.000Z' }));
  },
  async getFile(_sub, path) {
    return { body: bodies.get(path), lastModified: '2024-01-01T00:00:00.000Z' };
  },
};

function naiveEdges(files, sources) {
  const patterns = mentionPatterns(files);
  const ids = [];
  for (let t = 0; t < files.length; t++) {
    for (let s = 0; s < sources; s++) {
      if (s !== t && files[s].text && patterns[t].some((p) => p.re.test(files[s].text))) {
        ids.push(`${files[s].path}->${files[t].path}`);
      }
    }
  }
  return ids;
}

// The first build in a fresh page also pays for compiling the code; the
// second is the steady figure.
let t0 = performance.now();
await buildGraph(store, 'lokalny');
const coldMs = performance.now() - t0;
t0 = performance.now();
const graph = await buildGraph(store, 'lokalny');
const buildMs = performance.now() - t0;

const dec = new TextDecoder();
const files = [...paths].sort(comparePaths).map((path) => ({ path, label: labelOf(path), text: dec.decode(bodies.get(path)) }));
t0 = performance.now();
const linked = buildEdges(files);
const edgesMs = performance.now() - t0;

t0 = performance.now();
const naive = naiveEdges(files, NAIVE_SOURCES);
const naivePartMs = performance.now() - t0;
const naiveMs = (naivePartMs * files.length) / NAIVE_SOURCES;

if (NAIVE_SOURCES >= files.length) {
  const fast = linked.edges.map((e) => e.id).sort();
  if (JSON.stringify(fast) !== JSON.stringify([...naive].sort())) {
    console.error('MISMATCH: the automaton pass and the naive pass disagree');
    process.exitCode = 1;
  }
}

const totalBytes = [...bodies.values()].reduce((n, b) => n + b.length, 0);
console.log(`files: ${graph.files.length}, text: ${(totalBytes / 1e6).toFixed(2)} MB, edges: ${graph.edges.length}, truncated: ${graph.truncated}`);
console.log(`buildGraph, first build:   ${coldMs.toFixed(1)} ms`);
console.log(`buildGraph (read + link):  ${buildMs.toFixed(1)} ms`);
console.log(`buildEdges alone:          ${edgesMs.toFixed(1)} ms`);
console.log(`naive every-pattern pass:  ${naiveMs.toFixed(1)} ms${NAIVE_SOURCES < files.length ? ` (scaled from ${NAIVE_SOURCES} sources)` : ''}`);
console.log(`ratio naive / buildEdges:  ${(naiveMs / edgesMs).toFixed(1)}x`);
console.log(`ratio naive / buildGraph:  ${(naiveMs / buildMs).toFixed(1)}x`);
