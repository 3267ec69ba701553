// On-computer mode of the chat: the user's files, their earlier versions and
// the conversations live in one folder picked on this computer. This module
// holds the store over that folder, the turn loop that drives the step
// service, the answers to the chat page's file and conversation requests,
// and the folder connection shown in the page.
//
// The folder is reached only through a File System Access directory handle
// (the desktop folder bridge or the browser's own picker).

import {
  normalizePath,
  asText,
  byteLength,
  simpleDiff,
  forDisplay,
  isMessageRecord,
  executeTool,
  describeCall,
  firstMessageParts,
  dateMessagePart,
  userMessage,
  toolMessage,
} from './agent-core.js';
import { buildGraph, visibleOnDiagram, comparePaths, GRAPH_LIMITS } from './graph-core.js';
import { plural, FILES } from './dom.js';
import { batchOf, createContentCache, readThroughCache } from './batched-folder.js';

// ---------------------------------------------------------------------------
// Constants

export const HIDDEN_DIR = '.vantel';
export const CONV_DIR = 'rozmowy';
export const VERSIONS_DIR = 'wersje';
export const MARKER_SUFFIX = '.usuniety';
export const KEEP_VERSIONS = 20;
export const MAX_WALK = 50000;
export const MAX_READ = 2000000;
export const MAX_DEPTH = 8;
export const SYSTEM_FILES = ['thumbs.db', 'desktop.ini', 'icon\r'];
export const CONV_RE = /^[a-z0-9]+-[a-f0-9]{10}$/;
export const LIMITS = Object.freeze({
  maxFileBytes: 1000000,
  maxFiles: 1e9,
  maxWorkspaceBytes: 1e15,
  maxToolOutputBytes: 50000,
});

export const SCAN_REUSE_MS = 1500;
export const MAX_CONVERSATIONS = 200;
export const LOCK_PREFIX = 'vantel-lokalny:';
export const REGEX_WORKER_URL = '/czat/regex-worker.js';
export const REGEX_TIME_LIMIT_MS = 2000;
export const LONG_CONVERSATION_BYTES = 1500000;

const VERSION_ID_RE = /^[0-9a-z]{9}-[0-9a-f]{6}$/;
const SKIPPED_DIRS = new Set(['node_modules', '__MACOSX']);
const CONTROL_OR_BACKSLASH_RE = /[\u0000-\u001f\u007f\\]/;
const MAX_PATH_UNITS = 300;
const MAX_SEGMENT_UNITS = 120;

const encoder = new TextEncoder();
const EMPTY = new Uint8Array(0);

// ---------------------------------------------------------------------------
// Errors in the form the chat page's cloud client reports a failed request.

export function requestError(code, status, message) {
  const err = new Error(message);
  err.code = code;
  err.status = status;
  return err;
}

const TOO_MANY_ENTRIES = 'W folderze jest ponad 50 000 elementów. Wskaż mniejszy folder, np. swój folder AI.';

// A file over MAX_READ is never read, so the store cannot keep its content as
// a version. Replacing or deleting it through the chat would lose that
// content for good, so every such replacement or deletion is refused; the
// user can still change or remove the file outside the chat.
export function largeFileError(path) {
  return requestError(
    'plik_za_duzy',
    413,
    `Plik „${path}” jest zbyt duży (ponad 2 000 000 bajtów), by zachować jego wcześniejszą wersję; zmień go lub usuń poza czatem.`,
  );
}

function refuseUnkeepable(path, file) {
  if (file && file.size > MAX_READ) throw largeFileError(path);
}

function conflictError() {
  return requestError('konflikt', 409, 'konflikt');
}

function isNotFound(err) {
  return !!err && (err.name === 'NotFoundError' || err.name === 'TypeMismatchError');
}

function cut(text, units) {
  const s = String(text ?? '');
  return s.length > units ? s.slice(0, units) : s;
}

function messageOf(err) {
  if (err && typeof err === 'object' && 'message' in err) return String(err.message);
  return String(err);
}

// ---------------------------------------------------------------------------
// Ids, times and tags

let lastVersionMs = 0;

function randomHex(bytes, random) {
  const buf = new Uint8Array(bytes);
  (random || ((b) => globalThis.crypto.getRandomValues(b)))(buf);
  let out = '';
  for (const b of buf) out += b.toString(16).padStart(2, '0');
  return out;
}

// Version ids sort as plain strings in time order: the timestamp part only
// ever grows within the page, even when the clock stands still or steps back.
// `floorMs` lifts one id above a folder's newest version (written by a clock
// that ran ahead) without moving the page's own sequence there.
export function newVersionId(nowMs = Date.now(), random, floorMs = 0) {
  let ms = Math.floor(nowMs);
  if (ms <= lastVersionMs) ms = lastVersionMs + 1;
  lastVersionMs = ms;
  if (ms < floorMs) ms = floorMs;
  return `${ms.toString(36).padStart(9, '0')}-${randomHex(3, random)}`;
}

// Largest timestamp an id can carry in its nine digits; a newest id close to
// it (a corrupted clock) is not followed there, so ids keep their form.
const VERSION_MS_CAP = 36 ** 9 - 1 - 1e12;

function versionMs(vid) {
  return parseInt(vid.slice(0, 9), 36);
}

export function isVersionId(text) {
  return typeof text === 'string' && VERSION_ID_RE.test(text);
}

export function vidTime(vid) {
  return new Date(parseInt(String(vid).slice(0, 9), 36)).toISOString();
}

export function newConversationId(nowMs = Date.now(), random) {
  return `${Math.floor(nowMs).toString(36)}-${randomHex(5, random)}`;
}

export async function etagOf(bytes) {
  const digest = new Uint8Array(await globalThis.crypto.subtle.digest('SHA-256', bytes));
  let hex = '';
  for (const b of digest.subarray(0, 10)) hex += b.toString(16).padStart(2, '0');
  return `"${hex}"`;
}

export function largeEtag(size, mtimeMs) {
  return `"duzy-${size}-${mtimeMs}"`;
}

export function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

export function conversationTitle(message) {
  return String(message).replace(/\s+/g, ' ').slice(0, 60);
}

export function round6(x) {
  return Math.round(x * 1e6) / 1e6;
}

// ---------------------------------------------------------------------------
// Visibility of walked files

export function skipped(path) {
  if (path.length > MAX_PATH_UNITS || CONTROL_OR_BACKSLASH_RE.test(path)) return true;
  const segs = path.split('/');
  if (segs.length > MAX_DEPTH) return true;
  for (const s of segs) {
    if (s === '' || s.startsWith('.') || SKIPPED_DIRS.has(s) || s.length > MAX_SEGMENT_UNITS) return true;
  }
  return SYSTEM_FILES.includes(segs[segs.length - 1].toLowerCase());
}

function isRecord(value) {
  return Boolean(value) && typeof value === 'object' && !Array.isArray(value);
}

