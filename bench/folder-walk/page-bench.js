// Runs inside an application page, through VantelDesktop.folder only: a
// module that both drivers load into a page of the app origin (run.mjs in
// Chromium, window-bench.js in the real window). The result is a plain
// JSON-able object of timings.
//
// options: { walkDir, readDir, rounds, concurrency }
//   walkDir  folder under the picked root holding the tree to walk
//   readDir  folder under the picked root holding the files to read
export async function folderWalkBench(options) {
  const { walkDir, readDir, rounds = 3, concurrency = 8 } = options;
  const root = await window.VantelDesktop.folder.showDirectoryPicker();

  // The walk the chat's folder tools do: one listing per folder, and the
  // size and time of every file from that listing's metadata.
  async function walk(dir, acc) {
    acc.folders++;
    for await (const h of dir.values()) {
      if (h.kind === "directory") await walk(h, acc);
      else {
        const f = await h.getFile();
        acc.files++;
        acc.bytes += f.size;
      }
    }
    return acc;
  }

  async function readAll(handles, inFlight) {
    let next = 0;
    let bytes = 0;
    async function worker() {
      while (next < handles.length) {
        const h = handles[next++];
        bytes += (await (await h.getFile()).arrayBuffer()).byteLength;
      }
    }
    await Promise.all(Array.from({ length: inFlight }, worker));
    return bytes;
  }

  const timed = async (fn) => {
    const t0 = performance.now();
    const value = await fn();
    return { ms: performance.now() - t0, value };
  };

  const walkRoot = await root.getDirectoryHandle(walkDir);
  const readRoot = await root.getDirectoryHandle(readDir);
  const walks = [];
  for (let i = 0; i < rounds; i++) {
    walks.push(await timed(() => walk(walkRoot, { folders: 0, files: 0, bytes: 0 })));
  }

  const reads = { sequential: [], parallel: [] };
  let readFiles = 0;
  for (let i = 0; i < rounds; i++) {
    for (const [inFlight, into] of [[1, reads.sequential], [concurrency, reads.parallel]]) {
      const handles = [];
      for await (const h of readRoot.values()) if (h.kind === "file") handles.push(h);
      readFiles = handles.length;
      into.push(await timed(() => readAll(handles, inFlight)));
    }
  }

  return {
    userAgent: navigator.userAgent,
    walk: walks.map((w) => ({ ms: w.ms, ...w.value })),
    read: {
      files: readFiles,
      concurrency,
      sequential: reads.sequential.map((r) => ({ ms: r.ms, bytes: r.value })),
      parallel: reads.parallel.map((r) => ({ ms: r.ms, bytes: r.value })),
    },
  };
}
