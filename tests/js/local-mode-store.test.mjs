import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  createStore,
  newVersionId,
  vidTime,
  etagOf,
  newConversationId,
  CONV_RE,
  LIMITS,
  MAX_WALK,
} from '../../site/src/czat/local-mode.js';
import { executeTool } from '../../site/src/czat/agent-core.js';
import { createMemoryDir, createMemoryFolder, createLockManager } from './support/memory-folder.js';

const enc = new TextEncoder();
const dec = new TextDecoder();

function setup({ now, caseInsensitive, batched, watchable } = {}) {
  const mem = createMemoryFolder('Mój folder', { caseInsensitive, batched, watchable });
  const locks = createLockManager();
  const store = createStore({ locks, now });
  store.setFolder(mem.root, 'Mój folder');
  store.markReady();
  return { mem, store, locks };
}

const versionNames = (mem, path) => mem.names(`.vantel/wersje/${path}`) || [];

test('version ids grow strictly even when the clock stands still or steps back', () => {
  const ids = [newVersionId(5_000_000), newVersionId(5_000_000), newVersionId(4_000_000), newVersionId(9e12)];
  for (const id of ids) assert.match(id, /^[0-9a-z]{9}-[0-9a-f]{6}$/);
  const sorted = [...ids].sort();
  assert.deepEqual(sorted, ids);
  assert.equal(new Set(ids.map((id) => id.slice(0, 9))).size, 4);
  assert.equal(vidTime(ids[3]), new Date(9e12).toISOString());
  assert.match(newConversationId(), CONV_RE);
});

test('etag is a quoted 20-digit SHA-256 prefix', async () => {
  // SHA-256("abc") = ba7816bf8f01cfea414140de5dae2223...
  assert.equal(await etagOf(enc.encode('abc')), '"ba7816bf8f01cfea4141"');
});

test('listing hides dot entries, node_modules, system files and too deep paths; sorts by code units', async () => {
  const { mem, store } = setup();
  mem.addFile('b.md', 'b');
  mem.addFile('B.md', 'B');
  mem.addFile('a/x.md', 'x');
  mem.addFile('.git/config', 'x');
  mem.addFile('.ukryty.md', 'x');
  mem.addFile('node_modules/p/i.js', 'x');
  mem.addFile('a/__MACOSX/y.md', 'x');
  mem.addFile('Thumbs.db', 'x');
  mem.addFile('Icon\r', 'x');
  mem.addFile('1/2/3/4/5/6/7/ok.md', 'x'); // 8 segments
  mem.addFile('1/2/3/4/5/6/7/8/za-gleboko.md', 'x');
  const paths = (await store.list()).map((f) => f.path);
  assert.deepEqual(paths, ['1/2/3/4/5/6/7/ok.md', 'B.md', 'a/x.md', 'b.md']);
});

test('an NFD name is listed and addressed in NFC and written under its on-disk spelling', async () => {
  const { mem, store } = setup();
  mem.addFile('Zażółć/źdźbło.md', 'stara', { nfd: true });
  const nfc = 'Zażółć/źdźbło.md'.normalize('NFC');
  const listed = await store.list();
  assert.deepEqual(listed.map((f) => f.path), [nfc]);
  const rec = await store.getFile(nfc);
  assert.equal(dec.decode(rec.body), 'stara');
  await store.put(nfc, 'nowa', { ifMatch: rec.etag });
  // Still one folder, spelled as on disk, holding the new text.
  assert.deepEqual(mem.names().filter((n) => !n.startsWith('.')), ['Zażółć'.normalize('NFD')]);
  assert.equal(mem.text('Zażółć/źdźbło.md'.normalize('NFD')), 'nowa');
  assert.deepEqual(mem.names('Zażółć'.normalize('NFD')), ['źdźbło.md'.normalize('NFD')]);
  // A new file next to it goes into the existing folder as well.
  await store.put('Zażółć/druga.md'.normalize('NFC'), 'x', { ifNoneMatch: '*' });
  assert.deepEqual(mem.names().filter((n) => !n.startsWith('.')), ['Zażółć'.normalize('NFD')]);
});

test('conditional writes keep versions: new file, etag chain, identical content, cap of 20', async () => {
  const { mem, store } = setup();
  const first = await store.put('notatki/a.md', 'v0', { ifNoneMatch: '*' });
  assert.equal(first.prevVersionId, null);
  assert.equal(first.etag, await etagOf(enc.encode('v0')));
  assert.equal((await store.versionList('notatki/a.md')).length, 1);

  const second = await store.put('notatki/a.md', 'v1', { ifMatch: first.etag });
  // The snapshot found the newest version equal to the file: no extra copy.
  assert.equal(second.prevVersionId, first.versionId);
  assert.equal((await store.versionList('notatki/a.md')).length, 2);

  // The same text again writes nothing and keeps no version.
  const same = await store.put('notatki/a.md', 'v1', { ifMatch: second.etag });
  assert.equal(same.prevVersionId, second.versionId);
  assert.equal(same.versionId, second.versionId);
  assert.equal(same.etag, second.etag);
  assert.equal((await store.versionList('notatki/a.md')).length, 2);

  let etag = same.etag;
  let last;
  for (let i = 2; i <= 20; i++) {
    last = await store.put('notatki/a.md', `v${i}`, { ifMatch: etag });
    etag = last.etag;
  }
  const list = await store.versionList('notatki/a.md');
  assert.equal(list.length, 20);
  assert.equal(versionNames(mem, 'notatki/a.md').length, 20);
  assert.equal(list[0].versionId, last.versionId);
  const newest = await store.readVersion('notatki/a.md', last.versionId);
  assert.equal(dec.decode(newest.bytes), 'v20');
  assert.equal(await store.readVersion('notatki/a.md', first.versionId), null);
});