function comparePathUnits(a, b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

async function readBytes(file) {
  return new Uint8Array(await file.arrayBuffer());
}

async function writeWhole(fileHandle, bytes) {
  const w = await fileHandle.createWritable();
  if (bytes && bytes.length) await w.write(bytes);
  await w.close();
}

// ---------------------------------------------------------------------------
// Locks: Web Locks where the page has them, so all chat pages of the origin
// serialise on the same file; plain calls elsewhere.

export function lockRunner(locks) {
  return (name, fn) => {
    const mgr = locks === undefined ? globalThis.navigator?.locks : locks;
    if (mgr && typeof mgr.request === 'function') {
      return mgr.request(LOCK_PREFIX + name, { mode: 'exclusive' }, () => fn());
    }
    return fn();
  };
}

// ---------------------------------------------------------------------------
// The store

export function createStore(options = {}) {
  const withLock = lockRunner(options.locks);
  const clock = options.now || (() => Date.now());
  const random = options.random;

  const state = {
    root: null,
    name: '',
    scan: null,
    walking: null,  // the walk under way, shared by every caller that needs one
    cache: createContentCache(options.cacheBytes),
    ready: false,
    waiters: [],
  };

  const cache = state.cache;

  function setFolder(handle, name) {
    cache.clear();
    state.root = handle;
    state.name = name ?? handle?.name ?? '';
    state.scan = null;
    state.walking = null;
  }

  function markReady() {
    state.ready = true;
    for (const release of state.waiters.splice(0)) release();
  }

  function whenReady() {
    if (state.ready) return Promise.resolve();
    return new Promise((resolve) => state.waiters.push(resolve));
  }

  // --- folder walk ---------------------------------------------------------

  // A folder of the tree that could not be listed is passed over and
  // reported (`unreadable`), so one closed folder does not fail every walk;
  // only the chosen folder itself failing fails the walk.
  async function walkHandles(root) {
    const files = new Map();
    const dirs = new Map([['', root]]);
    const unreadable = [];
    let entries = 0;

    async function listed(dir, prefix) {
      const out = [];
      try {
        for await (const handle of dir.values()) out.push(handle);
      } catch (err) {
        if (prefix === '') throw err;
        unreadable.push({ path: prefix, reason: messageOf(err) });
        return [];
      }
      return out;
    }

    async function walk(dir, prefix, depth) {
      for (const handle of await listed(dir, prefix)) {
        entries += 1;
        if (entries > MAX_WALK) throw requestError('za_duzy_folder', 400, TOO_MANY_ENTRIES);
        const name = handle.name;
        const key = (prefix ? `${prefix}/${name}` : name).normalize('NFC');
        if (handle.kind === 'directory') {
          if (name.startsWith('.') || SKIPPED_DIRS.has(name)) continue;
          if (depth + 1 < MAX_DEPTH) {
            dirs.set(key, handle);
            await walk(handle, key, depth + 1);
          }
          continue;
        }
        if (skipped(key)) continue;
        const file = await handle.getFile();
        files.set(key, { handle, size: file.size, mtime: file.lastModified, stamp: null });
      }
    }

    await walk(root, '', 0);
    return { files, dirs, entries, unreadable };
  }

  // The same walk in one call of the desktop application, which applies the
  // same depth, entry cap and passed-over folders, and keeps the stamp of
  // every file for the content cache.
  async function walkBatched(root, batch) {
    const r = await batch.walk({ maxDepth: MAX_DEPTH, maxEntries: MAX_WALK, skipNames: [...SKIPPED_DIRS], skipHidden: true });
    if (!r.complete) throw requestError('za_duzy_folder', 400, TOO_MANY_ENTRIES);
    const files = new Map();
    const dirs = new Map([['', root]]);
    for (const e of r.entries) {
      const key = e.path.normalize('NFC');
      if (e.kind === 'directory') {
        const name = e.handle.name;
        if (name.startsWith('.') || SKIPPED_DIRS.has(name)) continue;
        if (key.split('/').length < MAX_DEPTH) dirs.set(key, e.handle);
        continue;
      }
      if (skipped(key)) continue;
      files.set(key, { handle: e.handle, size: e.size, mtime: e.mtime, stamp: e.stamp });
    }
    const unreadable = r.skipped
      .filter((x) => x.failure)
      .map((x) => ({ path: x.path.normalize('NFC'), reason: messageOf(x.error ?? x.reason) }));
    return { files, dirs, entries: r.met, unreadable };
  }

  async function scanFolder() {
    const root = state.root;
    if (!root) throw requestError('brak_folderu', 400, 'Nie wskazano folderu.');
    const batch = batchOf(root);
    const walked = batch ? await walkBatched(root, batch) : await walkHandles(root);
    const scan = { ...walked, takenAt: clock() };
    if (state.root === root) {
      state.scan = scan;
      cache.keepOnly(scan.files);
    }
    return scan;
  }

  // Callers that arrive while a walk is under way share it instead of each
  // starting their own: a burst of parallel reads (the diagram's readers)
  // would otherwise walk a large folder once per reader. A fresh scan is
  // demanded only after a path was missing, so it does not join a walk that
  // may have started before that path appeared.
  async function currentScan(fresh = false) {
    const s = state.scan;
    if (!fresh && s && clock() - s.takenAt < SCAN_REUSE_MS) return s;
    if (!fresh && state.walking) return state.walking;
    const walking = scanFolder();
    state.walking = walking;
    try {
      return await walking;
    } finally {
      if (state.walking === walking) state.walking = null;
    }
  }

  async function entryFor(path) {
    if (skipped(path)) return entryOnDisk(path, state.scan);
    let scan = await currentScan();
    let entry = scan.files.get(path);
    if (entry) return entry;
    scan = await currentScan(true);
    return scan.files.get(path) || (await entryOnDisk(path, scan));
  }

  // The disk's own answer for a path the walk did not list: one it never
  // lists (node_modules, __MACOSX, system files) or one a case-insensitive
  // drive knows under another spelling ("claude.md" opens "CLAUDE.md"). An
  // existing file there is an existing file, so a create is a conflict and a
  // replacement keeps a version. The entry carries its scan key when the
  // scan lists it under the other spelling, so writes keep that name.
  async function entryOnDisk(path, scan) {
    let handle;
    try {
      const { dir, name } = await resolveParent(path, false);
      handle = await dir.getFileHandle(name);
    } catch (err) {
      if (isNotFound(err)) return null;
      throw err;
    }
    // Where the folders list the asked spelling itself, it is a file of its
    // own (a case-sensitive disk, the file made after the walk): that file,
    // not the listed spelling.
    const key = scan ? otherSpelling(scan, path) : null;
    if (key && !(await listsSpelling(path, key))) return { ...scan.files.get(key), key };
    const file = await handle.getFile();
    return { handle, size: file.size, mtime: file.lastModified, key: path };
  }

  // Whether every name of `path` that is spelled otherwise in `key` is
  // listed under that very spelling by its folder.
  async function listsSpelling(path, key) {
    const segs = path.split('/');
    const keySegs = key.split('/');
    for (let i = 0; i < segs.length; i++) {
      if (segs[i] === keySegs[i]) continue;
      try {
        const { dir } = await resolveParent(segs.slice(0, i + 1).join('/'), false);
        let listed = false;
        for await (const n of dir.keys()) {
          if (n.normalize('NFC') !== segs[i]) continue;
          listed = true;
          break;
        }
        if (!listed) return false;
      } catch {
        return false; // unlistable: the disk's lookup is all there is to go by
      }
    }
    return true;
  }

  function otherSpelling(scan, path) {
    const lower = path.toLowerCase();
    let found = null;
    for (const key of scan.files.keys()) {
      if (key.length !== path.length || key.toLowerCase() !== lower) continue;
      if (found) return null; // two spellings on a case-sensitive disk: neither is this one
      found = key;
    }
    return found;
  }

  // --- files ---------------------------------------------------------------

  async function list() {
    const scan = await currentScan();
    const out = [];
    for (const [path, e] of scan.files) {
      out.push({ path, size: e.size, lastModified: new Date(e.mtime).toISOString() });
    }
    out.sort((a, b) => comparePathUnits(a.path, b.path));
    return out;
  }

  function placeholder(size, mtime) {
    // Never read: a single zero byte makes it read as binary everywhere.
    return {
      body: new Uint8Array(1),
      size,
      etag: largeEtag(size, mtime),
      versionId: null,
      lastModified: new Date(mtime).toISOString(),
    };
  }

  async function recordOf(c) {
    if (c.etag === null) c.etag = await etagOf(c.body);
    return { body: c.body, size: c.body.length, etag: c.etag, versionId: null, lastModified: new Date(c.mtime).toISOString() };
  }

  // `read` turns the file into what the caller needs (a record with its
  // entity tag, or contents only).
  async function getFileByHandle(path, read = recordOfFile) {
    let entry = await entryFor(path);
    if (!entry) return null;
    let file;
    try {
      file = await entry.handle.getFile();
    } catch {
      const scan = await currentScan(true);
      entry = scan.files.get(path);
      if (!entry) return null;
      file = await entry.handle.getFile();
    }
    return read(file);
  }

  // Contents only: searches and the diagram need no entity tag, and hashing
  // every file they read would cost more than reading it.
  async function contentsOfFile(file) {
    if (file.size > MAX_READ) return placeholder(file.size, file.lastModified);
    const body = await readBytes(file);
    return { body, size: body.length, lastModified: new Date(file.lastModified).toISOString() };
  }

  async function recordOfFile(file) {
    const rec = await contentsOfFile(file);
    if (rec.etag !== undefined) return rec; // the placeholder carries its own
    return { body: rec.body, size: rec.size, etag: await etagOf(rec.body), versionId: null, lastModified: rec.lastModified };
  }

  // Contents of many paths through the batched reads: null for a path that is
  // not (or no longer) a file of the folder, the placeholder's record for a
  // file over MAX_READ, otherwise the cache entry. With `fresh`, held content
  // is trusted only after the disk confirmed its stamp. A read that fails is
  // retried once after a fresh walk (the file may have been replaced); a
  // second failure is thrown.
  async function readBatched(batch, paths, { fresh = false, whole = true, mustContain } = {}) {
    const out = new Array(paths.length).fill(null);
    let scan = await currentScan();
    if (paths.some((p) => !scan.files.has(p))) scan = await currentScan(true);
    let todo = paths.map((_, i) => i);
    for (let attempt = 0; todo.length > 0; attempt++) {
      const items = [];
      const at = [];
      for (const i of todo) {
        const entry = scan.files.get(paths[i]);
        if (!entry) continue;
        if (entry.size > MAX_READ) {
          // The size from the walk may be old; ask the file itself (a file
          // gone meanwhile fails its read below and is looked for again).
          const file = await entry.handle.getFile().catch(() => null);
          if (file && file.size > MAX_READ) {
            out[i] = { large: placeholder(file.size, file.lastModified) };
            continue;
          }
        }
        items.push({ path: paths[i], handle: entry.handle, stamp: fresh ? null : entry.stamp, size: entry.size });
        at.push(i);
      }
      const answers = await readThroughCache(batch, cache, items, { whole, mustContain });
      const failed = [];
      answers.forEach((a, k) => {
        if (a.content) out[at[k]] = a;
        else if (a.lacks) out[at[k]] = { lacks: true };
        else failed.push(at[k]);
      });
      if (failed.length === 0) break;
      if (attempt > 0) throw answers.find((a) => a.error).error;
      scan = await currentScan(true);
      for (const i of failed) cache.drop(paths[i]);
      todo = failed;
    }
    return out;
  }

  // Every path answered from held content that the current (still fresh)
  // walk vouches for, or null: the diagram's thousand single reads after a
  // prefetch then cost no walk lookup, no call and no waiting.
  function heldContents(paths, whole) {
    const scan = state.scan;
    if (!scan || clock() - scan.takenAt >= SCAN_REUSE_MS) return null;
    const out = [];
    for (const p of paths) {
      const entry = scan.files.get(p);
      const c = entry && entry.stamp && entry.size <= MAX_READ ? cache.take(p, entry.stamp, whole) : null;
      if (!c) return null;
      out.push({ content: c });
    }
    return out;
  }

  // A single file is always confirmed by the disk (held content costs no
  // bytes when its stamp is unchanged): conditional writes, snapshots and
  // the editor must see an outside edit at once.
  async function getFile(path) {
    const batch = batchOf(state.root);
    // A path the walk never lists goes to the disk straight away.
    if (!batch || skipped(path)) return getFileByHandle(path);
    const [a] = await readBatched(batch, [path], { fresh: true });
    if (a) return a.large || recordOf(a.content);
    // Not in the fresh walk: the disk may still know it under another
    // spelling (a case-insensitive drive), and then it is that file.
    const entry = await entryOnDisk(path, state.scan);
    return entry ? recordOfFile(await entry.handle.getFile()) : null;
  }

  // Contents only (body, size, lastModified), for searches and the diagram:
  // no entity tag is computed, and with `textOnly` a binary file may come
  // back as its head, which reads as binary just the same. With `mustContain`
  // (a literal text searched for with case), a file that cannot hold it may
  // come back as null instead of its contents; held content is still given.
  async function getMany(paths, { textOnly = false, mustContain } = {}) {
    const batch = batchOf(state.root);
    if (!batch) {
      const out = [];
      for (const p of paths) out.push(await getFileByHandle(p, contentsOfFile));
      return out;
    }
    const answers = heldContents(paths, !textOnly) || (await readBatched(batch, paths, { whole: !textOnly, mustContain }));
    return answers.map((a) => {
      if (!a || a.lacks) return null;
      if (a.large) return a.large;
      const c = a.content;
      return { body: c.body, size: c.complete ? c.body.length : c.size, lastModified: new Date(c.mtime).toISOString() };
    });
  }

  async function readContent(path) {
    return (await getMany([path]))[0];
  }

  // Reads `paths` into the content cache ahead of single reads; without the
  // extension there is no cache, so nothing is read twice.
  async function prefetch(paths) {
    if (batchOf(state.root)) await getMany(paths);
  }

  async function resolveParent(path, create) {
    const scan = state.scan;
    const segs = path.split('/');
    let dir = state.root;
    for (let i = 0; i < segs.length - 1; i++) {
      const key = segs.slice(0, i + 1).join('/');
      const known = scan?.dirs.get(key);
      if (known) {
        dir = known;
        continue;
      }
      dir = await dir.getDirectoryHandle(segs[i], { create });
      if (scan) scan.dirs.set(key, dir);
    }
    return { dir, name: segs[segs.length - 1] };
  }

  async function writeFile(path, bytes) {
    // A walk first, so that parents spelled differently on disk (NFD) are
    // found instead of created a second time.
    const scan = state.scan || (await currentScan());
    let key = path;
    let handle = scan.files.get(path)?.handle;
    if (!handle) {
      const found = await entryOnDisk(path, scan);
      if (found) ({ handle, key } = found);
    }
    if (!handle) {
      const { dir, name } = await resolveParent(path, true);
      handle = await dir.getFileHandle(name, { create: true });
    }
    await writeWhole(handle, bytes);
    const file = await handle.getFile();
    const target = state.scan || scan;
    if (!skipped(key)) target.files.set(key, { handle, size: file.size, mtime: file.lastModified });
  }

  async function removeFile(path) {
    const entry = await entryFor(path);
    if (!entry) return;
    const { dir } = await resolveParent(path, false);
    await dir.removeEntry(entry.handle.name);
    state.scan?.files.delete(entry.key ?? path);
  }

  // --- versions ------------------------------------------------------------

  async function hiddenDir(sub, create) {
    try {
      const hidden = await state.root.getDirectoryHandle(HIDDEN_DIR, { create });
      return await hidden.getDirectoryHandle(sub, { create });
    } catch (err) {
      if (!create && isNotFound(err)) return null;
      throw err;
    }
  }

  async function versionDir(path, create) {
    let dir = await hiddenDir(VERSIONS_DIR, create);
    if (!dir) return null;
    try {
      for (const seg of path.split('/')) dir = await dir.getDirectoryHandle(seg, { create });
    } catch (err) {
      if (!create && isNotFound(err)) return null;
      throw err;
    }
    return dir;
  }

  async function listIn(dir) {
    const out = [];
    for await (const handle of dir.values()) {
      if (handle.kind !== 'file') continue;
      const marker = handle.name.endsWith(MARKER_SUFFIX);
      const id = marker ? handle.name.slice(0, -MARKER_SUFFIX.length) : handle.name;
      if (!VERSION_ID_RE.test(id)) continue;
      out.push({ versionId: id, deleteMarker: marker, handle });
    }
    out.sort((a, b) => comparePathUnits(b.versionId, a.versionId));
    return out;
  }

  async function versionList(path) {
    const dir = await versionDir(path, false);
    return dir ? listIn(dir) : [];
  }

  async function versionBytes(entry) {
    return readBytes(await entry.handle.getFile());
  }

  async function readVersion(path, id) {
    const entry = (await versionList(path)).find((v) => v.versionId === id);
    if (!entry) return null;
    if (entry.deleteMarker) return { versionId: id, deleteMarker: true, bytes: null };
    return { versionId: id, deleteMarker: false, bytes: await versionBytes(entry) };
  }

  async function saveVersion(path, bytes, marker = false) {
    const dir = await versionDir(path, true);
    const kept = await listIn(dir);
    // Above the newest id present, even one from a clock that ran ahead:
    // otherwise the new version would sort below twenty older ones and be
    // pruned at once.
    const newestMs = kept.length ? versionMs(kept[0].versionId) : -1;
    const id = newVersionId(clock(), random, newestMs < VERSION_MS_CAP ? newestMs + 1 : 0);
    const name = marker ? id + MARKER_SUFFIX : id;
    const handle = await dir.getFileHandle(name, { create: true });
    try {
      await writeWhole(handle, marker ? EMPTY : bytes);
    } catch (err) {
      // Creating the handle left an empty file that would list as a real
      // version (and restoring it would empty the file).
      try {
        await dir.removeEntry(name);
      } catch {
        // Nothing more can be done here; the write's own error is what counts.
      }
      throw err;
    }
    // The new version counts as one of the kept; it is never pruned itself.
    for (const old of kept.slice(KEEP_VERSIONS - 1)) {
      try {
        await dir.removeEntry(old.handle.name);
      } catch {
        // A later recording removes it.
      }
    }
    return id;
  }

  async function snapshot(path, bytes) {
    const newest = (await versionList(path))[0];
    if (newest && !newest.deleteMarker) {
      const file = await newest.handle.getFile();
      if (file.size === bytes.length && sameBytes(await readBytes(file), bytes)) return newest.versionId;
    }
    return saveVersion(path, bytes, false);
  }

  // --- conditional write ---------------------------------------------------

  function put(path, text, cond) {
    return withLock(`plik:${path}`, async () => {
      const current = await getFile(path);
      if (cond?.ifNoneMatch === '*' && current) throw conflictError();
      if (cond && 'ifMatch' in cond && (!current || current.etag !== cond.ifMatch)) throw conflictError();
      let prevVersionId = null;
      if (current) {
        refuseUnkeepable(path, current);
        prevVersionId = await snapshot(path, current.body);
      }
      const bytes = encoder.encode(text);
      await writeFile(path, bytes);
      const versionId = await saveVersion(path, bytes, false);
      return { versionId, etag: await etagOf(bytes), prevVersionId };
    });
  }

  // --- conversations -------------------------------------------------------

  async function readJson(dir, name) {
    try {
      const handle = await dir.getFileHandle(name);
      return JSON.parse(await (await handle.getFile()).text());
    } catch {
      return undefined;
    }
  }

  async function listConversations() {
    const dir = await hiddenDir(CONV_DIR, false);
    if (!dir) return [];
    const out = [];
    for await (const handle of dir.values()) {
      if (handle.kind !== 'file' || !handle.name.endsWith('.meta.json')) continue;
      let rec;
      try {
        rec = JSON.parse(await (await handle.getFile()).text());
      } catch {
        continue;
      }
      if (!rec || typeof rec !== 'object' || typeof rec.conv !== 'string' || !CONV_RE.test(rec.conv)) continue;
      out.push(rec);
    }
    const when = (r) => String(r.updated_at ?? r.created_at ?? '');
    out.sort((a, b) => comparePathUnits(when(b), when(a)));
    return out.slice(0, MAX_CONVERSATIONS);
  }

  async function loadConversation(id) {
    if (typeof id !== 'string' || !CONV_RE.test(id)) return null;
    const dir = await hiddenDir(CONV_DIR, false);
    if (!dir) return null;
    const meta = await readJson(dir, `${id}.meta.json`);
    if (!meta || typeof meta !== 'object' || Array.isArray(meta)) return null;
    const doc = await readJson(dir, `${id}.json`);
    // Values that are no record at all (a null stored from a broken step
    // answer) carry nothing and are dropped; records of other shapes are kept
    // as they are, and only message records are shown or sent to the model.
    const messages = doc && Array.isArray(doc.messages) ? doc.messages.filter(isRecord) : [];
    return { meta, messages };
  }

  function saveConversation(meta, messages) {
    return withLock(`rozmowa:${meta.conv}`, async () => {
      const dir = await hiddenDir(CONV_DIR, true);
      const doc = encoder.encode(JSON.stringify({ version: 1, conversation_id: meta.conv, messages }));
      await writeWhole(await dir.getFileHandle(`${meta.conv}.json`, { create: true }), doc);
      meta.bytes = doc.length;
      await writeWhole(await dir.getFileHandle(`${meta.conv}.meta.json`, { create: true }), encoder.encode(JSON.stringify(meta)));
      return doc.length;
    });
  }

  async function deleteConversation(id) {
    const dir = await hiddenDir(CONV_DIR, false);
    if (!dir) return;
    for (const name of [`${id}.json`, `${id}.meta.json`]) {
      try {
        await dir.removeEntry(name);
      } catch (err) {
        if (!isNotFound(err)) throw err;
      }
    }
  }

  return {
    state,
    get name() {
      return state.name;
    },
    get ready() {
      return state.ready;
    },
    setFolder,
    markReady,
    whenReady,
    withLock,
    scanFolder,
    currentScan,
    entryFor,
    list,
    get: getFile,
    put,
    getFile,
    getMany,
    readContent,
    prefetch,
    unreadableFolders: () => state.scan?.unreadable ?? [],
    writeFile,
    removeFile,
    versionList,
    readVersion,
    saveVersion,
    snapshot,
    versionBytes,
    listConversations,
    loadConversation,
    saveConversation,
    deleteConversation,
  };
}

// ---------------------------------------------------------------------------
// Regular-expression search in a short-lived worker, so a runaway expression
// cannot freeze the page. The worker is a same-origin script because the
// page's content policy forbids workers made from blob addresses.

export function createRegexSearch(createWorker) {
  const make = createWorker || ((url) => new Worker(url));
  return function regexSearch(pattern, flags, files, max) {
    return new Promise((resolve, reject) => {
      let worker;
      try {
        worker = make(REGEX_WORKER_URL);
      } catch {
        reject(new Error('wyrażenie regularne nie zadziałało'));
        return;
      }
      let settled = false;
      const finish = (fn, value) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        try {
          worker.terminate();
        } catch {
          // Already gone.
        }
        fn(value);
      };
      const overTime = () => new Error('wyrażenie regularne działa za długo (limit 2 s)');
      const timer = setTimeout(() => finish(reject, overTime()), REGEX_TIME_LIMIT_MS);
      worker.onmessage = (ev) => {
        const data = ev?.data || {};
        if (data.ok) finish(resolve, Array.isArray(data.hits) ? data.hits : []);
        // The worker saw the engine give up on a line: "no match" would be a guess.
        else if (data.overTime) finish(reject, overTime());
        else finish(reject, new Error('niepoprawne wyrażenie regularne'));
      };
      worker.onerror = (ev) => {
        if (ev && typeof ev.preventDefault === 'function') ev.preventDefault();
        finish(reject, new Error('wyrażenie regularne nie zadziałało'));
      };
      try {
        worker.postMessage({ pattern, flags, files, max });
      } catch {
        finish(reject, new Error('wyrażenie regularne nie zadziałało'));
      }
    });
  };
}

