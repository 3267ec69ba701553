// Node side of the chat-core page benchmark (bench/run-chat-core-bench runs
// the whole of it):
//   node bench/chat-core/run.mjs folders DIR     write the folders into DIR
//   node bench/chat-core/run.mjs chromium DIR    run page-bench.js in Chromium
//        through the loopback harness with DIR as the picked folder; prints
//        the page's result as JSON
//   node bench/chat-core/run.mjs table DIR CHROMIUM.json [WINDOW.json]
//        times ripgrep and find on the same folders and prints one table
//        with both hosts
// ROUNDS sets the timed rounds per figure (default 3; medians are printed).
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { makeFolders, GRAPH_DIR, GREP_DIR, WALK_DIR, EDIT_DIR, EDIT_FILE, NEEDLE } from './folders.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const ROUNDS = Number(process.env.ROUNDS || 3);
const NAIVE_SOURCES = Number(process.env.NAIVE_SOURCES || 100);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => (x === undefined || Number.isNaN(x) ? '—' : `${x.toFixed(0)} ms`);

export const PAGE_OPTIONS = {
  graphDir: GRAPH_DIR, grepDir: GREP_DIR, walkDir: WALK_DIR, editDir: EDIT_DIR, editFile: EDIT_FILE,
  needle: NEEDLE, rounds: ROUNDS, naiveSources: NAIVE_SOURCES,
};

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
    const result = await h.page.evaluate((o) => import('/__bench/page-bench.js').then((m) => m.chatCoreBench(o)), PAGE_OPTIONS);
    return { ...result, calls };
  } finally {
    await h.close();
  }
}

// Median wall time of a command over ROUNDS runs after an untimed one that
// warms the page cache, and its last output.
function timedCommand(cmd, args) {
  const runs = [];
  let out = '';
  for (let i = 0; i < ROUNDS + 1; i++) {
    const t0 = performance.now();
    const r = spawnSync(cmd, args, { encoding: 'utf8', maxBuffer: 1 << 26 });
    runs.push(performance.now() - t0);
    if (r.error) throw r.error;
    if (r.status !== 0) throw new Error(`${cmd} exited with ${r.status}: ${r.stderr}`);
    out = r.stdout;
  }
  return { ms: median(runs.slice(1)), out };
}

function ripgrep(dir, threads) {
  const r = timedCommand('rg', ['-n', '--no-heading', '--color', 'never', ...(threads ? ['-j', String(threads)] : []), NEEDLE, dir]);
  return { ms: r.ms, hits: r.out.trim().split('\n').length };
}

