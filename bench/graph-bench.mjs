// Diagram builder speed: buildGraph over 1000 Markdown files of about 5 KB
// that mention each other, against a naive pass that tests every mention
// pattern of every file against every text.
//   node bench/graph-bench.mjs [files] [naiveSources]
// The naive pass over all sources takes long; with naiveSources below the
// file count it is timed on that many sources and scaled up linearly.
//
// The diagram in a page, 5,000 files built, laid out and drawn
// (bench/run-graph-bench runs both hosts, the window and Chromium):
//   node bench/graph-bench.mjs chromium OPTIONS   runs bench/graph-window in
//        Chromium through the loopback harness; prints the results as JSON
//   node bench/graph-bench.mjs table CHROMIUM.json [WINDOW.json]
//        prints one table with both hosts

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { buildGraph, buildEdges, mentionPatterns, labelOf, comparePaths } from '../site/src/czat/graph-core.js';
import { graphCorpus } from './chat-core/folders.mjs';


async function nodeBench(args) {
  const FILES = Number(args[0] || 1000);
  const NAIVE_SOURCES = Number(args[1] || FILES);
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
}

const here = path.join(path.dirname(fileURLToPath(import.meta.url)), 'graph-window');
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript' };

async function inChromium(options) {
  const { startHarness } = await import('../tests/e2e/support/harness.mjs');
  const h = await startHarness({});
  try {
    let done;
    const result = new Promise((resolve) => {
      done = resolve;
    });
    await h.page.exposeBinding('__benchReport', (_source, line) => done(line));
    await h.page.setViewportSize({ width: 1280, height: 800 });
    // The bench's own files, served under the app origin by the browser.
    await h.page.route('**/__bench/*', (route) => {
      const file = path.join(here, path.basename(new URL(route.request().url()).pathname));
      route.fulfill({ status: 200, contentType: TYPES[path.extname(file)], body: fs.readFileSync(file) });
    });
    await h.page.goto(h.url + '__bench/bench.html?o=' + encodeURIComponent(options));
    const line = await result;
    if (!line.startsWith('GRAPH-BENCH ')) throw new Error(line);
    return JSON.parse(line.slice('GRAPH-BENCH '.length));
  } finally {
    await h.close();
  }
}

function table(hosts) {
  const f = (x) => (x === undefined ? '—' : x.toFixed(x < 100 ? 1 : 0));
  const rows = [
    ['buildGraph (read + link)', 'buildMs'],
    ['layout, folded as at the start', 'layoutMs'],
    ['layout, every folder unfolded', 'layoutAllMs'],
    ['open the tab: layout + draw + frame', 'openMs', 'target < 500 ms in the window'],
    ['"Rozwiń foldery": every file a node', 'unfoldMs'],
    ['pan 2,000 px down (unfolded)', 'panMs'],
    ['filter "wpis-1"', 'filterMs'],
    ['fold one folder', 'foldMs'],
  ];
  const lines = [];
  const [, first] = hosts[0];
  lines.push(`The diagram of ${first.files} files (${first.edges} links, truncated: ${first.truncated}); times in ms, medians`);
  for (const [host, r] of hosts) {
    const d = r.drawn;
    lines.push(
      `  ${host}: at the start ${d.atOpen.items} boxes and nodes (${d.atOpen.inDom} in the page), ${d.atOpen.edges} arrows; ` +
        `unfolded ${d.unfolded.items} (${d.unfolded.inDom} in the page), ${d.unfolded.edges} arrows`,
    );
  }
  const head = ['', ...hosts.map(([h]) => h), ''];
  const body = rows.map(([name, key, note]) => [name, ...hosts.map(([, r]) => f(r[key])), note || '']);
  const widths = head.map((h, i) => Math.max(h.length, ...body.map((r) => String(r[i]).length)));
  const fmt = (r) => r.map((c, i) => (i === 0 || i === r.length - 1 ? String(c).padEnd(widths[i]) : String(c).padStart(widths[i]))).join('  ');
  lines.push(fmt(head));
  for (const r of body) lines.push(fmt(r));
  return lines.join('\n');
}

const [mode, ...args] = process.argv.slice(2);
if (mode === 'chromium') {
  process.stdout.write(JSON.stringify(await inChromium(args[0] || '{}')) + '\n');
} else if (mode === 'table') {
  const hosts = [['Chromium', JSON.parse(fs.readFileSync(args[0], 'utf8'))]];
  if (args[1]) hosts.push(['window', JSON.parse(fs.readFileSync(args[1], 'utf8'))]);
  console.log(table(hosts));
} else {
  if (mode !== undefined) args.unshift(mode);
  await nodeBench(args);
}
