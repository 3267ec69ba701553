import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createLocalMode, etagOf } from '../../site/src/czat/local-mode.js';
import { createMemoryFolder, createLockManager } from './support/memory-folder.js';

const enc = new TextEncoder();

function setup() {
  const mem = createMemoryFolder('Mój folder');
  const locks = createLockManager();
  const mode = createLocalMode({ locks });
  mode.store.setFolder(mem.root, 'Mój folder');
  mode.store.markReady();
  return { mem, mode, api: mode.api, locks };
}

async function rejects(promise, code, status, message) {
  await assert.rejects(promise, (e) => {
    assert.equal(e.code, code);
    assert.equal(e.status, status);
    if (message !== undefined) assert.equal(e.message, message);
    return true;
  });
}

const q = (path) => encodeURIComponent(path);
const versions = async (api, path) => (await api('GET', `/file/versions?path=${q(path)}`)).versions;

test('handles routes exactly the folder paths', () => {
  const { mode } = setup();
  const yes = ['/files', '/graph', '/file?path=a.md', '/file/versions?path=x', '/file/restore', '/export', '/import',
    '/conversations', '/conversations/abc-0123456789', '/conversations/zly?x=1'];
  const no = ['/me', '/me/settings', '/template', '/conversations/a/b', '/file/x', '/filesx', '/keys'];
  for (const p of yes) assert.equal(mode.handles(p), true, p);
  for (const p of no) assert.equal(mode.handles(p), false, p);
});

test('a request made before the folder is ready waits for it', async () => {
  const mem = createMemoryFolder('Późny');
  mem.addFile('a.md', 'a');
  const mode = createLocalMode({ locks: null });
  let answered = null;
  const pending = mode.api('GET', '/files').then((r) => (answered = r));
  await new Promise((r) => setTimeout(r, 10));
  assert.equal(answered, null);
  mode.store.setFolder(mem.root, 'Późny');
  mode.store.markReady();
  await pending;
  assert.equal(answered.folder, 'Późny');
  assert.deepEqual(answered.files.map((f) => f.path), ['a.md']);
});

test('GET /files, /graph; fixed refusals of /export, /import and unknown methods', async () => {
  const { mem, api } = setup();
  mem.addFile('kontekst/ja.md', '# Ja\n');
  mem.addFile('notatki/plan.md', 'zobacz kontekst/ja.md.');
  const files = await api('GET', '/files');
  assert.deepEqual(files.files.map((f) => f.path), ['kontekst/ja.md', 'notatki/plan.md']);
  assert.equal(files.bytes, 5 + 22);
  assert.deepEqual(files.limits, { maxFiles: 1e9, maxWorkspaceBytes: 1e15 });
  assert.equal(files.folder, 'Mój folder');

  const graph = await api('GET', '/graph');
  assert.equal(graph.root, 'Folder „Mój folder” na komputerze');
  assert.deepEqual(graph.edges.map((e) => [e.source, e.target]), [['notatki/plan.md', 'kontekst/ja.md']]);

  for (const [m, p] of [['GET', '/export'], ['POST', '/import'], ['PUT', '/export?x=1']]) {
    await rejects(api(m, p, {}), 'pliki_na_komputerze', 400, 'Twoje pliki są już w folderze „Mój folder” na komputerze.');
  }
  for (const [m, p] of [['POST', '/files'], ['POST', '/file'], ['PUT', '/file/versions'], ['GET', '/file/restore?path=a.md'],
    ['PUT', '/conversations'], ['POST', '/conversations/abc-0123456789']]) {
    await rejects(api(m, p, { path: 'a.md' }), 'nie_ma', 404, 'Nieznany adres.');
  }
});

test('bad paths are "zla_sciezka" with the normalisation message, for every method', async () => {
  const { api } = setup();
  const cases = [
    ['GET', '/file?path=..%2Fx', undefined, 'niedozwolony fragment ścieżki'],
    ['GET', '/file/versions', undefined, 'pusta ścieżka'],
    ['DELETE', '/file?path=%2Fetc%2Fpasswd', undefined, 'ścieżka bezwzględna jest niedozwolona'],
    ['PUT', '/file', { path: '.vantel/x', content: 'x' }, 'ukryte pliki i foldery są niedozwolone'],
    ['POST', '/file/restore', { path: 7, version_id: 'x' }, 'ścieżka musi być tekstem'],
    ['POST', '/file', { path: 'a\\b' }, 'niedozwolone znaki w ścieżce'],
  ];
  for (const [m, p, b, msg] of cases) await rejects(api(m, p, b), 'zla_sciezka', 400, msg);
});