test('a conflicting write throws "konflikt" and writes nothing', async () => {
  const { mem, store } = setup();
  const w = await store.put('a.md', 'moje', {});
  mem.addFile('a.md', 'ktoś inny');
  const cases = [
    { ifMatch: w.etag },
    { ifNoneMatch: '*' },
  ];
  for (const cond of cases) {
    await assert.rejects(store.put('a.md', 'nadpisane', cond), (e) => e.code === 'konflikt' && e.message === 'konflikt');
  }
  await assert.rejects(store.put('brak.md', 'x', { ifMatch: w.etag }), { code: 'konflikt' });
  assert.equal(mem.text('a.md'), 'ktoś inny');
  assert.equal(mem.exists('brak.md'), false);
  assert.equal((await store.versionList('a.md')).length, 1);
  assert.equal(versionNames(mem, 'brak.md').length, 0);
});

test('a write over content changed outside the chat keeps that content as a version', async () => {
  const { mem, store } = setup();
  await store.put('a.md', 'z czatu', {});
  mem.addFile('a.md', 'z edytora');
  const w = await store.put('a.md', 'znowu z czatu');
  const kept = await store.readVersion('a.md', w.prevVersionId);
  assert.equal(dec.decode(kept.bytes), 'z edytora');
  assert.equal((await store.versionList('a.md')).length, 3);
});

const writeTool = (store, path, content) => executeTool({ store, limits: LIMITS, writeMode: 'apply' }, 'write_file', { path, content });
const versionTexts = async (store, path) =>
  Promise.all((await store.versionList(path)).reverse().map(async (v) => dec.decode(await store.versionBytes(v))));

test('grep with case kept reads only the files holding the needle, and answers as without the extension', async () => {
  const files = {
    'a.md': 'Zażółć gęślą jaźń\nnic',
    'b.md': 'tu nic nie ma',
    'c/d.md': 'druga linia\nzażółć GĘŚLĄ\nZażółć gęślą',
    'e.bin': '\u0000Zażółć gęślą',
    'f.md': 'ZAŻÓŁĆ',
  };
  const run = async (batched, input) => {
    let now = 1_700_000_000_000;
    const { mem, store } = setup({ batched, now: () => now });
    for (const [p, text] of Object.entries(files)) mem.addFile(p, text);
    const ctx = { store, limits: LIMITS, writeMode: 'apply' };
    const out = [];
    const reads = [];
    const readsSoFar = () => (batched ? mem.root[Symbol.for('vantel.folder.batch')].reads : null);
    for (const i of input) {
      out.push((await executeTool(ctx, 'grep', i)).output);
      reads.push(readsSoFar());
    }
    // A file changed since the last search is read again, not taken as lacking.
    mem.addFile('b.md', 'teraz Zażółć gęślą');
    now += 60_000;
    out.push((await executeTool(ctx, 'grep', input[0])).output);
    reads.push(readsSoFar());
    return { out, reads };
  };
  const input = [{ pattern: 'Zażółć gęślą' }, { pattern: 'zażółć gęślą', ignore_case: true }, { pattern: 'nic' }];
  const plain = await run(false, input);
  const batched = await run(true, input);
  assert.deepEqual(batched.out, plain.out);
  assert.match(plain.out[0], /^a\.md:1: Zażółć gęślą jaźń\nc\/d\.md:3: Zażółć gęślą$/);
  assert.match(plain.out[3], /b\.md:1: teraz Zażółć gęślą/);
  // Files read so far after each search. First: a.md, c/d.md and the binary
  // e.bin hold the bytes; the case-blind one finds those held and the other
  // two holding its text in no letter case; "nic" reads b.md; the changed
  // b.md is read once more.
  assert.deepEqual(batched.reads, [3, 3, 4, 5]);
});

// Both ways the store reads a folder: handle by handle, and through the
// desktop application's batched walk and reads.
for (const batched of [false, true]) {
const how = batched ? ' (batched reads)' : '';

test(`paths the listing hides are still files: a create conflicts, a replacement keeps a version${how}`, async () => {
  for (const path of ['node_modules/pakiet/index.js', 'a/__MACOSX/b.md', 'desktop.ini', 'zdjecia/Thumbs.db']) {
    const { mem, store } = setup({ batched });
    mem.addFile(path, 'stare');
    assert.deepEqual(await store.list(), [], path);
    await assert.rejects(store.put(path, 'nowe', { ifNoneMatch: '*' }), { code: 'konflikt' }, path);
    assert.equal(mem.text(path), 'stare', path);
    const r = await writeTool(store, path, 'nowe');
    assert.equal(r.output, `Zastąpiono treść ${path}.`, path);
    assert.equal(r.change.kind, 'update', path);
    assert.equal(mem.text(path), 'nowe', path);
    assert.deepEqual(await versionTexts(store, path), ['stare', 'nowe'], path);
    assert.deepEqual(await store.list(), [], path);
  }
  // A hidden path that does not exist is created as before, and stays unlisted.
  const { mem, store } = setup({ batched });
  assert.equal((await writeTool(store, 'node_modules/nowy.js', 'x')).output, 'Utworzono node_modules/nowy.js.');
  assert.equal(mem.text('node_modules/nowy.js'), 'x');
  assert.deepEqual(await store.list(), []);
});

test(`on a case-insensitive drive a create under another letter case is that file${how}`, async () => {
  const { mem, store } = setup({ caseInsensitive: true, batched });
  mem.addFile('CLAUDE.md', 'instrukcje');
  mem.addFile('Notatki/Plan.md', 'plan');
  await assert.rejects(store.put('claude.md', 'x', { ifNoneMatch: '*' }), { code: 'konflikt' });
  assert.equal((await writeTool(store, 'claude.md', 'nowe')).output, 'Zastąpiono treść claude.md.');
  assert.equal((await writeTool(store, 'notatki/PLAN.md', 'nowy plan')).output, 'Zastąpiono treść notatki/PLAN.md.');
  // Only the folder spelled otherwise: the file's own name is listed there.
  assert.equal((await writeTool(store, 'notatki/Plan.md', 'nowy plan')).output, 'Zastąpiono treść notatki/Plan.md.');
  // The files keep their names on disk and are listed once.
  assert.deepEqual(mem.names().filter((n) => !n.startsWith('.')), ['CLAUDE.md', 'Notatki']);
  assert.deepEqual(mem.names('Notatki'), ['Plan.md']);
  assert.equal(mem.text('CLAUDE.md'), 'nowe');
  assert.equal(mem.text('Notatki/Plan.md'), 'nowy plan');
  assert.deepEqual((await store.list()).map((f) => f.path), ['CLAUDE.md', 'Notatki/Plan.md']);
  assert.deepEqual(await versionTexts(store, 'claude.md'), ['instrukcje', 'nowe']);
  await store.removeFile('claude.md');
  assert.equal(mem.exists('CLAUDE.md'), false);
  assert.deepEqual((await store.list()).map((f) => f.path), ['Notatki/Plan.md']);

  // A case-sensitive disk holds both spellings side by side.
  const plain = setup({ batched });
  plain.mem.addFile('CLAUDE.md', 'instrukcje');
  assert.equal((await writeTool(plain.store, 'claude.md', 'inny')).output, 'Utworzono claude.md.');
  assert.equal(plain.mem.text('CLAUDE.md'), 'instrukcje');
  assert.equal(plain.mem.text('claude.md'), 'inny');
});

test(`a case-sensitive disk's own file of another spelling is never taken for the listed one${how}`, async () => {
  // "claude.md" appears outside after the walk that listed only "CLAUDE.md".
  const { mem, store } = setup({ batched });
  mem.addFile('CLAUDE.md', 'instrukcje');
  assert.deepEqual((await store.list()).map((f) => f.path), ['CLAUDE.md']);
  mem.addFile('claude.md', 'z zewnątrz');
  await store.writeFile('claude.md', enc.encode('nowe'));
  assert.equal(mem.text('CLAUDE.md'), 'instrukcje');
  assert.equal(mem.text('claude.md'), 'nowe');
});
}

