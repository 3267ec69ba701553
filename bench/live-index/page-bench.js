// Runs inside an application page: the on-computer store over the trees of
// trees.mjs, through VantelDesktop.folder as the chat reaches a folder.
// Returns a JSON-able object of timings (ms), one entry per round.
//
// options: { trees: [names], grepDir, needle, regex, rounds, rssRounds, walkOnly }
import { createStore, LIMITS } from '/czat/local-mode.js';
import { executeTool } from '/czat/agent-core.js';
import { walkRequest } from '/czat/folder-rules.js';
import { regexSearch } from '/czat/local/regex-search.js';

const BATCH = Symbol.for('vantel.folder.batch');
const mark = (name) => window.__benchMark?.(name);
const phase = (name) => window.__benchPhase?.(name);
const timed = async (fn) => {
  const t0 = performance.now();
  const value = await fn();
  return { ms: performance.now() - t0, value };
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function storeOver(dir) {
  const store = createStore();
  store.setFolder(dir, dir.name);
  store.markReady();
  return store;
}

const tool = (store, name, input) =>
  executeTool({ store, limits: LIMITS, writeMode: 'apply', regexSearch }, name, input);

async function treeBench(dir, o) {
  const store = storeOver(dir);
  const connect = await timed(() => store.currentScan(true));
  const files = [...connect.value.files.keys()];
  const sample = files[Math.floor(files.length / 2)];
  const batch = dir[BATCH];
  const out = { files: files.length, watched: store.watched(), connectMs: connect.ms, walkMs: [], storeWalkMs: [],
    readMs: [], newMs: [], editMs: [], outsideMs: [], sample, sampleBytes: connect.value.files.get(sample).size };
  for (let i = 0; i < o.rounds; i++) {
    // One walk as the core answers it, and the store's own walk (index built).
    out.walkMs.push((await timed(() => batch.walk(walkRequest()))).ms);
  }
  if (o.walkOnly) {
    store.setFolder(null);
    return out;
  }
  for (let i = 0; i < o.rounds; i++) {
    phase('read_file');
    const r = await timed(() => tool(store, 'read_file', { path: sample }));
    if (r.value.isError) throw new Error(r.value.output);
    out.readMs.push(r.ms);
    const path = `nowe-${Date.now()}-${i}/plik.md`;
    phase('write_file');
    const w = await timed(() => tool(store, 'write_file', { path, content: 'pierwsza wersja\n' }));
    if (w.value.isError) throw new Error(w.value.output);
    out.newMs.push(w.ms);
    phase('edit_file');
    const e = await timed(() => tool(store, 'edit_file', { path, old_string: 'pierwsza', new_string: 'druga' }));
    phase('other');
    if (e.value.isError) throw new Error(e.value.output);
    out.editMs.push(e.ms);
    // A file made outside the store (its own handle, not the store): how
    // long until the store's index has it.
    const name = `z-zewnatrz-${Date.now()}-${i}.txt`;
    const fh = await dir.getFileHandle(name, { create: true });
    const t0 = performance.now();
    const wr = await fh.createWritable();
    await wr.write('z zewnątrz');
    await wr.close();
    const written = performance.now();
    while (!store.lastScan().files.has(name) && performance.now() - written < 5000) await sleep(1);
    out.outsideMs.push(store.lastScan().files.has(name) ? performance.now() - written : NaN);
    out.outsideWriteMs = written - t0;
  }
  // Every file searched: a needle that is nowhere.
  const g = await timed(() => tool(store, 'grep', { pattern: 'nie-ma-takiego-tekstu-9f3a' }));
  out.grepAllMs = g.ms;
  out.grepAllOutput = g.value.output.split('\n').slice(-3).join(' | ');
  for (let i = 0; i < o.rounds; i++) {
    store.forgetScan();
    out.storeWalkMs.push((await timed(() => store.scanFolder())).ms);
  }
  store.setFolder(null);
  return out;
}

async function grepBench(dir, o) {
  const out = { literalMs: [], caseMs: [], regexMs: [], hits: {}, lines: {} };
  for (let i = 0; i < o.rounds; i++) {
    for (const [key, input] of [['literalMs', { pattern: o.needle }], ['caseMs', { pattern: o.needle, ignore_case: true }],
      ['regexMs', { pattern: o.regex, regex: true }]]) {
      // A fresh store each time: nothing read before, as for a first search.
      const store = storeOver(dir);
      await store.currentScan(true);
      phase(key);
      const r = await timed(() => tool(store, 'grep', input));
      phase('other');
      out[key].push(r.ms);
      out.lines[key] = r.value.output.split('\n').filter((l) => /:\d+: /.test(l));
      out.hits[key] = out.lines[key].length;
      store.setFolder(null);
    }
  }
  return out;
}

// The core's memory: marks before and after 30 walks and 30 searches of a
// tree (the host samples its resident size at each mark).
async function memoryBench(dir, o) {
  const store = storeOver(dir);
  await store.currentScan(true);
  await mark('rss-start');
  const batch = dir[BATCH];
  for (let i = 0; i < o.rssRounds; i++) {
    await batch.walk(walkRequest());
    await tool(store, 'grep', { pattern: `nie-ma-${i}` });
  }
  await mark('rss-end');
  store.setFolder(null);
}

export async function liveIndexBench(options) {
  const o = { rounds: 3, rssRounds: 30, ...options };
  const root = await window.VantelDesktop.folder.showDirectoryPicker();
  const trees = {};
  for (const name of o.trees) trees[name] = await treeBench(await root.getDirectoryHandle(name), o);
  if (o.walkOnly) return { trees, userAgent: navigator.userAgent };
  const grep = await grepBench(await root.getDirectoryHandle(o.grepDir), o);
  if (o.rssTree) await memoryBench(await root.getDirectoryHandle(o.rssTree), o);
  return { trees, grep, userAgent: navigator.userAgent };
}
