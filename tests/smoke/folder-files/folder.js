// The folder round trip in the real window's web engine: pick a folder (the
// smoke case answers the native dialog), then create, write, read, list and
// remove through VantelDesktop.folder. The page reports one line,
// "FOLDER-SMOKE {json}" or "FOLDER-SMOKE-FAILED reason", through the smoke
// host's smoke_report command; the case checks the disk itself.
const { invoke } = window.__HOST__.core;
const report = (line) => invoke('smoke_report', { line });

const FOLDER = 'Teczka ąę 🚀 50% + x';
const NAMES = ['notatki z zajęć.txt', '100% gotowe.md', 'a+b=c.txt', 'Zażółć gęślą jaźń.txt', '🎉 urodziny 🎂.txt', '%41%2F.txt'];
const REMOVED = NAMES.slice(0, 2);

async function roundTrip() {
  const root = await window.VantelDesktop.folder.showDirectoryPicker();
  const dir = await root.getDirectoryHandle(FOLDER, { create: true });
  for (const name of NAMES) {
    const w = await (await dir.getFileHandle(name, { create: true })).createWritable();
    await w.write('treść: ');
    await w.write(new TextEncoder().encode(name));
    await w.close();
  }
  const texts = {};
  for await (const [name, h] of dir) texts[name] = await (await h.getFile()).text();
  const bytes = new Uint8Array(256).map((_, i) => i);
  const bin = await (await dir.getFileHandle('bajty.bin', { create: true })).createWritable();
  await bin.write(bytes);
  await bin.close();
  const back = new Uint8Array(await (await (await dir.getFileHandle('bajty.bin')).getFile()).arrayBuffer());
  for (const name of REMOVED) await dir.removeEntry(name);
  const left = [];
  for await (const k of dir.keys()) left.push(k);
  let missing;
  try {
    await dir.getFileHandle(REMOVED[0]);
  } catch (e) {
    missing = [e.name, e.message];
  }
  // The batched extension in this engine: one walk, one framed read, and
  // the chat store answering the same with it as without it.
  const batch = dir[Symbol.for('vantel.folder.batch')];
  const walked = await batch.walk({});
  const files = walked.entries.filter((e) => e.kind === 'file');
  const answers = await batch.read(files.map((e) => e.handle));
  const batchedTexts = {};
  files.forEach((e, i) => {
    batchedTexts[e.path] = answers[i].error ? answers[i].error.name : new TextDecoder().decode(answers[i].bytes);
  });
  const { createStore } = await import('/czat/local-mode.js');
  const plain = { kind: 'directory', name: dir.name, values: () => dir.values(), getDirectoryHandle: (n, o) => dir.getDirectoryHandle(n, o), getFileHandle: (n, o) => dir.getFileHandle(n, o) };
  const storeView = async (handle) => {
    const store = createStore({ locks: null });
    store.setFolder(handle, FOLDER);
    store.markReady();
    const out = [];
    for (const f of await store.list()) out.push([f.path, f.size, (await store.getFile(f.path)).etag]);
    return JSON.stringify(out);
  };
  const storeSame = (await storeView(dir)) === (await storeView(plain));
  return {
    batchedNames: walked.entries.map((e) => e.path),
    batchedTexts,
    storeSame,
    root: root.name,
    folder: FOLDER,
    names: NAMES,
    removed: REMOVED,
    texts,
    bytesBack: back.length === 256 && back.every((b, i) => b === i),
    left,
    missing,
    permission: await root.queryPermission(),
    userAgent: navigator.userAgent,
  };
}

roundTrip().then(
  (r) => report('FOLDER-SMOKE ' + JSON.stringify(r)),
  (e) => report('FOLDER-SMOKE-FAILED ' + (e && e.name) + ': ' + (e && e.message)),
);