export const regexSearch = createRegexSearch();

// ---------------------------------------------------------------------------
// Turn loop

const ABORTED = 'Przerwano przed wykonaniem.';

export function forServer(history) {
  return history.filter(isMessageRecord).map((m) => {
    const out = { role: m.role, parts: m.parts };
    if (m.provider) out.provider = m.provider;
    if (m.model) out.model = m.model;
    return out;
  });
}

function errorFields(ev, fallbackCode, fallbackMessage) {
  const out = {
    code: ev && ev.code != null ? String(ev.code) : fallbackCode,
    message: ev && ev.message != null ? String(ev.message) : fallbackMessage,
  };
  if (ev && ev.action != null) out.action = ev.action;
  if (ev && ev.url != null) out.url = ev.url;
  return out;
}

// One model step. Resolves with { result } on success, { error } or
// { result, error } on failure; throws when the request cannot be sent or the
// stream breaks (the abort signal included).
export async function postStep(deps, request, signal, emit) {
  const fetchFn = deps.fetch || globalThis.fetch;
  const authorization = await deps.authHeader();
  const res = await fetchFn(`${deps.chatUrl}/step`, {
    method: 'POST',
    headers: { Authorization: authorization, 'Content-Type': 'application/json' },
    body: JSON.stringify({ provider: request.provider, model: request.model, history: forServer(request.history) }),
    signal,
  });

  if (!res.ok) {
    let body = {};
    try {
      const parsed = JSON.parse(await res.text());
      if (parsed && typeof parsed === 'object') body = parsed;
    } catch {
      // An unreadable body counts as empty.
    }
    if (res.status === 401) deps.onUnauthorized?.();
    if (res.status === 403 && body.error === 'komunikat') deps.onNotice?.();
    const error = {
      code: body.error ? String(body.error) : 'blad',
      message: body.message ? String(body.message) : `Błąd czatu (${res.status}). Spróbuj ponownie.`,
    };
    if (body.action != null) error.action = body.action;
    if (body.url != null) error.url = body.url;
    return { error };
  }

  let result = null;
  let errorEvent = null;
  const handleLine = (line) => {
    const t = line.trim();
    if (!t) return;
    let ev;
    try {
      ev = JSON.parse(t);
    } catch {
      return;
    }
    if (!ev || typeof ev !== 'object') return;
    if (ev.type === 'step') result = ev;
    else if (ev.type === 'error') errorEvent = ev;
    else if (ev.type === 'usage' || ev.type === 'ping') return;
    else emit(ev);
  };

  if (res.body) {
    const reader = res.body.getReader();
    const decoder = new TextDecoder('utf-8');
    let buf = '';
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      buf += decoder.decode(value, { stream: true });
      let nl;
      while ((nl = buf.indexOf('\n')) >= 0) {
        handleLine(buf.slice(0, nl));
        buf = buf.slice(nl + 1);
      }
    }
    buf += decoder.decode();
    if (buf.trim()) handleLine(buf);
  }

  if (!result) {
    return {
      error: errorEvent
        ? errorFields(errorEvent, 'blad', 'Połączenie z czatem zostało przerwane. Spróbuj ponownie.')
        : { code: 'siec', message: 'Połączenie z czatem zostało przerwane. Spróbuj ponownie.' },
    };
  }
  // A step without a usable assistant message is a failed step: storing it
  // would leave a record the conversation cannot be shown or continued with.
  if (result.ok === false || !isMessageRecord(result.message) || result.message.role !== 'assistant') {
    return {
      result,
      error: errorEvent ? errorFields(errorEvent, 'blad', 'Model nie odpowiedział.') : { code: 'blad', message: 'Model nie odpowiedział.' },
    };
  }
  return { result };
}