test('a version that fails to write leaves no entry behind', async () => {
  const { mem, store } = setup();
  mem.addFile('a.md', 'moje');
  mem.fs.failWrite = (p) => p.startsWith('.vantel/wersje/');
  const rec = await store.getFile('a.md');
  await assert.rejects(store.put('a.md', 'nowe', { ifMatch: rec.etag }), { name: 'NotReadableError' });
  assert.equal(mem.text('a.md'), 'moje');
  assert.deepEqual(versionNames(mem, 'a.md'), []);
  await assert.rejects(store.saveVersion('a.md', enc.encode('x')), { name: 'NotReadableError' });
  assert.deepEqual(await store.versionList('a.md'), []);
  mem.fs.failWrite = null;
  await store.put('a.md', 'nowe', { ifMatch: rec.etag });
  assert.deepEqual(await versionTexts(store, 'a.md'), ['moje', 'nowe']);
});

test('a new version sorts above ids from a clock that ran ahead and is never pruned at once', async () => {
  const { mem, store } = setup();
  const ahead = Date.UTC(2600, 0, 1);
  const aheadIds = Array.from({ length: 20 }, (_, i) => `${(ahead + i).toString(36).padStart(9, '0')}-00000${i % 10}`);
  for (const id of aheadIds) mem.addFile(`.vantel/wersje/a.md/${id}`, `z przyszłości ${id}`);
  mem.addFile('a.md', 'teraz');
  const rec = await store.getFile('a.md');
  const w = await store.put('a.md', 'nowe', { ifMatch: rec.etag });
  const list = await store.versionList('a.md');
  assert.equal(list.length, 20);
  assert.deepEqual(list.slice(0, 2).map((v) => v.versionId), [w.versionId, w.prevVersionId]);
  assert.equal(dec.decode((await store.readVersion('a.md', w.prevVersionId)).bytes), 'teraz');
  assert.ok(w.prevVersionId > aheadIds.at(-1));
  // The page's own sequence is not dragged into the future by that folder.
  assert.ok(newVersionId() < aheadIds[0]);
});

test('writes of one file run under its lock, one after another', async () => {
  const { mem, store, locks } = setup();
  const w = await store.put('a.md', 'start', {});
  // Both writes read the same etag; serialised, the second sees the first's change.
  const results = await Promise.allSettled([
    store.put('a.md', 'pierwszy', { ifMatch: w.etag }),
    store.put('a.md', 'drugi', { ifMatch: w.etag }),
  ]);
  assert.equal(results[0].status, 'fulfilled');
  assert.equal(results[1].status, 'rejected');
  assert.equal(results[1].reason.code, 'konflikt');
  assert.equal(mem.text('a.md'), 'pierwszy');
  assert.ok(locks.taken.every((n) => n === 'vantel-lokalny:plik:a.md'));
  assert.equal(locks.taken.length, 3);
});

test('without Web Locks the same steps run unlocked', async () => {
  const mem = createMemoryFolder();
  const store = createStore({ locks: null });
  store.setFolder(mem.root, 'x');
  const w = await store.put('a.md', 'a', { ifNoneMatch: '*' });
  assert.ok(w.versionId);
  const doc = JSON.stringify({ version: 1, conversation_id: 'abc-0123456789', messages: [] });
  assert.equal(await store.saveConversation({ conv: 'abc-0123456789' }, []), doc.length);
});

// A save cut off before its bytes landed (a failing disk here; a kill in the
// window) must not leave a record file behind that reads as damaged.
test('a first save that fails leaves no empty conversation record', async () => {
  const { mem, store } = setup({ batched: true });
  const rec = '.vantel/rozmowy/abc-0123456789.json';
  mem.fs.failWrite = (p) => p === rec;
  await assert.rejects(store.saveConversation({ conv: 'abc-0123456789' }, []), { name: 'NotReadableError' });
  mem.fs.failWrite = null;
  assert.equal(mem.exists(rec), false);
  const msg = [{ role: 'user', content: 'Cześć' }];
  await store.saveConversation({ conv: 'abc-0123456789' }, msg);
  await store.saveConversation({ conv: 'abc-0123456789' }, [...msg, { role: 'assistant', content: 'Hej' }]);
  assert.equal(JSON.parse(mem.text(rec)).messages.length, 2);
  assert.equal(JSON.parse(mem.text('.vantel/rozmowy/abc-0123456789.meta.json')).conv, 'abc-0123456789');
});

