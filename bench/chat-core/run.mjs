// Node side of the chat-core page benchmark (bench/run-chat-core-bench runs
// it): writes the folders, runs page-bench.js in Chromium through the
// loopback harness with their root as the picked folder, times ripgrep on the
// same search folder, and prints one table.
//   node bench/chat-core/run.mjs DIR     (DIR is created and filled if empty)
// ROUNDS sets the timed rounds per figure (default 3; medians are printed).
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { makeFolders, GRAPH_DIR, GREP_DIR, WALK_DIR, NEEDLE } from './folders.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const ROUNDS = Number(process.env.ROUNDS || 3);
const NAIVE_SOURCES = Number(process.env.NAIVE_SOURCES || 100);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(0)} ms`;

async function inChromium(dir) {
  const { startHarness } = await import('../../tests/e2e/support/harness.mjs');
  const h = await startHarness({ pickFolder: dir });
  // Bridge calls per figure: the page names the figure it is about to time.
  const calls = {};
  let current = 'other';
  await h.page.exposeBinding('__benchPhase', (_source, name) => {
    current = name;
  });
  h.page.on('request', (r) => {
    const name = new URL(r.url()).pathname.split('/').pop();
    if (!name.startsWith('folder_')) return;
    calls[current] ??= {};
    calls[current][name] = (calls[current][name] || 0) + 1;
  });
  try {
    // Served under the app origin by the browser itself, so the page's
    // policy lets it import the module.
    await h.page.route('**/__bench/*.js', (route) => {
      const file = path.join(here, path.basename(new URL(route.request().url()).pathname));
      route.fulfill({ status: 200, contentType: 'text/javascript', body: fs.readFileSync(file) });
    });
    await h.page.goto(h.url + 'konto/');
    const options = { graphDir: GRAPH_DIR, grepDir: GREP_DIR, walkDir: WALK_DIR, needle: NEEDLE, rounds: ROUNDS, naiveSources: NAIVE_SOURCES };
    const result = await h.page.evaluate((o) => import('/__bench/page-bench.js').then((m) => m.chatCoreBench(o)), options);
    return { ...result, calls };
  } finally {
    await h.close();
  }
}

// ripgrep on the search folder, one thread (as the page searches) and all
// threads; a first untimed run warms the page cache.
function ripgrep(dir, threads) {
  const args = ['-n', '--no-heading', '--color', 'never', ...(threads ? ['-j', String(threads)] : []), NEEDLE, dir];
  const runs = [];
  let hits = 0;
  for (let i = 0; i < ROUNDS + 1; i++) {
    const t0 = performance.now();
    const r = spawnSync('rg', args, { encoding: 'utf8', maxBuffer: 1 << 26 });
    runs.push(performance.now() - t0);
    if (r.error) throw r.error;
    if (r.status !== 0) throw new Error(`rg exited with ${r.status}: ${r.stderr}`);
    hits = r.stdout.trim().split('\n').length;
  }
  return { ms: median(runs.slice(1)), hits };
}

const dir = path.resolve(process.argv[2] || '');
if (!process.argv[2]) {
  console.error('usage: run.mjs DIR');
  process.exit(2);
}
fs.mkdirSync(dir, { recursive: true });
if (fs.readdirSync(dir).length === 0) makeFolders(dir);

const page = await inChromium(dir);
const rg = ripgrep(path.join(dir, GREP_DIR), 1);
const rgAll = ripgrep(path.join(dir, GREP_DIR), 0);

const g = page.graph;
const graphWhole = median(g.wholeMs);
const graphMem = median(g.inMemoryMs);
const edges = median(g.edgesMs);
const grepMs = median(page.grep.ms);
const rgMs = rg.ms;
const walkMs = median(page.walk.ms);
const rows = [
  ['buildGraph, walk + read + link (bridge)', `${g.files} files, ${(g.bytes / 1e6).toFixed(1)} MB`, ms(graphWhole), `first ${ms(g.coldMs)}; target < 500 ms`],
  ['buildGraph, first walk kept (bridge)', '', ms(median(g.keptWalkMs)), 'reads through the bridge, no repeated walks'],
  ['buildGraph, folder in memory', `${g.edges} edges`, ms(graphMem), ''],
  ['buildEdges alone', '', ms(edges), ''],
  ['naive every-pattern pass', `scaled from ${g.naiveSources} sources`, ms(g.naiveMs),
    `${(g.naiveMs / graphMem).toFixed(0)}x buildGraph in memory, ${(g.naiveMs / graphWhole).toFixed(0)}x with reads; target >= 20x${g.agree ? '' : '; PASSES DISAGREE'}`],
  ['grep tool, literal (bridge)', `${page.grep.files} files, ${(page.grep.bytes / 1e6).toFixed(0)} MB`, ms(grepMs), `${page.grep.hits} hits; first ${ms(page.grep.coldMs)}`],
  ['grep tool, first walk kept (bridge)', '', ms(median(page.grep.keptWalkMs)), `grep tool / rg -j1 = ${(median(page.grep.keptWalkMs) / rgMs).toFixed(0)}x`],
  ['grep tool, folder in memory', '', ms(median(page.grep.inMemoryMs)), `grep tool in memory / rg -j1 = ${(median(page.grep.inMemoryMs) / rgMs).toFixed(1)}x`],
  ['rg -j1, same folder', '', ms(rgMs), `${rg.hits} hits; grep tool / rg = ${(grepMs / rgMs).toFixed(1)}x`],
  ['rg, all threads', '', ms(rgAll.ms), `grep tool / rg = ${(grepMs / rgAll.ms).toFixed(1)}x`],
  ['store walk (scanFolder, bridge)', `${page.walk.files} files, ${page.walk.folders - 1} folders`, ms(walkMs), `${(page.walk.files / walkMs * 1000).toFixed(0)} files/s`],
];
const width = rows[0].map((_, c) => Math.max(...rows.map((r) => r[c].length)));
console.log(`chat-core in Chromium, median of ${ROUNDS} rounds`);
for (const r of rows) console.log(r.map((cell, c) => (c === 3 ? cell : cell.padEnd(width[c]))).join('  ').trimEnd());
const perRun = (name, runs) => {
  const c = page.calls[name];
  if (!c) return null;
  return `${name}: ` + Object.entries(c).map(([k, v]) => `${k} ${Math.round(v / runs)}`).join(', ');
};
console.log('bridge calls per timed run');
for (const line of [perRun('graph-first', 1), perRun('graph', ROUNDS), perRun('graph-kept', ROUNDS), perRun('grep-first', 1), perRun('grep', ROUNDS), perRun('grep-kept', ROUNDS), perRun('walk', ROUNDS)]) {
  if (line) console.log('  ' + line);
}
if (!g.agree) process.exitCode = 1;
if (page.grep.hits !== rg.hits) {
  console.error(`the grep tool found ${page.grep.hits} lines, rg ${rg.hits}`);
  process.exitCode = 1;
}