function abortError() {
  const err = new Error('aborted');
  err.name = 'AbortError';
  return err;
}

function toolCallsOf(message) {
  return Array.isArray(message?.parts) ? message.parts.filter((p) => p && p.type === 'tool_call') : [];
}

function firstLine(text) {
  return cut(String(text ?? '').split('\n')[0], 200);
}

/**
 * A turn that failed before any answer leaves the user's message as the last
 * one stored. Sending the same text again (the page's retry, or the text it
 * gave back into the box) answers that message rather than asking the model
 * the same thing twice in a row; the stored copy is replaced by the new one.
 */
function dropUnansweredRepeat(history, message) {
  let last = history.length - 1;
  while (last >= 0 && !isMessageRecord(history[last])) last--;
  if (last < 0 || history[last].role !== 'user') return;
  const own = history[last].parts.at(-1);
  if (own && own.type === 'text' && own.text === message) history.splice(last, 1);
}

// Runs one turn and emits its events; never throws.
export async function runTurn(deps, body, signal, emit) {
  try {
    await runTurnInner(deps, body || {}, signal, emit);
  } catch (err) {
    emit({ type: 'error', code: 'blad', message: `Coś poszło nie tak: ${cut(messageOf(err), 200)}` });
    emit({ type: 'done', ok: false });
  }
}