test('a file over 2,000,000 bytes is listed with its size, never read, and not replaced', async () => {
  const { mem, store } = setup();
  mem.addFile('film.bin', new Uint8Array(2_000_001));
  const [entry] = await store.list();
  assert.equal(entry.size, 2_000_001);
  const rec = await store.getFile('film.bin');
  assert.deepEqual([...rec.body], [0]);
  assert.equal(rec.size, 2_000_001);
  assert.match(rec.etag, /^"duzy-2000001-\d+"$/);
  await assert.rejects(store.put('film.bin', 'nadpis', { ifMatch: rec.etag }), (e) => {
    assert.equal(e.code, 'plik_za_duzy');
    assert.equal(e.status, 413);
    assert.equal(
      e.message,
      'Plik „film.bin” jest zbyt duży (ponad 2 000 000 bajtów), by zachować jego wcześniejszą wersję; zmień go lub usuń poza czatem.',
    );
    return true;
  });
  assert.equal(mem.bytes('film.bin').length, 2_000_001);
  assert.equal(versionNames(mem, 'film.bin').length, 0);
  assert.ok(!mem.fs.log.includes('read film.bin'));
});

test('a folder with more entries than MAX_WALK is used as far as it is indexed, and the tools say so', async () => {
  for (const batched of [false, true]) {
    const { mem, store } = setup({ batched });
    mem.addFile('a.md', 'igła');
    // Hidden entries count themselves; the contents of hidden folders are not walked.
    mem.addFile('.cache/nie-liczone', '');
    for (let i = 0; i < MAX_WALK; i++) mem.addFile(`.f${i}`, '');
    mem.addFile('z.md', 'igła');
    const ctx = { store, limits: LIMITS, writeMode: 'apply' };
    const note = '[w folderze jest ponad 200 000 elementów; widać tylko pierwsze 200 000]';
    assert.equal((await executeTool(ctx, 'list_files', {})).output, `a.md (5 B)\n${note}`);
    assert.equal((await executeTool(ctx, 'grep', { pattern: 'igła' })).output, `a.md:1: igła\n${note}`);
    assert.equal(store.indexLimited(), true);
    // Files past the limit are still files.
    assert.equal(dec.decode((await store.getFile('z.md')).body), 'igła');
  }
});

test('a watched folder is walked once: outside changes reach the index and evict what was read', async () => {
  let now = 0;
  const { mem, store } = setup({ batched: true, watchable: true, now: () => now });
  const batch = mem.root[Symbol.for('vantel.folder.batch')];
  mem.addFile('a.md', 'stare');
  mem.addFile('g/b.md', 'b');
  const paths = async () => (await store.list()).map((f) => f.path);
  assert.deepEqual(await paths(), ['a.md', 'g/b.md']);
  assert.equal(dec.decode((await store.getMany(['a.md']))[0].body), 'stare');
  assert.equal(store.watched(), true);

  now += 60_000;
  mem.addFile('a.md', 'nowe, dłuższe');
  batch.changed(['a.md']);
  assert.equal(dec.decode((await store.getMany(['a.md']))[0].body), 'nowe, dłuższe');
  mem.addFile('n/m/c.md', 'c');
  mem.addFile('.vantel/x', 'x');
  batch.changed(['n', '.vantel']);
  mem.remove('g');
  batch.changed(['g']);
  assert.deepEqual(await paths(), ['a.md', 'n/m/c.md']);
  // A path the index lacks is asked of the disk, not found by a walk.
  mem.addFile('nowy.md', 'n');
  assert.equal(dec.decode((await store.getFile('nowy.md')).body), 'n');
  // The store's own writes are in the index at once.
  await store.put('d.md', 'd', { ifNoneMatch: '*' });
  assert.ok((await paths()).includes('d.md'));
  // A file written into a folder the store made, removed from outside
  // before any listing named that folder, leaves the index too.
  await store.put('nowy/gleboko/e.md', 'e', { ifNoneMatch: '*' });
  assert.ok((await paths()).includes('nowy/gleboko/e.md'));
  mem.remove('nowy');
  batch.changed(['nowy']);
  assert.ok(!(await paths()).some((p) => p.startsWith('nowy/')));
  assert.equal(batch.walks, 1);
  // Lost changes: the next use walks again.
  batch.lost();
  assert.deepEqual(await paths(), ['a.md', 'd.md', 'n/m/c.md', 'nowy.md']);
  assert.equal(batch.walks, 2);
});

test('a folder that cannot be watched, or whose watch ends, is walked again and says why', async () => {
  let now = 0;
  const { mem, store } = setup({ batched: true, watchable: true, now: () => now });
  const batch = mem.root[Symbol.for('vantel.folder.batch')];
  const paths = async () => (await store.list()).map((f) => f.path);
  mem.addFile('a.md', 'a');
  assert.deepEqual(await paths(), ['a.md']);
  assert.equal(store.watched(), true);
  assert.equal(store.unwatchedBecause(), null);
  batch.endWatch('wyczerpany limit obserwowanych folderów');
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(store.watched(), false);
  assert.equal(store.unwatchedBecause(), 'wyczerpany limit obserwowanych folderów');
  mem.addFile('b.md', 'b');
  now += 60_000;
  assert.deepEqual(await paths(), ['a.md', 'b.md'], 'an outside change found by a walk');
  assert.equal(store.watched(), false, 'not tried again at every walk');

  const other = setup({ batched: true, watchable: true, now: () => now });
  other.mem.fs.watchRefused = 'system plików nie zgłasza zmian';
  other.mem.addFile('c.md', 'c');
  assert.deepEqual((await other.store.list()).map((f) => f.path), ['c.md']);
  assert.equal(other.store.watched(), false);
  assert.equal(other.store.unwatchedBecause(), 'system plików nie zgłasza zmian');
});

