// Runs inside an application page and measures the chat's own modules over a
// folder reached through VantelDesktop.folder, the way the on-computer mode
// reaches it. Returns a plain JSON-able object of timings (ms).
//
// options: { graphDir, grepDir, walkDir, editDir, editFile, needle, rounds, naiveSources }
import { createStore, createApi, LIMITS } from '/czat/local-mode.js';
import { buildGraph, buildEdges, mentionPatterns, labelOf, comparePaths } from '/czat/graph-core.js';
import { executeTool } from '/czat/agent-core.js';
import { createFilesView } from '/czat/files-view.js';

// Tells the node side which figure the following bridge calls belong to.
const phase = (name) => window.__benchPhase?.(name);

const timed = async (fn) => {
  const t0 = performance.now();
  const value = await fn();
  return { ms: performance.now() - t0, value };
};

// `now` set to a constant clock keeps the store's first walk of the folder for
// every later lookup: the figure then shows the reads alone, without the
// walks the store repeats once its listing is older than SCAN_REUSE_MS.
function storeOver(dirHandle, now) {
  const store = createStore(now ? { now } : {});
  store.setFolder(dirHandle, dirHandle.name);
  store.markReady();
  return store;
}

// Every mention pattern of every file tested on every text: the plain way the
// automaton in buildEdges replaces. Over `sources` source texts only.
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

async function graphBench(root, o) {
  // Whole diagram as the page asks for it (GET /graph of the on-computer
  // mode): walk, read every file, link. The first build of a fresh store
  // reads everything; later builds of the same store walk again and read
  // only what changed (nothing, here).
  const whole = [];
  const fresh = [];
  let graph;
  for (let i = 0; i < o.rounds; i++) {
    const store = storeOver(await root.getDirectoryHandle(o.graphDir));
    const api = createApi(store);
    phase('graph-first');
    const first = await timed(() => api('GET', '/graph'));
    fresh.push(first.ms);
    store.forgetScan();
    phase('graph');
    const r = await timed(() => api('GET', '/graph'));
    graph = r.value;
    whole.push(r.ms);
  }
  phase('other');
  const store = storeOver(await root.getDirectoryHandle(o.graphDir));

  // A fresh store whose first walk is kept throughout.
  const keptWalk = [];
  for (let i = 0; i < o.rounds; i++) {
    const kept = storeOver(await root.getDirectoryHandle(o.graphDir), () => 0);
    phase('graph-kept');
    keptWalk.push((await timed(() => createApi(kept)('GET', '/graph'))).ms);
  }
  phase('other');

  // The same with the folder already in memory: the diagram code alone.
  const listed = await store.list();
  const bodies = new Map();
  for (const f of listed) bodies.set(f.path, (await store.getFile(f.path)).body);
  const memStore = {
    listWorkspace: async () => listed,
    getFile: async (_sub, p) => ({ body: bodies.get(p), lastModified: '2024-01-01T00:00:00.000Z' }),
  };
  const inMemory = [];
  for (let i = 0; i < o.rounds; i++) inMemory.push((await timed(() => buildGraph(memStore, 'lokalny'))).ms);

  const dec = new TextDecoder();
  const files = listed.map((f) => f.path).sort(comparePaths).map((p) => ({ path: p, label: labelOf(p), text: dec.decode(bodies.get(p)) }));
  const edgesRuns = [];
  let linked;
  for (let i = 0; i < o.rounds; i++) {
    const r = await timed(() => buildEdges(files));
    linked = r.value;
    edgesRuns.push(r.ms);
  }
  const sources = Math.min(o.naiveSources, files.length);
  const naive = await timed(() => naiveEdges(files, sources));
  // Both passes must agree on the sources the naive one covered.
  const covered = new Set(files.slice(0, sources).map((f) => f.path));
  const fast = linked.edges.filter((e) => covered.has(e.source)).map((e) => e.id).sort();
  const agree = JSON.stringify(fast) === JSON.stringify([...naive.value].sort());
  let bytes = 0;
  for (const b of bodies.values()) bytes += b.length;
  return {
    files: graph.files.length,
    edges: graph.edges.length,
    truncated: graph.truncated,
    bytes,
    firstMs: fresh,
    wholeMs: whole,
    keptWalkMs: keptWalk,
    inMemoryMs: inMemory,
    edgesMs: edgesRuns,
    naiveMs: (naive.ms * files.length) / sources,
    naiveSources: sources,
    agree,
  };
}