test('a file the chat never wrote: version_id null until the history records it', async () => {
  const { mem, api } = setup();
  mem.addFile('a.md', 'z dysku');
  const view = await api('GET', '/file?path=a.md');
  assert.equal(view.version_id, null);
  assert.equal(view.content, 'z dysku');
  assert.equal(view.binary, false);
  assert.equal(view.etag, await etagOf(enc.encode('z dysku')));
  const list = await versions(api, 'a.md');
  assert.equal(list.length, 1);
  assert.deepEqual(Object.keys(list[0]), ['versionId', 'isLatest', 'lastModified', 'size', 'deleteMarker']);
  assert.equal(list[0].isLatest, true);
  assert.equal(list[0].size, 7);
  assert.equal(list[0].deleteMarker, false);
  assert.equal((await versions(api, 'a.md')).length, 1);
  assert.equal((await api('GET', '/file?path=a.md')).version_id, list[0].versionId);
  // Viewing a version by id.
  const old = await api('GET', `/file?path=a.md&version_id=${list[0].versionId}`);
  assert.equal(old.content, 'z dysku');
  assert.equal(old.version_id, list[0].versionId);
  await rejects(api('GET', '/file?path=b.md'), 'brak_pliku', 404, 'Nie ma takiego pliku.');
  await rejects(api('GET', '/file?path=a.md&version_id=000000000-000000'), 'brak_pliku', 404, 'Nie ma takiej wersji.');
  // Nothing created for a path with neither file nor versions.
  assert.deepEqual(await versions(api, 'nic.md'), []);
  assert.equal(mem.exists('.vantel/wersje/nic.md'), false);
});

test('PUT /file: create, save on etag, overwrite without etag, conflicts and refusals', async () => {
  const { mem, api } = setup();
  const created = await api('PUT', '/file', { path: 'n/a.md', content: 'jeden\ndwa', base_etag: null });
  assert.equal(created.prev_version_id, null);
  assert.equal(created.path, 'n/a.md');
  // The old text of a new file is the empty text: one empty line.
  assert.equal(created.diff, '@@ -1 +1 @@\n-\n+jeden\n+dwa');
  assert.equal((await versions(api, 'n/a.md')).length, 1);

  const saved = await api('PUT', '/file', { path: 'n/a.md', content: 'jeden\ntrzy', base_etag: created.etag });
  assert.equal(saved.prev_version_id, created.version_id);
  assert.equal(saved.diff, '@@ -1 +1 @@\n jeden\n-dwa\n+trzy');
  assert.equal((await versions(api, 'n/a.md')).length, 2);

  await rejects(api('PUT', '/file', { path: 'n/a.md', content: 'x', base_etag: null }), 'konflikt', 409, 'Plik już istnieje. Odśwież widok.');
  await rejects(api('PUT', '/file', { path: 'n/a.md', content: 'x', base_etag: created.etag }), 'konflikt', 409,
    'Plik zmienił się w międzyczasie. Odśwież widok.');
  await rejects(api('PUT', '/file', { path: 'nowy.md', content: 'x', base_etag: created.etag }), 'konflikt', 409,
    'Plik zmienił się w międzyczasie. Odśwież widok.');
  assert.equal(mem.text('n/a.md'), 'jeden\ntrzy');

  // No base etag: overwrites whatever is there now, keeping it as a version.
  mem.addFile('n/a.md', 'z edytora');
  const over = await api('PUT', '/file', { path: 'n/a.md', content: 'z czatu' });
  assert.equal(mem.text('n/a.md'), 'z czatu');
  const kept = await api('GET', `/file?path=n/a.md&version_id=${over.prev_version_id}`);
  assert.equal(kept.content, 'z edytora');

  await rejects(api('PUT', '/file', { path: 'b.md' }), 'brak_tresci', 400, 'Brak treści pliku.');
  await rejects(api('PUT', '/file', { path: 'b.md', content: 'ż'.repeat(500_001) }), 'za_duzy', 400, 'Plik jest za duży.');
  assert.equal(mem.exists('b.md'), false);
});