test('a scan is reused for 1500 ms; a missing path walks afresh', async () => {
  let now = 0;
  const { mem, store } = setup({ now: () => now });
  mem.addFile('a.md', 'a');
  await store.list();
  await store.list();
  assert.equal(mem.count('list'), 1);
  now = 1499;
  await store.getFile('a.md');
  assert.equal(mem.count('list'), 1);
  await store.getFile('brak.md');
  assert.equal(mem.count('list'), 2);
  now = 1499 + 1500;
  await store.list();
  assert.equal(mem.count('list'), 3);
});

test('conversations: empty folder lists nothing and creates nothing', async () => {
  const { mem, store } = setup();
  assert.deepEqual(await store.listConversations(), []);
  assert.deepEqual(await store.versionList('nigdy.md'), []);
  assert.equal(await store.loadConversation('abc-0123456789'), null);
  assert.deepEqual(mem.names(), []);
});

test('conversations: save, load, list order, invalid records, every one listed', async () => {
  const { mem, store, locks } = setup();
  const messages = [{ role: 'user', parts: [{ type: 'text', text: 'cześć' }], ts: '2024-01-01T00:00:00.000Z' }];
  const meta = { conv: 'abc-0123456789', title: 'cześć', created_at: '2024-01-01T00:00:00.000Z', turns: 0 };
  const bytes = await store.saveConversation(meta, messages);
  const doc = mem.text('.vantel/rozmowy/abc-0123456789.json');
  assert.equal(doc, JSON.stringify({ version: 1, conversation_id: 'abc-0123456789', messages }));
  assert.equal(bytes, enc.encode(doc).length);
  assert.equal(JSON.parse(mem.text('.vantel/rozmowy/abc-0123456789.meta.json')).bytes, bytes);
  assert.deepEqual(locks.taken, ['vantel-lokalny:rozmowa:abc-0123456789']);

  const loaded = await store.loadConversation('abc-0123456789');
  assert.deepEqual(loaded.messages, messages);
  assert.equal(loaded.meta.title, 'cześć');

  mem.addFile('.vantel/rozmowy/zly.meta.json', JSON.stringify({ conv: 'ZLY', created_at: '9999' }));
  mem.addFile('.vantel/rozmowy/popsuty.meta.json', '{nie json');
  mem.addFile('.vantel/rozmowy/bez-0000000000.meta.json', JSON.stringify({ conv: 'bez-0000000000', created_at: '2025' }));
  mem.addFile('.vantel/rozmowy/bez-0000000000.json', 'popsuty');
  for (let i = 0; i < 200; i++) {
    const conv = `x${i}-${String(i).padStart(10, '0')}`;
    mem.addFile(
      `.vantel/rozmowy/${conv}.meta.json`,
      JSON.stringify({ conv, created_at: '2023-01-01', updated_at: `2024-06-${String((i % 28) + 1).padStart(2, '0')}T${String(i % 24).padStart(2, '0')}:${String(i).padStart(3, '0')}` }),
    );
  }
  const list = await store.listConversations();
  assert.equal(list.length, 202);
  assert.equal(list[0].conv, 'bez-0000000000'); // "2025" sorts above every 2024 update
  assert.ok(!list.some((r) => r.conv === 'ZLY'));
  assert.equal(list.at(-1).conv, 'abc-0123456789'); // the oldest (created 2024-01-01) is still reachable
  const keys = list.map((r) => r.updated_at ?? r.created_at);
  assert.deepEqual(keys, [...keys].sort().reverse());

  assert.deepEqual((await store.loadConversation('bez-0000000000')).messages, []);
  assert.equal(await store.loadConversation('../etc'), null);

  await store.deleteConversation('abc-0123456789');
  await store.deleteConversation('abc-0123456789');
  assert.equal(mem.exists('.vantel/rozmowy/abc-0123456789.json'), false);
  assert.equal(await store.loadConversation('abc-0123456789'), null);
});

test('waiting callers are released in order once the store is ready', async () => {
  const store = createStore({ locks: null });
  const order = [];
  const a = store.whenReady().then(() => order.push('a'));
  const b = store.whenReady().then(() => order.push('b'));
  await new Promise((r) => setTimeout(r, 5));
  assert.deepEqual(order, []);
  store.markReady();
  await Promise.all([a, b]);
  assert.deepEqual(order, ['a', 'b']);
});

test('parallel reads after the reuse window share one walk', async () => {
  let t = 0;
  const { mem, store } = setup({ now: () => t });
  for (let d = 0; d < 5; d++) for (let f = 0; f < 4; f++) mem.addFile(`d${d}/f${f}.md`, `treść ${d}.${f}`);
  await store.list();
  t += 10_000;  // the first walk is stale now
  mem.resetCounts();
  const paths = [];
  for (let d = 0; d < 5; d++) for (let f = 0; f < 4; f++) paths.push(`d${d}/f${f}.md`);
  const got = await Promise.all(paths.map((p) => store.getFile(p)));
  assert.equal(got.filter(Boolean).length, 20);
  assert.equal(mem.count('list'), 6, 'one listing of the root and of each of the five folders');
  // A path that is missing still demands a walk of its own.
  mem.resetCounts();
  assert.equal(await store.getFile('d0/nowy.md'), null);
  assert.equal(mem.count('list'), 6);
});

test('a sub-folder that cannot be listed is passed over and reported by the walk and the tools', async () => {
  const root = createMemoryDir({ 'a.md': 'szukany', 'zamkniety/x.md': 'szukany', 'b/c.md': 'szukany' });
  let closed = 'zamkniety';
  root.hooks.beforeOp = (op, path) => {
    if (op === 'values' && path === closed) throw new DOMException(`system nie pozwala na dostęp: ${path}`, 'NotAllowedError');
  };
  const store = createStore({ locks: null });
  store.setFolder(root, 'F');
  store.markReady();
  assert.deepEqual((await store.list()).map((f) => f.path), ['a.md', 'b/c.md']);
  assert.deepEqual(store.unreadableFolders(), [{ path: 'zamkniety', reason: 'system nie pozwala na dostęp: zamkniety' }]);
  const ctx = { store, limits: LIMITS, writeMode: 'apply', regexSearch: () => Promise.reject(new Error('unused')) };
  const note = '[pominięto folder zamkniety: system nie pozwala na dostęp: zamkniety]';
  assert.equal((await executeTool(ctx, 'list_files', {})).output, `a.md (7 B)\nb/c.md (7 B)\n${note}`);
  assert.equal((await executeTool(ctx, 'grep', { pattern: 'szukany' })).output, `a.md:1: szukany\nb/c.md:1: szukany\n${note}`);
  // A search of another folder does not mention it; one inside it does.
  assert.equal((await executeTool(ctx, 'list_files', { path: 'b' })).output, 'b/c.md (7 B)');
  assert.equal((await executeTool(ctx, 'grep', { pattern: 'szukany', path: 'zamkniety/g' })).output, `Brak trafień.\n${note}`);
  // The chosen folder itself failing still fails the walk.
  closed = '';
  await assert.rejects(store.currentScan(true), { name: 'NotAllowedError' });
});