async function grepBench(root, o) {
  // A fresh store's first search reads every file; the same store's next
  // search walks again and reads only what changed (nothing, here).
  const ctx = { limits: LIMITS, writeMode: 'apply', regexSearch: () => Promise.reject(new Error('unused')) };
  const runs = [];
  const firstRuns = [];
  let output = '';
  let store;
  for (let i = 0; i < o.rounds; i++) {
    store = storeOver(await root.getDirectoryHandle(o.grepDir));
    ctx.store = store;
    phase('grep-first');
    firstRuns.push((await timed(() => executeTool(ctx, 'grep', { pattern: o.needle }))).ms);
    store.forgetScan();
    phase('grep');
    const r = await timed(() => executeTool(ctx, 'grep', { pattern: o.needle }));
    output = r.value.output;
    runs.push(r.ms);
  }
  phase('other');
  const keptWalk = [];
  for (let i = 0; i < o.rounds; i++) {
    const kept = storeOver(await root.getDirectoryHandle(o.grepDir), () => 0);
    phase('grep-kept');
    keptWalk.push((await timed(() => executeTool({ ...ctx, store: kept }, 'grep', { pattern: o.needle }))).ms);
  }
  phase('other');
  const listed = await store.list();
  let bytes = 0;
  for (const f of listed) bytes += f.size;

  // The same search with the folder already in memory: the tool's own work.
  const bodies = new Map();
  for (const f of listed) bodies.set(f.path, (await store.getFile(f.path)).body);
  const held = (p) => ({ body: bodies.get(p), size: bodies.get(p).length });
  const memStore = { list: async () => listed, getFile: async (p) => held(p), getMany: async (paths) => paths.map(held), unreadableFolders: () => [] };
  const memCtx = { ...ctx, store: memStore };
  const inMemory = [];
  for (let i = 0; i < o.rounds; i++) inMemory.push((await timed(() => executeTool(memCtx, 'grep', { pattern: o.needle }))).ms);
  return { files: listed.length, bytes, firstMs: firstRuns, ms: runs, keptWalkMs: keptWalk, inMemoryMs: inMemory, hits: output.split('\n').length };
}

async function walkBench(root, o) {
  const store = storeOver(await root.getDirectoryHandle(o.walkDir));
  const runs = [];
  let scan;
  phase('walk');
  for (let i = 0; i < o.rounds; i++) {
    const r = await timed(() => store.scanFolder());
    scan = r.value;
    runs.push(r.ms);
  }
  phase('other');
  return { files: scan.files.size, folders: scan.dirs.size, ms: runs };
}

// Opening a large text file in the chat's editor (the files view over the
// on-computer API), from the click to a painted frame, with the store's
// listing stale as after a pause, so each open walks the folder again.
async function editorBench(root, o) {
  const store = storeOver(await root.getDirectoryHandle(o.editDir));
  const box = document.createElement('div');
  box.innerHTML = '<form data-cz-new-file><input></form><p data-cz-files-summary></p>' +
    '<ul data-cz-tree style="height:300px;overflow:auto"></ul><div data-cz-editor></div>';
  document.body.append(box);
  const style = document.createElement('style');
  style.textContent = '.cz-editor-text{width:900px;height:500px;font-family:monospace}';
  document.head.append(style);
  const view = createFilesView(box, { api: createApi(store) });
  await view.reload();
  // The tree is on screen before anyone can click a file in it.
  void box.offsetHeight;
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const runs = [];
  const wholeRuns = [];
  let chars = 0;
  for (let i = 0; i < o.rounds + 1; i++) {
    store.forgetScan();
    phase(i === 0 ? 'editor-first' : 'editor');
    const t0 = performance.now();
    await view.openFile(o.editFile);
    const area = box.querySelector('[data-cz-editor-text]');
    void area.offsetHeight;
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    runs.push(performance.now() - t0);
    // A large file opens with its beginning; the whole text is laid out
    // only when asked for, and that is timed too.
    const whole = box.querySelector('[data-cz-load-whole]');
    if (whole) {
      const t1 = performance.now();
      whole.click();
      void area.offsetHeight;
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      wholeRuns.push(performance.now() - t1);
    }
    chars = area.value.length;
  }
  phase('other');
  const files = (await store.list()).length;
  box.remove();
  style.remove();
  return { files, chars, firstMs: runs[0], ms: runs.slice(1), wholeMs: wholeRuns };
}

export async function chatCoreBench(options) {
  const o = { rounds: 3, naiveSources: 100, ...options };
  const root = await window.VantelDesktop.folder.showDirectoryPicker();
  return {
    graph: await graphBench(root, o),
    grep: await grepBench(root, o),
    walk: await walkBench(root, o),
    editor: await editorBench(root, o),
    userAgent: navigator.userAgent,
  };
}