test('DELETE /file and a deletion by another program leave exactly one marker', async () => {
  const { mem, api } = setup();
  const c = await api('PUT', '/file', { path: 'a.md', content: 'treść', base_etag: null });
  const del = await api('DELETE', '/file?path=a.md');
  assert.equal(del.deleted, true);
  assert.equal(del.prev_version_id, c.version_id);
  assert.equal(mem.exists('a.md'), false);
  let list = await versions(api, 'a.md');
  assert.deepEqual(list.map((v) => [v.versionId, v.deleteMarker, v.size]), [[del.version_id, true, 0], [c.version_id, false, 7]]);
  await rejects(api('GET', `/file?path=a.md&version_id=${del.version_id}`), 'brak_pliku', 404, 'Nie ma takiej wersji.');
  await rejects(api('DELETE', '/file?path=a.md'), 'brak_pliku', 404, 'Nie ma takiego pliku.');

  await api('PUT', '/file', { path: 'b.md', content: 'b', base_etag: null });
  mem.remove('b.md');
  list = await versions(api, 'b.md');
  assert.deepEqual(list.map((v) => v.deleteMarker), [true, false]);
  list = await versions(api, 'b.md');
  assert.deepEqual(list.map((v) => v.deleteMarker), [true, false]);
});

test('undo of a created file deletes it when unchanged and answers 409 after an edit', async () => {
  const { mem, api } = setup();
  const c = await api('PUT', '/file', { path: 'a.md', content: 'nowy', base_etag: null });
  const undo = await api('POST', '/file/restore', { path: 'a.md', version_id: null, expect_version_id: c.version_id });
  assert.equal(undo.restored, null);
  assert.equal(mem.exists('a.md'), false);
  const list = await versions(api, 'a.md');
  assert.deepEqual(list.map((v) => v.deleteMarker), [true, false]);
  assert.equal(list[0].versionId, undo.version_id);

  const d = await api('PUT', '/file', { path: 'd.md', content: 'nowy', base_etag: null });
  mem.addFile('d.md', 'poprawiony');
  await rejects(api('POST', '/file/restore', { path: 'd.md', version_id: null, expect_version_id: d.version_id }), 'konflikt', 409,
    'Plik zmienił się po tej zmianie, cofnięcie mogłoby nadpisać nowszą wersję. Otwórz historię wersji pliku.');
  assert.equal(mem.text('d.md'), 'poprawiony');
});

test('restore guards: absence already there, removed expected version, undo of an edit and of a deletion', async () => {
  const { mem, api, mode } = setup();
  // Absence when the file is already gone: nothing recorded.
  const none = await api('POST', '/file/restore', { path: 'x.md', version_id: null, expect_version_id: null });
  assert.deepEqual(none, { path: 'x.md', version_id: null, restored: null });
  assert.equal(mem.exists('.vantel/wersje/x.md'), false);

  // Undo of an applied change puts the earlier text back.
  const c = await api('PUT', '/file', { path: 'a.md', content: 'przed', base_etag: null });
  const e = await api('PUT', '/file', { path: 'a.md', content: 'po', base_etag: c.etag });
  const undo = await api('POST', '/file/restore', { path: 'a.md', version_id: e.prev_version_id, expect_version_id: e.version_id });
  assert.equal(undo.restored, c.version_id);
  assert.equal(mem.text('a.md'), 'przed');
  assert.equal((await versions(api, 'a.md'))[0].versionId, undo.version_id);

  // Undo of a deletion: expect nothing there, bring the content back.
  const del = await api('DELETE', '/file?path=a.md');
  const back = await api('POST', '/file/restore', { path: 'a.md', version_id: del.prev_version_id, expect_version_id: null });
  assert.equal(mem.text('a.md'), 'przed');
  assert.equal(back.restored, del.prev_version_id);

  // An expected id that names no listed version means "no file expected".
  await rejects(api('POST', '/file/restore', { path: 'a.md', version_id: c.version_id, expect_version_id: '000000000-000000' }),
    'konflikt', 409);
  await mode.store.removeFile('a.md');
  const restored = await api('POST', '/file/restore', { path: 'a.md', version_id: c.version_id, expect_version_id: '000000000-000000' });
  assert.equal(restored.restored, c.version_id);

  // Without expect_version_id the present state is not checked.
  mem.addFile('a.md', 'obcy');
  await api('POST', '/file/restore', { path: 'a.md', version_id: e.version_id });
  assert.equal(mem.text('a.md'), 'po');

  await rejects(api('POST', '/file/restore', { path: 'a.md', version_id: del.version_id }), 'konflikt', 409, 'Nie ma takiej wersji.');
  await rejects(api('POST', '/file/restore', { path: 'a.md', version_id: '000000000-abcdef' }), 'konflikt', 409, 'Nie ma takiej wersji.');
  await rejects(api('POST', '/file/restore', { path: 'a.md' }), 'brak_wersji', 400, 'Podaj wersję.');
  await rejects(api('POST', '/file/restore', { path: 'a.md', version_id: '' }), 'brak_wersji', 400, 'Podaj wersję.');
});

