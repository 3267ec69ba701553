// The chat store over the desktop folder handles with and without their
// batched extension, in Chromium against the real core: the same listing,
// reads, searches and diagram over random trees (NFD names included), and
// held content that never outlives an outside change.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import fc from 'fast-check';

import { startHarness } from './support/harness.mjs';

let h;
let root;

before(async () => {
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'vantel-czat-batch-'));
  h = await startHarness({ pickFolder: root });
  await h.page.goto(h.url + 'konto/');
  await h.page.evaluate(async () => {
    window.__picked = await window.VantelDesktop.folder.showDirectoryPicker();
  });
});

after(async () => {
  await h?.close();
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

function writeTree(dir, tree) {
  for (const [rel, content] of Object.entries(tree)) {
    const file = path.join(dir, ...rel.split('/'));
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, content);
  }
}

// Everything the chat reads from a folder, by a store over `sub` of the
// picked folder, once through the extension and once through a handle that
// offers only the standard interface.
function compareInPage(sub, patterns) {
  return h.page.evaluate(async ({ sub, patterns }) => {
    const { createStore, createApi, LIMITS } = await import('/czat/local-mode.js');
    const { executeTool } = await import('/czat/agent-core.js');
    const { regexSearch } = await import('/czat/local/regex-search.js');
    const dir = await window.__picked.getDirectoryHandle(sub);
    const plain = {
      kind: 'directory',
      name: dir.name,
      values: () => dir.values(),
      getDirectoryHandle: (n, o) => dir.getDirectoryHandle(n, o),
      getFileHandle: (n, o) => dir.getFileHandle(n, o),
      removeEntry: (n, o) => dir.removeEntry(n, o),
    };
    async function everything(handle) {
      const store = createStore({ locks: null });
      store.setFolder(handle, 'F');
      store.markReady();
      const list = await store.list();
      const files = [];
      for (const f of list) {
        const rec = await store.getFile(f.path);
        files.push({ path: f.path, size: rec.size, etag: rec.etag, body: Array.from(rec.body) });
      }
      const ctx = { store, limits: LIMITS, writeMode: 'propose', regexSearch };
      const searches = [];
      for (const p of patterns) {
        searches.push((await executeTool(ctx, 'grep', { pattern: p })).output);
        searches.push((await executeTool(ctx, 'grep', { pattern: p, ignore_case: true })).output);
      }
      // Expressions the store answers with candidate lines: each match holds a literal.
      for (const p of ['(kot|żółw) \\S', '^ala.*a$']) {
        searches.push((await executeTool(ctx, 'grep', { pattern: p, regex: true })).output);
        searches.push((await executeTool(ctx, 'grep', { pattern: p, regex: true, ignore_case: true })).output);
      }
      searches.push((await executeTool(ctx, 'list_files', {})).output);
      const graph = await createApi(store)('GET', '/graph');
      return { list, files, searches, graph: { files: graph.files, edges: graph.edges, skipped: graph.skipped, truncated: graph.truncated } };
    }
    return { batched: await everything(dir), plain: await everything(plain), hasBatch: !!dir[Symbol.for('vantel.folder.batch')] };
  }, { sub, patterns });
}

const NAME_PIECES = ['a', 'B', 'ż', 'z\u0307', 'o\u0301', 'ó', ' ', '-', '1', '%', '+'];
const name = fc.array(fc.constantFrom(...NAME_PIECES), { minLength: 1, maxLength: 4 }).map((a) => a.join(''))
  .filter((n) => !n.endsWith(' ') && n.trim() !== '');
const folderName = fc.oneof(name, fc.constantFrom('.ukryty', 'node_modules', 'notatki', 'kontekst', 'skille'));
const fileName = fc.tuple(name, fc.constantFrom('.md', '.txt', '.bin', '')).map(([n, e]) => n + e);
const relPath = fc.tuple(fc.array(folderName, { maxLength: 3 }), fileName).map(([dirs, f]) => [...dirs, f].join('/'));
const content = fc.oneof(
  fc.array(fc.constantFrom('ala ', 'kot ', 'ŻÓŁW ', 'notatki/a.md ', '@a ', '\n', '\r\n', 'igła '), { maxLength: 30 }).map((a) => a.join('')),
  fc.uint8Array({ maxLength: 40 }).map((b) => Buffer.from(b)),
);

test('the store answers the same with and without the batched extension', async () => {
  let run = 0;
  await fc.assert(
    fc.asyncProperty(fc.dictionary(relPath, content, { minKeys: 1, maxKeys: 12 }), async (tree) => {
      const sub = `r${run++}`;
      const dir = path.join(root, sub);
      fs.mkdirSync(dir);
      // A name and a folder of that name cannot both exist; keep the first.
      const kept = {};
      for (const [rel, c] of Object.entries(tree)) {
        const clash = Object.keys(kept).some((k) => k.startsWith(rel + '/') || rel.startsWith(k + '/'));
        if (!clash) kept[rel] = c;
      }
      writeTree(dir, kept);
      const r = await compareInPage(sub, ['igła', 'żółw', 'a']);
      assert.equal(r.hasBatch, true);
      assert.deepEqual(r.batched, r.plain);
    }),
    { numRuns: 25 },
  );
});

test('held content never outlives an outside change', async () => {
  const dir = path.join(root, 'zmiany');
  writeTree(dir, { 'a.md': 'pierwsza', 'b.md': 'bbbb', 'c.md': 'do usunięcia', 'd.md': 'plik', 'e.md': 'eeee' });
  const at = (rel) => path.join(dir, rel);
  const step = (what) => h.page.evaluate(async (what) => {
    const { createStore } = await import('/czat/local-mode.js');
    if (!window.__changes) {
      const store = createStore({ locks: null });
      store.setFolder(await window.__picked.getDirectoryHandle('zmiany'), 'F');
      store.markReady();
      window.__changes = store;
    }
    const store = window.__changes;
    const dec = new TextDecoder();
    // As after a pause: the next read walks the folder again.
    if (what === 'walk') store.forgetScan();
    const paths = ['a.md', 'b.md', 'c.md', 'd.md', 'e.md'];
    const many = await store.getMany(paths);
    const single = [];
    for (const p of paths) single.push(await store.getFile(p));
    const text = (r) => (r ? dec.decode(r.body) : null);
    return { many: many.map(text), single: single.map(text), cached: store.cachedBytes() };
  }, what);

  const first = await step('walk');
  assert.deepEqual(first.many, ['pierwsza', 'bbbb', 'do usunięcia', 'plik', 'eeee']);
  assert.ok(first.cached > 0);

  const old = fs.statSync(at('e.md'));
  fs.writeFileSync(at('a.md'), 'druga, dłuższa');                  // size changes
  fs.writeFileSync(at('b.md'), 'BBBB');                            // same size, new time
  fs.utimesSync(at('b.md'), new Date(2030, 0, 1), new Date(2030, 0, 1));
  fs.rmSync(at('c.md'));                                           // deleted
  fs.rmSync(at('d.md'));                                           // replaced by a folder
  fs.mkdirSync(at('d.md'));
  fs.writeFileSync(at('e.md'), 'EEEE');                            // same size, time put back
  fs.utimesSync(at('e.md'), old.atime, old.mtime);

  // Reads after the next walk see every change.
  const walked = await step('walk');
  assert.deepEqual(walked.many, ['druga, dłuższa', 'BBBB', null, null, 'EEEE']);
  assert.deepEqual(walked.single, walked.many);

  // A single read asks the disk at once, before any new walk.
  const back = fs.statSync(at('a.md'));
  fs.writeFileSync(at('a.md'), 'trzecia, dłuższa');
  fs.utimesSync(at('a.md'), back.atime, back.mtime);
  const now = await step('no-walk');
  assert.equal(now.single[0], 'trzecia, dłuższa');
});

test('a conditional write checks the disk, not held content', async () => {
  const dir = path.join(root, 'zapis');
  writeTree(dir, { 'plan.md': 'wersja 1' });
  const etag = await h.page.evaluate(async () => {
    const { createStore } = await import('/czat/local-mode.js');
    const store = createStore({ locks: null });
    store.setFolder(await window.__picked.getDirectoryHandle('zapis'), 'F');
    store.markReady();
    window.__zapis = store;
    await store.getMany(['plan.md']);
    return (await store.getFile('plan.md')).etag;
  });
  fs.writeFileSync(path.join(dir, 'plan.md'), 'wersja 2');
  const outcome = await h.page.evaluate(async (etag) => {
    try {
      await window.__zapis.put('plan.md', 'wersja z czatu', { ifMatch: etag });
      return 'zapisano';
    } catch (err) {
      return err.code;
    }
  }, etag);
  assert.equal(outcome, 'konflikt');
  assert.equal(fs.readFileSync(path.join(dir, 'plan.md'), 'utf8'), 'wersja 2');
});

test('the desktop walk and reads keep to the page folder rules', async () => {
  const dir = path.join(root, 'zasady');
  const seg = (ch, n) => ch.repeat(n);
  const longest = `${seg('a', 100)}/${seg('b', 100)}/${seg('c', 95)}.md`; // 300 units
  const deepest = 'p0/p1/p2/p3/p4/p5/p6/f.md'; // 8 levels
  writeTree(dir, {
    [longest]: 'x',
    [`${seg('a', 100)}/${seg('b', 100)}/${seg('c', 96)}.md`]: 'x',
    [`${seg('n', 117)}.md`]: 'x',
    [`${seg('n', 118)}.md`]: 'x',
    [deepest]: 'x',
    'p0/p1/p2/p3/p4/p5/p6/p7/f.md': 'x',
    '.ukryty/a.md': 'x',
    '.plik.md': 'x',
    'node_modules/a.md': 'x',
    'x/__MACOSX/a.md': 'x',
    'x/ok.md': 'x',
    'Thumbs.db': 'x',
    'desktop.ini': 'x',
    // A zero byte as the last byte the binary test looks at, and one past it.
    'zero-7999.bin': Buffer.concat([Buffer.from(seg('a', 7999)), Buffer.from([0]), Buffer.from(seg('a', 100))]),
    'zero-8000.txt': Buffer.concat([Buffer.from(seg('a', 8000)), Buffer.from([0]), Buffer.from(seg('a', 100))]),
  });
  const r = await h.page.evaluate(async () => {
    const { createStore } = await import('/czat/local-mode.js');
    const { asText } = await import('/czat/agent-core.js');
    const dir = await window.__picked.getDirectoryHandle('zasady');
    const plain = {
      kind: 'directory',
      name: dir.name,
      values: () => dir.values(),
      getDirectoryHandle: (n, o) => dir.getDirectoryHandle(n, o),
      getFileHandle: (n, o) => dir.getFileHandle(n, o),
    };
    async function seen(handle) {
      const store = createStore({ locks: null });
      store.setFolder(handle, 'F');
      store.markReady();
      const list = (await store.list()).map((f) => f.path);
      const heads = await store.getMany(['zero-7999.bin', 'zero-8000.txt'], { textOnly: true });
      return { list, lengths: heads.map((x) => x.body.length), binary: heads.map((x) => asText(x.body) === null) };
    }
    return { batched: await seen(dir), plain: await seen(plain) };
  });
  const expected = [longest, deepest, `${seg('n', 117)}.md`, 'x/ok.md', 'zero-7999.bin', 'zero-8000.txt'].sort();
  assert.deepEqual(r.batched.list, expected);
  assert.deepEqual(r.plain.list, expected);
  // The desktop read stops at the page's probe for the binary file only.
  assert.deepEqual(r.batched.lengths, [8000, 8101]);
  assert.deepEqual(r.plain.lengths, [8100, 8101]);
  assert.deepEqual(r.batched.binary, [true, false]);
  assert.deepEqual(r.plain.binary, [true, false]);
});