test('grep searches every file within its time budget, and says how many it searched when the time ran out', async () => {
  const tree = {};
  for (let i = 0; i < 1003; i++) tree[`n/${String(i).padStart(4, '0')}.md`] = i === 1002 ? 'igła' : 'siano';
  const store = createStore({ locks: null });
  store.setFolder(createMemoryDir(tree), 'F');
  store.markReady();
  const ctx = { store, limits: LIMITS, writeMode: 'apply', regexSearch: () => Promise.reject(new Error('unused')) };
  assert.equal((await executeTool(ctx, 'grep', { pattern: 'igła' })).output, 'n/1002.md:1: igła');
  // A clock that moves 10 ms per look: the 10 s budget lasts 1000 files.
  let t = 0;
  const slow = { ...ctx, clock: () => (t += 10) };
  assert.equal((await executeTool(slow, 'grep', { pattern: 'igła' })).output,
    'Brak trafień.\n[przeszukano 1000 z 1003 plików; limit czasu 10 s]');
});

test('checked replacement: an outside save landing during a chat write, a restore or an unconditional write is never lost', async () => {
  const { mem, store } = setup({ batched: true });
  const contents = (path) => versionNames(mem, path).map((n) => mem.text(`.vantel/wersje/${path}/${n}`));
  const first = await store.put('a.md', 'v1', { ifNoneMatch: '*' });
  const second = await store.put('a.md', 'v2', { ifMatch: first.etag });
  // The replaced content equals the newest version: it is not kept twice.
  assert.deepEqual(contents('a.md'), ['v1', 'v2']);
  assert.equal(second.prevVersionId, first.versionId);

  // The outside save lands after the page read the file, before the swap.
  const outsideSave = (text) => {
    mem.fs.beforeReplace = (target) => {
      if (target.name !== 'a.md') return;
      mem.fs.beforeReplace = null;
      mem.addFile('a.md', text);
    };
  };
  outsideSave('z edytora');
  await assert.rejects(store.put('a.md', 'czat', { ifMatch: second.etag }), { code: 'konflikt' });
  assert.equal(mem.text('a.md'), 'z edytora');
  assert.deepEqual(contents('a.md'), ['v1', 'v2'], 'the rejected content leaves no version');

  outsideSave('znowu z edytora');
  const old = await store.getFile('a.md');
  await assert.rejects(store.restoreBytes('a.md', enc.encode('v1'), old), { code: 'konflikt' });
  assert.equal(mem.text('a.md'), 'znowu z edytora');

  // Unconditional: the change goes through, and what it replaced is a version.
  const third = await store.put('a.md', 'v3');
  assert.deepEqual(contents('a.md'), ['v1', 'v2', 'znowu z edytora', 'v3']);
  assert.equal(mem.text(`.vantel/wersje/a.md/${third.prevVersionId}`), 'znowu z edytora');

  // A write that fails leaves the file and removes the new content's version.
  mem.fs.failWrite = (path) => path === 'a.md';
  await assert.rejects(store.put('a.md', 'v4'), { name: 'NotReadableError' });
  mem.fs.failWrite = null;
  assert.equal(mem.text('a.md'), 'v3');
  assert.deepEqual(contents('a.md'), ['v1', 'v2', 'znowu z edytora', 'v3']);
});

test('a change is one call to the desktop, whose ids rise above a version written by a clock ahead', async () => {
  const { mem, store } = setup({ batched: true });
  const batch = mem.root[Symbol.for('vantel.folder.batch')];
  // Another copy of the app, its clock a year ahead, kept a version.
  const ahead = `${(Date.now() + 365 * 86400e3).toString(36).padStart(9, '0')}-abcdef`;
  mem.addFile(`.vantel/wersje/nowy/a.md/${ahead}`, 'z innej kopii');
  const first = await store.put('nowy/a.md', 'v1', { ifNoneMatch: '*' });
  const second = await store.put('nowy/a.md', 'v2', { ifMatch: first.etag });
  assert.equal(batch.committed, 2);
  assert.equal(mem.text('nowy/a.md'), 'v2');
  const names = versionNames(mem, 'nowy/a.md').sort();
  assert.deepEqual(names, [ahead, first.versionId, second.versionId], 'newer than the version from ahead');
  assert.equal(second.prevVersionId, first.versionId);
  assert.equal((await store.getFile('nowy/a.md')).etag, second.etag);
});

test('a search goes on past a file it cannot read and says so', async () => {
  const { mem, store } = setup({ batched: true });
  mem.addFile('a.md', 'szukany tekst');
  mem.addFile('zamkniety.md', 'szukany tekst');
  mem.addFile('z.md', 'tu też szukany');
  mem.fs.unreadable = new Set(['zamkniety.md']);
  const ctx = { store, limits: LIMITS, writeMode: 'apply' };
  for (const input of [{ pattern: 'szukany' }, { pattern: 'SZUKANY', ignore_case: true }, { pattern: 'szuk.ny', regex: true }]) {
    const r = await executeTool({ ...ctx, regexSearch: undefined }, 'grep', input).catch((e) => ({ output: String(e), isError: true }));
    if (input.regex && r.isError) continue; // the regex search needs its worker
    assert.ok(!r.isError, r.output);
    assert.match(r.output, /^a\.md:1: szukany tekst\nz\.md:1: tu też szukany/);
    assert.match(r.output, /\[pominięto plik zamkniety\.md: system nie pozwala na dostęp: zamkniety\.md\]/);
  }
  // Readable again: the note goes.
  mem.fs.unreadable.clear();
  const again = await executeTool(ctx, 'grep', { pattern: 'szukany' });
  assert.doesNotMatch(again.output, /pominięto/);
  // A change still fails on a file it cannot read: nothing is written blind.
  mem.fs.unreadable.add('a.md');
  await assert.rejects(store.getFile('a.md'));
});