async function runTurnInner(deps, body, signal, emit) {
  const { store } = deps;
  const now = deps.now || (() => Date.now());
  const message = String(body.message ?? '').trim();
  const provider = String(body.provider ?? '');
  const model = String(body.model ?? '');
  const writeMode = body.write_mode === 'propose' ? 'propose' : 'apply';

  let meta;
  let history;
  if (body.conversation_id) {
    const loaded = await store.loadConversation(String(body.conversation_id));
    if (!loaded) {
      emit({ type: 'error', code: 'zla_rozmowa', message: 'Nie ma tej rozmowy w folderze na komputerze. Zacznij nową.' });
      emit({ type: 'done', ok: false });
      return;
    }
    meta = loaded.meta;
    history = loaded.messages.slice();
  } else {
    meta = {
      conv: newConversationId(now()),
      title: conversationTitle(message),
      created_at: new Date(now()).toISOString(),
      turns: 0,
      tokens_in: 0,
      tokens_out: 0,
      cost_est: 0,
    };
    history = [];
  }

  dropUnansweredRepeat(history, message);
  const extra = history.length === 0 ? [...(await firstMessageParts(store))] : [];
  extra.push(dateMessagePart());
  history.push(userMessage(message, extra));

  emit({ type: 'init', conversation_id: meta.conv, provider, model, write_mode: writeMode });

  const totals = { tokens_in: 0, tokens_out: 0, cache_read: 0 };
  let cost = 0;
  let servedBy = model;
  let toolCalls = 0;
  let error = null;
  const toolCtx = { store, limits: LIMITS, writeMode, regexSearch: deps.regexSearch || regexSearch };
  const save = () => store.saveConversation(meta, history);

  try {
    await save();
    for (;;) {
      if (signal?.aborted) throw abortError();
      const step = await postStep(deps, { provider, model, history }, signal, emit);
      const result = step.result;
      if (result) {
        totals.tokens_in += Number(result.tokens_in) || 0;
        totals.tokens_out += Number(result.tokens_out) || 0;
        totals.cache_read += Number(result.cache_read) || 0;
        cost = round6(cost + (Number(result.cost_est) || 0));
        if (result.served_by) servedBy = result.served_by;
        emit({ type: 'usage', ...totals, cost_est: cost });
      }
      if (step.error) {
        error = step.error;
        break;
      }
      history.push(result.message);
      await save();
      if (result.stop === 'pause') continue;
      if (result.stop !== 'tool_calls') break;

      const results = [];
      const changes = [];
      for (const call of toolCallsOf(result.message)) {
        if (signal?.aborted) {
          results.push({ call_id: call.id, output: ABORTED, is_error: true });
          continue;
        }
        emit({ type: 'tool', id: call.id, name: call.name, label: describeCall(call.name, call.input), status: 'start' });
        let r;
        try {
          r = await executeTool(toolCtx, call.name, call.input);
        } catch (err) {
          r = { output: `Błąd narzędzia na komputerze: ${cut(messageOf(err), 200)}. Spróbuj ponownie.`, isError: true };
        }
        toolCalls += 1;
        const isError = !!r.isError;
        emit({ type: 'tool', id: call.id, name: call.name, status: isError ? 'error' : 'done', summary: firstLine(r.output), output: String(r.output ?? '') });
        if (r.change) {
          emit({ type: 'change', tool_id: call.id, ...r.change });
          changes.push({ call_id: call.id, ...r.change });
        }
        results.push({ call_id: call.id, output: String(r.output ?? ''), is_error: isError });
      }
      // The changes ride beside the results so a reopened conversation can
      // show them; the model is not sent them (forServer keeps the parts).
      const toolRecord = toolMessage(results);
      if (changes.length) toolRecord.changes = changes;
      history.push(toolRecord);
      await save();
      if (signal?.aborted) throw abortError();
    }
  } catch (err) {
    if (signal?.aborted || err?.name === 'AbortError') error = { code: 'przerwano', message: 'Przerwano odpowiedź.' };
    else error = { code: 'blad', message: `Coś poszło nie tak: ${cut(messageOf(err), 200)}` };
    const last = history[history.length - 1];
    const open = last && last.role === 'assistant' ? toolCallsOf(last) : [];
    if (open.length) history.push(toolMessage(open.map((c) => ({ call_id: c.id, output: ABORTED, is_error: true }))));
  }

  meta.provider = provider;
  meta.model = model;
  meta.updated_at = new Date(now()).toISOString();
  meta.turns = (Number(meta.turns) || 0) + 1;
  meta.tokens_in = (Number(meta.tokens_in) || 0) + totals.tokens_in;
  meta.tokens_out = (Number(meta.tokens_out) || 0) + totals.tokens_out;
  meta.cost_est = round6((Number(meta.cost_est) || 0) + cost);

  try {
    const written = await save();
    if (written > LONG_CONVERSATION_BYTES) {
      emit({ type: 'notice', text: 'Rozmowa jest bardzo długa. Następną zacznij od nowa (pliki zostają).' });
    }
  } catch (err) {
    emit({ type: 'notice', text: `Nie udało się zapisać rozmowy w folderze: ${cut(messageOf(err), 120)}` });
  }

  if (error) {
    const ev = { type: 'error', code: error.code, message: error.message };
    if (error.action != null) ev.action = error.action;
    if (error.url != null) ev.url = error.url;
    emit(ev);
  }
  emit({
    type: 'done',
    conversation_id: meta.conv,
    costUsd: cost,
    tokens_in: totals.tokens_in,
    tokens_out: totals.tokens_out,
    served_by: servedBy,
    ok: !error,
    tool_calls: toolCalls,
  });
}