function table(dir, hosts) {
  const rg = ripgrep(path.join(dir, GREP_DIR), 1);
  const rgAll = ripgrep(path.join(dir, GREP_DIR), 0);
  const find = timedCommand('find', [path.join(dir, WALK_DIR), '-printf', '%s %T@ %p\n']);
  const names = Object.keys(hosts);
  const fig = (pick) => names.map((n) => ms(pick(hosts[n])));
  const ratio = (a, b) => (a && b ? `${(a / b).toFixed(1)}x` : '—');
  const per = (pick, f) => names.map((n) => f(hosts[n], pick(hosts[n])));
  const rows = [
    ['buildGraph via GET /graph, first (fresh store)', ...fig((p) => median(p.graph.firstMs)), 'target < 500 ms in the window'],
    ['buildGraph via GET /graph, again (cache)', ...fig((p) => median(p.graph.wholeMs)), 'target < 250 ms in the window'],
    ['buildGraph, first walk kept', ...fig((p) => median(p.graph.keptWalkMs)), ''],
    ['buildGraph, folder in memory', ...fig((p) => median(p.graph.inMemoryMs)), ''],
    ['buildEdges alone', ...fig((p) => median(p.graph.edgesMs)), ''],
    ['naive every-pattern pass (scaled)', ...fig((p) => p.graph.naiveMs), `from ${NAIVE_SOURCES} sources`],
    ['grep tool, literal, first (fresh store)', ...fig((p) => median(p.grep.firstMs)), 'target <= 3x in memory, <= 15x rg -j1'],
    ['grep tool, literal, again (cache)', ...fig((p) => median(p.grep.ms)), 'target <= 1.5x in memory'],
    ['grep tool, folder in memory', ...fig((p) => median(p.grep.inMemoryMs)), ''],
    ['  first / in memory', ...per((p) => p.grep, (_, g) => ratio(median(g.firstMs), median(g.inMemoryMs))), ''],
    ['  first / rg -j1', ...per((p) => p.grep, (_, g) => ratio(median(g.firstMs), rg.ms)), ''],
    ['  again / in memory', ...per((p) => p.grep, (_, g) => ratio(median(g.ms), median(g.inMemoryMs))), ''],
    ['rg -j1, same folder', ...names.map(() => ms(rg.ms)), `${rg.hits} hits`],
    ['rg, all threads', ...names.map(() => ms(rgAll.ms)), ''],
    ['store walk (scanFolder)', ...fig((p) => median(p.walk.ms)), 'target >= 20,000 files/s in the window'],
    ['  files/s', ...per((p) => p.walk, (_, w) => `${(w.files / median(w.ms) * 1000).toFixed(0)}`), ''],
    ['find -printf, same tree', ...names.map(() => ms(find.ms)), ''],
    ['editor: open 1.4 MB text file, first', ...fig((p) => p.editor.firstMs), ''],
    ['editor: open 1.4 MB text file, again', ...fig((p) => median(p.editor.ms)), 'target < 150 ms in the window'],
    ['editor: then "Wczytaj całość" (whole text)', ...fig((p) => (p.editor.wholeMs.length ? median(p.editor.wholeMs) : undefined)), 'laying out 1.4 MB in a text area'],
  ];
  const head = ['', ...names, ''];
  const all = [head, ...rows];
  const width = head.map((_, c) => Math.max(...all.map((r) => r[c].length)));
  const any = hosts[names[0]];
  console.log(`chat-core, median of ${ROUNDS} rounds; ${any.graph.files} graph files, ${any.grep.files} search files ` +
    `(${(any.grep.bytes / 1e6).toFixed(0)} MB), walk ${any.walk.files} files / ${any.walk.folders - 1} folders, ` +
    `editor folder ${any.editor.files} files`);
  for (const r of all) console.log(r.map((cell, c) => (c === r.length - 1 ? cell : cell.padEnd(width[c]))).join('  ').trimEnd());
  for (const n of names) {
    const h = hosts[n];
    if (h.userAgent) console.log(`${n}: ${h.userAgent}`);
    if (!h.graph.agree) {
      console.error(`${n}: the diagram's passes disagree`);
      process.exitCode = 1;
    }
    if (h.grep.hits !== rg.hits) {
      console.error(`${n}: the grep tool found ${h.grep.hits} lines, rg ${rg.hits}`);
      process.exitCode = 1;
    }
  }
  if (any.calls) {
    console.log('bridge calls per timed run (chromium)');
    for (const [name, c] of Object.entries(any.calls)) {
      if (name === 'other') continue;
      console.log(`  ${name}: ` + Object.entries(c).map(([k, v]) => `${k} ${Math.round(v / ROUNDS)}`).join(', '));
    }
  }
}

const [what, dirArg, ...rest] = process.argv.slice(2);
const dir = dirArg ? path.resolve(dirArg) : '';
if (what === 'folders' && dir) {
  fs.mkdirSync(dir, { recursive: true });
  if (fs.readdirSync(dir).length === 0) makeFolders(dir);
} else if (what === 'chromium' && dir) {
  console.log(JSON.stringify(await inChromium(dir)));
} else if (what === 'table' && dir && rest[0]) {
  const hosts = { chromium: JSON.parse(fs.readFileSync(rest[0], 'utf8')) };
  if (rest[1]) hosts.window = JSON.parse(fs.readFileSync(rest[1], 'utf8'));
  table(dir, hosts);
} else {
  console.error('usage: run.mjs folders DIR | chromium DIR | table DIR CHROMIUM.json [WINDOW.json]');
  process.exit(2);
}