test('writes of the endpoints take the file lock', async () => {
  const { api, locks } = setup();
  const c = await api('PUT', '/file', { path: 'a.md', content: 'a', base_etag: null });
  await versions(api, 'a.md');
  await api('POST', '/file/restore', { path: 'a.md', version_id: null, expect_version_id: c.version_id });
  await api('PUT', '/file', { path: 'a.md', content: 'b', base_etag: null });
  await api('DELETE', '/file?path=a.md');
  assert.deepEqual(locks.taken, Array(5).fill('vantel-lokalny:plik:a.md'));
});

test('the history reads the file under its lock, so a write finishing meanwhile is not followed by stale bytes', async () => {
  const { mem, mode, api, locks } = setup();
  const created = await api('PUT', '/file', { path: 'a.md', content: 'stare', base_etag: null });
  // Another page's write holds the lock while the history is asked for.
  let release;
  const held = locks.request('vantel-lokalny:plik:a.md', {}, () => new Promise((r) => (release = r)));
  const history = api('GET', '/file/versions?path=a.md');
  await new Promise((r) => setTimeout(r, 20));
  mem.addFile('a.md', 'nowe');
  const written = await mode.store.saveVersion('a.md', enc.encode('nowe'));
  release();
  await held;
  const { versions: list } = await history;
  assert.deepEqual(list.map((v) => v.versionId), [written, created.version_id]);
  assert.equal(list[0].size, 4);
  assert.equal((await api('GET', '/file?path=a.md')).version_id, written);
});