// The turn as the same NDJSON response the cloud's POST /turn gives.
export async function turn(deps, body, signal) {
  await deps.store.whenReady();
  let controller;
  let open = true;
  const stream = new ReadableStream({
    start(c) {
      controller = c;
    },
    cancel() {
      // The turn ends only through the signal; later events are dropped.
      open = false;
    },
  });
  const emit = (ev) => {
    if (!open) return;
    try {
      controller.enqueue(encoder.encode(`${JSON.stringify(ev)}\n`));
    } catch {
      open = false;
    }
  };
  const running = runTurn(deps, body, signal, emit).finally(() => {
    deps.turns?.delete(running);
    if (!open) return;
    open = false;
    try {
      controller.close();
    } catch {
      // Already closed by the reader.
    }
  });
  deps.turns?.add(running);
  return new Response(stream, {
    status: 200,
    headers: { 'Content-Type': 'application/x-ndjson; charset=utf-8' },
  });
}

// ---------------------------------------------------------------------------
// Answers to the chat page's file, conversation and diagram requests

const HANDLED = new Set(['/files', '/graph', '/file', '/file/versions', '/file/restore', '/export', '/import', '/conversations']);
const CONVERSATION_PATH_RE = /^\/conversations\/([^/]+)$/;

export function handles(path) {
  const p = String(path).split('?')[0];
  return HANDLED.has(p) || CONVERSATION_PATH_RE.test(p);
}

function parseQuery(qs) {
  const out = new Map();
  for (const [k, v] of new URLSearchParams(qs)) out.set(k, v);
  return out;
}

const unknownAddress = () => requestError('nie_ma', 404, 'Nieznany adres.');

function fileView(path, bytes, fields) {
  const text = asText(bytes);
  return {
    path,
    size: fields.size,
    etag: fields.etag,
    version_id: fields.version_id,
    last_modified: fields.last_modified,
    binary: text === null,
    content: text,
  };
}

async function versionEqualsFile(store, entry, file) {
  if (!entry || entry.deleteMarker || file.size > MAX_READ) return false;
  const meta = await entry.handle.getFile();
  if (meta.size !== file.body.length) return false;
  return sameBytes(await store.versionBytes(entry), file.body);
}

// The files buildGraph reads with its default limits: visible, small enough,
// the first maxFiles in its walk order.
function diagramCandidates(listed) {
  const paths = listed
    .filter((f) => visibleOnDiagram(f.path) && f.size <= GRAPH_LIMITS.maxFileBytes)
    .map((f) => f.path);
  // The walk order (a collation per comparison) matters only when some are cut.
  if (paths.length <= GRAPH_LIMITS.maxFiles) return paths;
  return paths.sort(comparePaths).slice(0, GRAPH_LIMITS.maxFiles);
}