test('a change waits while another copy of the app holds the folder lock of that file', async () => {
  const { mem, store } = setup({ batched: true });
  mem.fs.heldElsewhere = new Set(['plik:a.md']);
  let done = false;
  const put = store.put('a.md', 'nowe', { ifNoneMatch: '*' }).then(() => (done = true));
  await new Promise((r) => setTimeout(r, 60));
  assert.equal(done, false, 'written while the other copy held the lock');
  assert.equal(mem.exists('a.md'), false);
  mem.fs.heldElsewhere.clear();
  await put;
  assert.equal(mem.text('a.md'), 'nowe');
});

test('checked removal: the removed content is the version before the marker; an outside save meanwhile stays', async () => {
  const { mem, store } = setup({ batched: true });
  const contents = (path) => versionNames(mem, path).map((n) => [n.endsWith('.usuniety'), mem.text(`.vantel/wersje/${path}/${n}`)]);
  await store.put('a.md', 'v1', { ifNoneMatch: '*' });
  const read = await store.getFile('a.md');
  mem.fs.beforeReplace = () => {
    mem.fs.beforeReplace = null;
    mem.addFile('a.md', 'z edytora');
  };
  await assert.rejects(store.removeChecked('a.md', read), { code: 'konflikt' });
  assert.equal(mem.text('a.md'), 'z edytora');
  const again = await store.getFile('a.md');
  const removed = await store.removeChecked('a.md', again);
  assert.equal(mem.exists('a.md'), false);
  assert.deepEqual(contents('a.md'), [[false, 'v1'], [false, 'z edytora'], [true, '']]);
  assert.equal(mem.text(`.vantel/wersje/a.md/${removed.prev}`), 'z edytora');
});

test('two names that differ only in their Unicode form: both can be listed, read, searched and changed, each under its own path', async () => {
  const tool = (store, name, input) => executeTool({ store, limits: LIMITS, writeMode: 'apply' }, name, input);
  const nfc = 'notatki/zażółć.md';
  const twin = 'notatki/zażółć (NFD).md';
  for (const batched of [false, true]) {
    for (const nfdFirst of [false, true]) {
      const what = `batched ${batched}, NFD made first ${nfdFirst}`;
      const { mem, store } = setup({ batched });
      const files = [
        [nfc, 'złożone\n'],
        [nfc.normalize('NFD'), 'rozłożone\n'],
      ];
      for (const [p, text] of nfdFirst ? files.reverse() : files) mem.addFile(p, text);
      // The one spelled in NFC keeps the name, whichever was met first.
      assert.deepEqual((await store.list()).map((f) => f.path).sort(), [twin, nfc].sort(), what);
      const listed = await tool(store, 'list_files', {});
      assert.match(listed.output, /\[w folderze są dwa pliki o nazwie „zażółć\.md” w różnych zapisach znaków \(NFC i NFD\); ten w zapisie NFD jest dostępny jako „zażółć \(NFD\)\.md”\]/, what);
      assert.doesNotMatch(listed.output, /pominięto/, what);
      assert.match((await tool(store, 'read_file', { path: nfc })).output, /złożone/, what);
      assert.match((await tool(store, 'read_file', { path: twin })).output, /rozłożone/, what);
      const found = await tool(store, 'grep', { pattern: 'ożone' });
      assert.match(found.output, /zażółć\.md/, what);
      assert.match(found.output, /zażółć \(NFD\)\.md/, what);
      // A change of the twin lands in its own spelling on disk, never in the other file.
      const edited = await tool(store, 'edit_file', { path: twin, old_string: 'rozłożone', new_string: 'zmienione' });
      assert.ok(!edited.is_error, `${what}: ${edited.output}`);
      assert.equal(mem.text(nfc.normalize('NFD')), 'zmienione\n', what);
      assert.equal(mem.text(nfc), 'złożone\n', what);
      assert.equal(mem.exists(twin), false, what);
      assert.match((await tool(store, 'read_file', { path: twin })).output, /zmienione/, what);
    }
    // A real file named as the twin's path keeps it, met before the twins
    // or after them; the twin is numbered.
    for (const realLast of [false, true]) {
      const { mem, store } = setup({ batched });
      const files = [
        [nfc.normalize('NFD'), 'rozłożone\n'],
        [twin, 'prawdziwy\n'],
        [nfc, 'złożone\n'],
      ];
      if (realLast) files.push(files.splice(1, 1)[0]);
      for (const [p, text] of files) mem.addFile(p, text);
      assert.deepEqual((await store.list()).map((f) => f.path).sort(), [twin, 'notatki/zażółć (NFD 2).md', nfc].sort());
      assert.match((await tool(store, 'read_file', { path: twin })).output, /prawdziwy/);
      assert.match((await tool(store, 'read_file', { path: 'notatki/zażółć (NFD 2).md' })).output, /rozłożone/);
      const notes = (await tool(store, 'list_files', {})).output.split('\n').filter((l) => l.startsWith('[w folderze'));
      assert.deepEqual(notes, ['[w folderze są dwa pliki o nazwie „zażółć.md” w różnych zapisach znaków (NFC i NFD); ten w zapisie NFD jest dostępny jako „zażółć (NFD 2).md”]']);
    }
  }
});