test('a file over 2,000,000 bytes shows as binary and is never replaced or deleted without its content kept', async () => {
  const { mem, api } = setup();
  mem.addFile('duzy.iso', new Uint8Array(2_000_001).fill(7));
  const files = await api('GET', '/files');
  assert.equal(files.files[0].size, 2_000_001);
  const view = await api('GET', '/file?path=duzy.iso');
  assert.equal(view.binary, true);
  assert.equal(view.content, null);
  assert.equal(view.size, 2_000_001);
  assert.match(view.etag, /^"duzy-/);
  assert.equal(view.version_id, null);
  // The history records no false one-byte version of it.
  assert.deepEqual(await versions(api, 'duzy.iso'), []);

  const message = 'Plik „duzy.iso” jest zbyt duży (ponad 2 000 000 bajtów), by zachować jego wcześniejszą wersję; zmień go lub usuń poza czatem.';
  await rejects(api('PUT', '/file', { path: 'duzy.iso', content: 'x', base_etag: view.etag }), 'plik_za_duzy', 413, message);
  await rejects(api('PUT', '/file', { path: 'duzy.iso', content: 'x' }), 'plik_za_duzy', 413, message);
  await rejects(api('DELETE', '/file?path=duzy.iso'), 'plik_za_duzy', 413, message);
  await rejects(api('POST', '/file/restore', { path: 'duzy.iso', version_id: null }), 'plik_za_duzy', 413, message);
  assert.equal(mem.bytes('duzy.iso').length, 2_000_001);
  assert.equal(mem.bytes('duzy.iso')[0], 7);
  assert.equal(mem.exists('.vantel/wersje/duzy.iso'), false);
  assert.ok(!mem.fs.log.includes('read duzy.iso'));
});

test('a failure of the folder itself passes through with its own message', async () => {
  const { mem, api } = setup();
  mem.fs.failWrite = (p) => p === 'a.md';
  await assert.rejects(api('PUT', '/file', { path: 'a.md', content: 'x', base_etag: null }), (e) => {
    assert.equal(e.name, 'NotReadableError');
    assert.equal(e.message, 'Dysk odmówił zapisu.');
    assert.equal(e.status, undefined);
    return true;
  });
});

test('conversations: empty list creates nothing; get, bad ids, missing, delete', async () => {
  const { mem, api, mode } = setup();
  assert.deepEqual(await api('GET', '/conversations'), { conversations: [] });
  assert.deepEqual(mem.names(), []);

  const meta = { conv: 'lx1-0123456789', title: 't', created_at: '2024-01-01T00:00:00.000Z', turns: 1 };
  const messages = [
    { role: 'user', parts: [{ type: 'text', text: 'hej' }], ts: '2024-01-01T00:00:00.000Z' },
    { role: 'assistant', provider: 'p', model: 'm', parts: [{ type: 'opaque', data: 1 }, { type: 'text', text: 'ok' }], extra: 1 },
  ];
  await mode.store.saveConversation(meta, messages);
  const list = await api('GET', '/conversations');
  assert.deepEqual(list.conversations.map((c) => c.conv), ['lx1-0123456789']);

  const got = await api('GET', '/conversations/lx1-0123456789');
  assert.equal(got.conv, 'lx1-0123456789');
  assert.equal(got.turns, 1);
  assert.equal(typeof got.bytes, 'number');
  assert.deepEqual(got.messages, [
    { role: 'user', ts: '2024-01-01T00:00:00.000Z', parts: [{ type: 'text', text: 'hej' }] },
    { role: 'assistant', provider: 'p', model: 'm', parts: [{ type: 'text', text: 'ok' }] },
  ]);

  for (const id of ['ZLE', '..%2Fx', 'abc-012345678', '%E0%A4%A']) {
    await rejects(api('GET', `/conversations/${id}`), 'zla_rozmowa', 400, 'Zły identyfikator rozmowy.');
  }
  await rejects(api('GET', '/conversations/abc-0123456789'), 'zla_rozmowa', 404, 'Nie ma takiej rozmowy.');
  mem.addFile('.vantel/rozmowy/pop-0123456789.meta.json', '{');
  await rejects(api('GET', '/conversations/pop-0123456789'), 'zla_rozmowa', 404, 'Nie ma takiej rozmowy.');

  assert.deepEqual(await api('DELETE', '/conversations/lx1-0123456789'), { deleted: true });
  assert.deepEqual(await api('DELETE', '/conversations/lx1-0123456789'), { deleted: true });
  assert.deepEqual(await api('GET', '/conversations'), { conversations: [] });
});

test('an empty folder (hidden entries only) is filled from the template, a fill cut short is completed, a used one is left alone', async () => {
  const requests = [];
  const serverApi = async (method, path) => {
    requests.push(`${method} ${path}`);
    return { files: [{ path: 'CLAUDE.md', content: 'Instrukcja' }, { path: '../zly.md', content: 'x' }, { path: 'kontekst/ja.md', content: 'Ja' }] };
  };
  const mem = createMemoryFolder('Pusty');
  mem.addFile('.vantel/rozmowy/x.meta.json', '{}');
  const mode = createLocalMode({ locks: null, serverApi });
  mode.store.setFolder(mem.root, 'Pusty');
  assert.equal(await mode.connection.seedIfEmpty(), 2);
  assert.deepEqual(requests, ['GET /template']);
  assert.equal(mem.text('kontekst/ja.md'), 'Ja');
  assert.equal(mem.exists('.vantel/wersje'), false);

  assert.equal(await mode.connection.seedIfEmpty(), 0);
  // A fill cut short leaves some of the template: the next pick completes
  // it, without touching what is there; a folder with a file of the
  // user's own is the user's and is left alone.
  mem.remove('kontekst/ja.md');
  mem.addFile('CLAUDE.md', 'Instrukcja poprawiona');
  assert.equal(await mode.connection.seedIfEmpty(), 1);
  assert.equal(mem.text('kontekst/ja.md'), 'Ja');
  assert.equal(mem.text('CLAUDE.md'), 'Instrukcja poprawiona');
  mem.remove('kontekst/ja.md');
  mem.addFile('moje.md', 'moje');
  assert.equal(await mode.connection.seedIfEmpty(), 0);
  assert.equal(mem.exists('kontekst/ja.md'), false);
});

test('the remembered folder is keyed by the e-mail address in lower case', async () => {
  const { userKey } = await import('../../site/src/czat/local-mode.js');
  const a = await userKey('Ala@Example.PL');
  assert.match(a, /^[0-9a-f]{24}$/);
  assert.equal(a, await userKey('ala@example.pl'));
  assert.notEqual(a, await userKey('ola@example.pl'));
});