export function createApi(store, options = {}) {
  const graph = options.buildGraph || buildGraph;

  async function getFileView(path, query) {
    const vid = query.get('version_id');
    if (vid) {
      const v = await store.readVersion(path, vid);
      if (!v || v.deleteMarker) throw requestError('brak_pliku', 404, 'Nie ma takiej wersji.');
      return fileView(path, v.bytes, {
        size: v.bytes.length,
        etag: await etagOf(v.bytes),
        version_id: vid,
        last_modified: vidTime(vid),
      });
    }
    const file = await store.getFile(path);
    if (!file) throw requestError('brak_pliku', 404, 'Nie ma takiego pliku.');
    const newest = (await store.versionList(path))[0];
    const versionId = (await versionEqualsFile(store, newest, file)) ? newest.versionId : null;
    return fileView(path, file.body, {
      size: file.size,
      etag: file.etag,
      version_id: versionId,
      last_modified: file.lastModified,
    });
  }

  async function fileVersions(path) {
    await store.withLock(`plik:${path}`, async () => {
      // Read under the lock: a write finishing meanwhile would otherwise be
      // followed by a snapshot of the bytes it replaced.
      const file = await store.getFile(path);
      if (file) {
        // The placeholder of a file over MAX_READ is not its content; a
        // version made of it would be a false record, so nothing is kept.
        if (file.size <= MAX_READ) await store.snapshot(path, file.body);
      } else {
        const newest = (await store.versionList(path))[0];
        if (newest && !newest.deleteMarker) await store.saveVersion(path, EMPTY, true);
      }
    });
    const list = await store.versionList(path);
    const versions = [];
    for (let i = 0; i < list.length; i++) {
      const v = list[i];
      versions.push({
        versionId: v.versionId,
        isLatest: i === 0,
        lastModified: vidTime(v.versionId),
        size: v.deleteMarker ? 0 : (await v.handle.getFile()).size,
        deleteMarker: v.deleteMarker,
      });
    }
    return { path, versions };
  }

  async function putFile(path, body) {
    const content = body.content;
    if (typeof content !== 'string') throw requestError('brak_tresci', 400, 'Brak treści pliku.');
    if (byteLength(content) > LIMITS.maxFileBytes) throw requestError('za_duzy', 400, 'Plik jest za duży.');
    const current = await store.getFile(path);
    const base = body.base_etag;
    if (base === null && current) throw requestError('konflikt', 409, 'Plik już istnieje. Odśwież widok.');
    let cond;
    if (base != null && base !== '') cond = { ifMatch: String(base) };
    else if (current) cond = { ifMatch: current.etag };
    else cond = { ifNoneMatch: '*' };
    let written;
    try {
      written = await store.put(path, content, cond);
    } catch (err) {
      if (err?.code === 'konflikt') throw requestError('konflikt', 409, 'Plik zmienił się w międzyczasie. Odśwież widok.');
      throw err;
    }
    const oldText = current ? (asText(current.body) ?? '') : '';
    return {
      path,
      etag: written.etag,
      version_id: written.versionId,
      prev_version_id: current ? written.prevVersionId : null,
      diff: simpleDiff(oldText, content),
    };
  }

  function deleteFile(path) {
    return store.withLock(`plik:${path}`, async () => {
      const file = await store.getFile(path);
      if (!file) throw requestError('brak_pliku', 404, 'Nie ma takiego pliku.');
      refuseUnkeepable(path, file);
      const prev = await store.snapshot(path, file.body);
      await store.removeFile(path);
      const marker = await store.saveVersion(path, EMPTY, true);
      return { path, deleted: true, prev_version_id: prev, version_id: marker };
    });
  }

  function restoreFile(path, body) {
    let wanted = null;
    if (body.version_id !== null) {
      wanted = body.version_id === undefined ? '' : String(body.version_id);
      if (wanted === '') throw requestError('brak_wersji', 400, 'Podaj wersję.');
    }
    return store.withLock(`plik:${path}`, async () => {
      const file = await store.getFile(path);
      const list = await store.versionList(path);

      if ('expect_version_id' in body) {
        const exp = body.expect_version_id;
        const entry = exp === null ? null : list.find((v) => v.versionId === String(exp));
        const expected = entry && !entry.deleteMarker ? await store.versionBytes(entry) : null;
        const same = expected === null
          ? !file
          : !!file && file.size <= MAX_READ && sameBytes(file.body, expected);
        if (!same) {
          throw requestError(
            'konflikt',
            409,
            'Plik zmienił się po tej zmianie, cofnięcie mogłoby nadpisać nowszą wersję. Otwórz historię wersji pliku.',
          );
        }
      }

      if (wanted === null) {
        if (!file) return { path, version_id: null, restored: null };
        refuseUnkeepable(path, file);
        await store.snapshot(path, file.body);
        await store.removeFile(path);
        const marker = await store.saveVersion(path, EMPTY, true);
        return { path, version_id: marker, restored: null };
      }

      const source = list.find((v) => v.versionId === wanted);
      if (!source || source.deleteMarker) throw requestError('konflikt', 409, 'Nie ma takiej wersji.');
      const bytes = await store.versionBytes(source);
      if (file) {
        refuseUnkeepable(path, file);
        await store.snapshot(path, file.body);
      }
      await store.writeFile(path, bytes);
      const id = await store.saveVersion(path, bytes, false);
      return { path, version_id: id, restored: wanted };
    });
  }

  async function conversation(method, rawId) {
    let id;
    try {
      id = decodeURIComponent(rawId);
    } catch {
      id = '';
    }
    if (!CONV_RE.test(id)) throw requestError('zla_rozmowa', 400, 'Zły identyfikator rozmowy.');
    if (method === 'GET') {
      const loaded = await store.loadConversation(id);
      if (!loaded) throw requestError('zla_rozmowa', 404, 'Nie ma takiej rozmowy.');
      return { ...loaded.meta, messages: forDisplay(loaded.messages) };
    }
    if (method === 'DELETE') {
      await store.deleteConversation(id);
      return { deleted: true };
    }
    throw unknownAddress();
  }

  return async function api(method, path, body) {
    await store.whenReady();
    const m = String(method || 'GET').toUpperCase();
    const full = String(path);
    const q = full.indexOf('?');
    const p = q >= 0 ? full.slice(0, q) : full;
    const query = parseQuery(q >= 0 ? full.slice(q + 1) : '');
    const b = body && typeof body === 'object' ? body : {};

    if (p === '/files') {
      if (m !== 'GET') throw unknownAddress();
      const files = await store.list();
      let bytes = 0;
      for (const f of files) bytes += f.size;
      return {
        files,
        bytes,
        limits: { maxFiles: LIMITS.maxFiles, maxWorkspaceBytes: LIMITS.maxWorkspaceBytes },
        folder: store.name,
      };
    }
    if (p === '/graph') {
      if (m !== 'GET') throw unknownAddress();
      const read = store.readContent || store.getFile;
      // One listing serves the prefetch and the diagram alike.
      const listed = await store.list();
      // The files the diagram will read, in a few batched calls instead of
      // one call per file; its own reads then come from the cache.
      if (store.prefetch) await store.prefetch(diagramCandidates(listed));
      const result = await graph(
        { listWorkspace: async () => listed, getFile: (_sub, filePath) => read(filePath) },
        'lokalny',
      );
      return { ...result, root: `Folder „${store.name}” na komputerze` };
    }
    if (p === '/file' || p === '/file/versions' || p === '/file/restore') {
      const raw = m === 'GET' || m === 'DELETE' ? query.get('path') : b.path;
      let filePath;
      try {
        filePath = normalizePath(raw ?? '');
      } catch (err) {
        throw requestError('zla_sciezka', 400, err?.message || 'zła ścieżka');
      }
      if (p === '/file' && m === 'GET') return getFileView(filePath, query);
      if (p === '/file' && m === 'PUT') return putFile(filePath, b);
      if (p === '/file' && m === 'DELETE') return deleteFile(filePath);
      if (p === '/file/versions' && m === 'GET') return fileVersions(filePath);
      if (p === '/file/restore' && m === 'POST') return restoreFile(filePath, b);
      throw unknownAddress();
    }
    if (p === '/conversations') {
      if (m !== 'GET') throw unknownAddress();
      return { conversations: await store.listConversations() };
    }
    const conv = CONVERSATION_PATH_RE.exec(p);
    if (conv) return conversation(m, conv[1]);
    if (p === '/export' || p === '/import') {
      throw requestError('pliki_na_komputerze', 400, `Twoje pliki są już w folderze „${store.name}” na komputerze.`);
    }
    throw unknownAddress();
  };
}

// ---------------------------------------------------------------------------
// Folder connection: remembering the folder per account, permission on later
// visits, filling an empty folder from the platform's template, and the gate
// and bar shown in the page.

const IDB_NAME = 'vantel-czat-lokalny';
const IDB_STORE = 'kv';
const PICKER_OPTIONS = { id: 'vantel-folder-lokalny', mode: 'readwrite' };

export async function userKey(email) {
  const digest = new Uint8Array(
    await globalThis.crypto.subtle.digest('SHA-256', encoder.encode(String(email ?? '').toLowerCase())),
  );
  let hex = '';
  for (const b of digest) hex += b.toString(16).padStart(2, '0');
  return hex.slice(0, 24);
}

function idbRun(mode, work) {
  return new Promise((resolve, reject) => {
    const idb = globalThis.indexedDB;
    if (!idb) {
      reject(new Error('Brak IndexedDB.'));
      return;
    }
    const open = idb.open(IDB_NAME, 1);
    open.onupgradeneeded = () => open.result.createObjectStore(IDB_STORE);
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      let value;
      try {
        const tx = db.transaction(IDB_STORE, mode);
        const req = work(tx.objectStore(IDB_STORE));
        req.onsuccess = () => {
          value = req.result;
        };
        tx.oncomplete = () => {
          db.close();
          resolve(value);
        };
        tx.onerror = tx.onabort = () => {
          db.close();
          reject(tx.error);
        };
      } catch (err) {
        db.close();
        reject(err);
      }
    };
  });
}