test('the conversation list reads its summary instead of every record, and never believes it over the records', async () => {
  // The folder's clock, behind the page's as a disk's is.
  let clock = 1_700_000_000_000;
  const mem = createMemoryFolder('Mój folder', { now: () => clock });
  const store = createStore({ locks: createLockManager() });
  store.setFolder(mem.root, 'Mój folder');
  store.markReady();
  const dir = '.vantel/rozmowy';
  const metaOf = (i, title = `Rozmowa ${i}`) => ({ conv: `s${i}-${String(i).padStart(10, '0')}`, title, updated_at: `2025-01-${String(i + 1).padStart(2, '0')}` });
  const writeMeta = (meta) => mem.addFile(`${dir}/${meta.conv}.meta.json`, JSON.stringify(meta));
  // Conversations of other days, a minute apart.
  for (let i = 0; i < 20; i++) {
    writeMeta(metaOf(i));
    clock += 60_000;
  }
  const settle = () => new Promise((r) => setImmediate(r));
  // Lists after the time granularity has passed, and answers how many
  // records it read and the titles it listed.
  const list = async () => {
    clock += 10_000;
    mem.resetCounts();
    const got = await store.listConversations();
    await settle();
    const reads = mem.fs.log.filter((l) => l.startsWith('read ') && l.endsWith('.meta.json')).length;
    return { reads, titles: got.map((m) => m.title) };
  };
  // A record written just before the summary's reading is read again once
  // more; after that the summary serves them all.
  const settled = async () => {
    for (let n = 0; n < 3; n++) if ((await list()).reads === 0) return true;
    return false;
  };
  const titles = (n, change = {}) => Array.from({ length: n }, (_, i) => change[n - 1 - i] ?? `Rozmowa ${n - 1 - i}`);

  assert.deepEqual(await list(), { reads: 20, titles: titles(20) }, 'no summary yet: every record read');
  assert.ok(mem.exists(`${dir}/spis.json`));
  assert.deepEqual(await list(), { reads: 1, titles: titles(20) }, 'only the newest is read again');
  assert.deepEqual(await list(), { reads: 0, titles: titles(20) }, 'all from the summary');

  // Outside writes are seen at the next opening.
  writeMeta(metaOf(3, 'Nowy tytuł spoza strony'));
  assert.deepEqual(await list(), { reads: 1, titles: titles(20, { 3: 'Nowy tytuł spoza strony' }) });
  writeMeta(metaOf(20));
  mem.remove(`${dir}/${metaOf(7).conv}.meta.json`);
  const after = (await list()).titles;
  assert.equal(after.length, 20);
  assert.equal(after[0], 'Rozmowa 20');
  assert.ok(!after.includes('Rozmowa 7'));
  assert.ok(await settled());

  // A record rewritten with the same size within a coarse time step (2 s
  // on FAT) keeps its size and time: the summary still matches them, and
  // must not be believed.
  const node = writeMeta(metaOf(5, 'Tytuł A'));
  clock += 1000;
  writeMeta(metaOf(6));
  await store.listConversations();
  await settle();
  node.bytes = new TextEncoder().encode(JSON.stringify(metaOf(5, 'Tytuł B')));
  assert.ok((await list()).titles.includes('Tytuł B'));
  assert.ok(await settled());

  // A damaged or forged summary is rebuilt from the records, never believed.
  const truth = (await list()).titles;
  for (const bad of [
    '{"version":1,"records":',
    'null',
    JSON.stringify({ version: 1, records: { [`${metaOf(2).conv}.meta.json`]: { size: 1, mtime: 1, bound: 9e15, meta: { conv: metaOf(9).conv, title: 'podrobiony' } } } }),
  ]) {
    mem.addFile(`${dir}/spis.json`, bad);
    const got = await list();
    assert.deepEqual(got.titles, truth, bad);
    assert.equal(got.reads, 20, bad);
    assert.ok(await settled(), `${bad}: rebuilt`);
  }
});

test('an outside rewrite of a conversation record at any instant of an opening of the list shows at the next one (2,000 runs, 2 s file times)', async () => {
  // Time runs 40 ms per folder operation; file times are cut to 2 s.
  let time = 1_700_000_000_000;
  const coarse = () => Math.floor(time / 2000) * 2000;
  const mem = createMemoryFolder('Mój folder', { now: coarse });
  const store = createStore({ locks: createLockManager() });
  store.setFolder(mem.root, 'Mój folder');
  store.markReady();
  const dir = '.vantel/rozmowy';
  const conv = (i) => `r${i}-${String(i).padStart(10, '0')}`;
  // Titles of one length, so a rewrite keeps the record's size.
  const record = (i, n) => JSON.stringify({ conv: conv(i), title: `T${String(n).padStart(6, '0')}`, updated_at: `2025-02-${String(i + 1).padStart(2, '0')}` });
  const nodes = [];
  for (let i = 0; i < 8; i++) {
    nodes.push(mem.addFile(`${dir}/${conv(i)}.meta.json`, record(i, 0)));
    time += i % 3 === 0 ? 700 : 60_000;
  }
  let inject = null;
  mem.fs.hooks.beforeOp = async () => {
    time += 40;
    if (inject && --inject.at <= 0) {
      const { node, text } = inject;
      inject = null;
      node.bytes = new TextEncoder().encode(text);
      node.mtime = coarse();
    }
  };
  const titleOf = (list, i) => list.find((m) => m.conv === conv(i))?.title;
  await store.listConversations();
  let seq = 0;
  let wrong = 0;
  for (let run = 0; run < 2000; run++) {
    // A few runs in a row on one record, so rewrites meet within one file time.
    const i = Math.floor(run / 4) % nodes.length;
    const text = record(i, ++seq);
    inject = { node: nodes[i], text, at: 1 + ((run * 7919) % 40) };
    await store.listConversations();
    // The write has landed by now (or lands before the next listing starts).
    if (inject) {
      const { node } = inject;
      inject = null;
      node.bytes = new TextEncoder().encode(text);
      node.mtime = coarse();
    }
    await new Promise((r) => setImmediate(r));
    time += (run * 31) % 1500;
    const next = await store.listConversations();
    if (titleOf(next, i) !== JSON.parse(text).title) wrong++;
  }
  assert.equal(wrong, 0);
});