function createConnection(store, options) {
  const doc = globalThis.document;
  const desktopFolder = () => globalThis.VantelDesktop?.folder || null;
  const inDesktop = () => !!desktopFolder();
  const conn = { gateMode: 'connect', wired: false };
  let keyPromise = null;
  const key = () => (keyPromise ||= userKey(options.email).then((k) => `link:${k}`));

  const el = (tag, text, cls) => {
    const node = doc.createElement(tag);
    if (text != null) node.textContent = text;
    if (cls) node.className = cls;
    return node;
  };
  const part = (sel) => options.gate?.querySelector?.(sel) || null;

  function hideGate() {
    if (options.gate) options.gate.hidden = true;
  }

  function renderBar() {
    const box = options.box;
    if (!box || !doc) return;
    box.hidden = false;
    box.textContent = '';
    const row = el('div', null, 'cz-sync-row');
    const ready = store.ready;
    row.append(
      el(
        'span',
        ready
          ? `Pliki i rozmowy: folder „${store.name}” na tym komputerze. Nic z niego nie zostaje w chmurze vantel.`
          : 'Wskaż folder na komputerze, w którym czat ma pracować.',
      ),
    );
    const btn = el('button', ready ? 'Zmień folder' : 'Wskaż folder', 'cz-link-btn');
    btn.type = 'button';
    btn.addEventListener('click', () => pick());
    row.append(btn);
    for (const action of options.extraActions || []) {
      const extra = el('button', action.label, 'cz-link-btn');
      extra.type = 'button';
      extra.addEventListener('click', () => (action.run || action.onClick)?.());
      row.append(extra);
    }
    box.append(row);
  }

  function showGate(errorText, mode) {
    const gate = options.gate;
    if (mode) conn.gateMode = mode;
    if (!gate || !doc) return;
    const body = part('[data-cz-sync-gate-body]');
    const main = part('[data-cz-sync-gate-pick]');
    const skip = part('[data-cz-sync-gate-skip]');
    if (main && !conn.wired) {
      conn.wired = true;
      main.addEventListener('click', () => (conn.gateMode === 'resume' ? resume() : pick()));
    }
    if (skip) skip.hidden = true;
    if (body) {
      body.textContent = '';
      if (conn.gateMode === 'resume') {
        body.append(
          el(
            'p',
            inDesktop()
              ? `Twoje pliki i rozmowy są w folderze „${store.name}” na tym komputerze, ale aplikacja go teraz nie widzi: mógł zostać przeniesiony albo dysk jest odłączony. Podłącz go i spróbuj ponownie albo wskaż inny folder.`
              : `Twoje pliki i rozmowy są w folderze „${store.name}” na tym komputerze. Przeglądarka prosi o zgodę na odczyt i zapis w tym folderze.`,
          ),
        );
        const other = el('button', 'Wskaż inny folder', 'cz-link-btn');
        other.type = 'button';
        other.addEventListener('click', () => pick());
        body.append(other);
      } else {
        body.append(
          el(
            'p',
            'Twoje pliki i rozmowy zostają na Twoim komputerze, nie w chmurze vantel. Wskaż swój folder AI albo pusty folder (wtedy wgram do niego szablon folderu AI).',
          ),
          el(
            'p',
            'Asystent czyta i zapisuje pliki tekstowe w tym folderze, a rozmowy trzyma w ukrytym podfolderze .vantel. ' +
              (inDesktop()
                ? 'Działa, gdy czat w aplikacji vantel jest otwarty.'
                : 'Działa w Chrome i Edge na komputerze, gdy czat jest otwarty.') +
              ' Kopię folderu zrób samodzielnie, np. trzymając go na Dysku Google.',
            'cz-muted cz-small',
          ),
        );
      }
      if (errorText) body.append(el('p', errorText, 'cz-error'));
    }
    if (main) {
      main.textContent = conn.gateMode === 'resume' ? `Otwórz folder „${store.name}”` : 'Wskaż folder';
      main.disabled = false;
    }
    gate.hidden = false;
    main?.focus?.();
  }

  function becomeReady() {
    store.markReady();
    renderBar();
  }

  async function seedIfEmpty() {
    const scan = await store.currentScan(true);
    if (scan.files.size > 0) return 0;
    const template = await options.serverApi('GET', '/template');
    let written = 0;
    for (const f of template?.files || []) {
      let path;
      try {
        path = normalizePath(f.path);
      } catch {
        continue;
      }
      await store.writeFile(path, encoder.encode(String(f.content ?? '')));
      written += 1;
    }
    return written;
  }

  async function useFolder(handle) {
    store.setFolder(handle, handle.name);
    const written = await seedIfEmpty();
    const k = await key();
    await idbRun('readwrite', (kv) => kv.put({ handle, name: handle.name, connectedAt: Date.now() }, k));
    return written;
  }

  // A refused pick while a folder is connected leaves that folder as it was
  // and says why; only a page with no folder yet keeps the gate up.
  function refused(text) {
    if (store.ready) options.toast?.(text);
    else showGate(text, 'connect');
  }

  async function pick() {
    // The page settles an unsaved edit and a running answer first: both
    // belong to the folder being left.
    if (store.ready && options.beforeFolderChange && !(await options.beforeFolderChange())) return;
    const bridge = desktopFolder();
    let handle;
    try {
      handle = bridge
        ? await bridge.showDirectoryPicker(PICKER_OPTIONS)
        : await globalThis.showDirectoryPicker(PICKER_OPTIONS);
    } catch (err) {
      if (err?.name === 'AbortError') return;
      if (store.ready) refused(`Nie udało się otworzyć folderu: ${messageOf(err)}`);
      else showGate(`Nie udało się otworzyć folderu: ${messageOf(err)}`);
      return;
    }
    const main = part('[data-cz-sync-gate-pick]');
    if (options.gate && !options.gate.hidden && main) {
      main.disabled = true;
      main.textContent = 'Sprawdzam folder...';
    }
    const wasReady = store.ready;
    const before = { root: store.state.root, name: store.name };
    try {
      const written = await useFolder(handle);
      hideGate();
      if (written) {
        options.toast?.(`Folder „${store.name}” był pusty: wgrałem do niego szablon folderu AI (${plural(written, FILES)}).`);
      }
      if (wasReady) {
        renderBar();
        options.onFolderChanged?.();
      } else {
        becomeReady();
      }
    } catch (err) {
      if (wasReady) store.setFolder(before.root, before.name);
      if (err?.status === 401) return;
      refused(messageOf(err));
    }
  }

  async function resume() {
    let answer;
    try {
      answer = await store.state.root.requestPermission({ mode: 'readwrite' });
    } catch (err) {
      showGate(`Nie udało się otworzyć folderu: ${messageOf(err)}`, 'connect');
      return;
    }
    if (answer !== 'granted') return;
    hideGate();
    becomeReady();
  }

  async function init() {
    renderBar();
    let record = null;
    try {
      const k = await key();
      record = await idbRun('readonly', (kv) => kv.get(k));
    } catch {
      record = null;
    }
    let handle = record?.handle || null;
    if (handle && typeof handle.queryPermission !== 'function' && desktopFolder()) {
      handle = desktopFolder().reviveDirectoryHandle(handle);
    }
    if (!handle || typeof handle.queryPermission !== 'function') {
      showGate(null, 'connect');
      return;
    }
    store.setFolder(handle, record.name || handle.name);
    let permission;
    try {
      permission = await handle.queryPermission({ mode: 'readwrite' });
    } catch {
      permission = 'prompt';
    }
    if (permission !== 'granted') {
      renderBar();
      showGate(null, 'resume');
      return;
    }
    becomeReady();
  }

  return { init, pick, resume, seedIfEmpty, useFolder, showGate, renderBar };
}

// ---------------------------------------------------------------------------
// The mode object the chat page holds.

export function createLocalMode(options = {}) {
  const store = createStore({ locks: options.locks });
  const search = createRegexSearch(options.createWorker);
  const deps = {
    store,
    chatUrl: options.chatUrl,
    authHeader: options.authHeader || (() => ''),
    onUnauthorized: options.onUnauthorized,
    onNotice: options.onNotice,
    fetch: options.fetch,
    regexSearch: search,
    // Turns still at work, a stopped one included until its last save.
    turns: new Set(),
  };
  const connection = createConnection(store, options);
  return {
    init: connection.init,
    pick: connection.pick,
    api: createApi(store, { buildGraph: options.buildGraph }),
    handles,
    turn: (body, signal) => turn(deps, body, signal),
    idle: () => Promise.all([...deps.turns]).then(() => undefined),
    store,
    connection,
  };
}
