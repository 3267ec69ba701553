// The walk of the chosen folder, from either of its two sources: the
// directory handles themselves, or the desktop application's one-call walk.
// Both give the same record: files by NFC path (handle, size, mtime, stamp),
// the folders met, the entries counted, the folders that could not be
// listed, and whether the folder held more entries than are indexed.
//
// In the desktop application the folder is also watched: after the one walk
// at connection its changes arrive as they happen and keep the record
// current (`applyChange`), so a read or a tool call walks nothing; a walk
// happens again only after changes were lost, and as before where the
// folder cannot be watched.

import { batchOf } from '../batched-folder.js';
import { MAX_WALK, MAX_DEPTH, skipped, skippedDir, walkRequest } from '../folder-rules.js';
import { SCAN_REUSE_MS } from './constants.js';
import { requestError, messageOf } from './errors.js';

// A file of the desktop walk: its handle is made only when it is used, so
// a large folder costs one small record per file.
class ListedFile {
  constructor(listing, i) {
    this.size = listing.sizes[i];
    this.mtime = listing.mtimes[i];
    this.stamp = listing.stamps[i];
    this._listing = listing;
    this._i = i;
    this._handle = null;
  }

  get handle() {
    this._handle ??= this._listing.handleAt(this._i);
    return this._handle;
  }
}

// Two names that differ on disk only in their Unicode form (NFC and NFD,
// from macOS and from elsewhere) are one path to the chat. The one spelled
// in NFC (or the first met, when neither is) is the file under that path;
// the other is kept reachable under a path of its own: its name with its
// form before the extension ("zażółć (NFD).md"), numbered if that is taken,
// and said, so the assistant can list, read and change both. Writes to it
// go to its own spelling on disk (its handle's name).
const formOf = (n) => (n === n.normalize('NFC') ? 'NFC' : 'NFD');

function twinPath(key, form, n) {
  const slash = key.lastIndexOf('/');
  const name = key.slice(slash + 1);
  const dot = name.lastIndexOf('.');
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const ext = dot > 0 ? name.slice(dot) : '';
  return `${key.slice(0, slash + 1)}${stem} (${form}${n > 1 ? ` ${n}` : ''})${ext}`;
}

// Puts `entry` (spelled `name` on disk, one of the twins of `key`) under a
// free twin path of `files`, and notes it in `unreadable`.
function placeTwin(files, unreadable, key, entry, name) {
  let n = 1;
  let at = twinPath(key, formOf(name), n);
  while (files.has(at)) at = twinPath(key, formOf(name), ++n);
  entry.twinOf = key;
  files.set(at, entry);
  const shown = at.slice(at.lastIndexOf('/') + 1);
  unreadable.push({
    path: at,
    reason: `w folderze są dwa pliki o nazwie „${key.slice(key.lastIndexOf('/') + 1)}” w różnych zapisach znaków (NFC i NFD); ten w zapisie ${formOf(name)} jest dostępny jako „${shown}”`,
    twin: true,
  });
}

// Sets `files[key]`; a twin that held that path (its own name taken by a
// real file met later) moves to a free one.
function setFile(files, unreadable, key, entry) {
  const held = files.get(key);
  files.set(key, entry);
  if (!held?.twinOf) return;
  const i = unreadable.findIndex((u) => u.twin && u.path === key);
  if (i >= 0) unreadable.splice(i, 1);
  placeTwin(files, unreadable, held.twinOf, held, nameOf(held));
}

// The name on disk of a listed file.
function nameOf(entry) {
  if (entry instanceof ListedFile) {
    const p = entry._listing.paths[entry._i];
    return p.slice(p.lastIndexOf('/') + 1);
  }
  return entry.handle.name;
}

// Whether `name` (met at `key`) and the file already listed there are
// twins; then the one to keep at `key` is said.
function twins(key, listedName, name) {
  const base = key.slice(key.lastIndexOf('/') + 1);
  return listedName !== name && listedName.normalize('NFC') === base && name.normalize('NFC') === base;
}

// A folder of the tree that could not be listed is passed over and
// reported (`unreadable`), so one closed folder does not fail every walk;
// only the chosen folder itself failing fails the walk.
export async function walkHandles(root) {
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

  // Past MAX_WALK entries the walk stops: the folder is used as far as it
  // was indexed, and `limited` says so.
  let limited = false;
  async function walk(dir, prefix, depth) {
    for (const handle of await listed(dir, prefix)) {
      if (limited) return;
      entries += 1;
      if (entries > MAX_WALK) {
        limited = true;
        return;
      }
      const name = handle.name;
      const key = (prefix ? `${prefix}/${name}` : name).normalize('NFC');
      if (handle.kind === 'directory') {
        if (skippedDir(name)) continue;
        if (depth + 1 < MAX_DEPTH) {
          dirs.set(key, handle);
          await walk(handle, key, depth + 1);
        }
        continue;
      }
      if (skipped(key)) continue;
      const file = await handle.getFile();
      const entry = { handle, size: file.size, mtime: file.lastModified, stamp: null };
      const listed = files.get(key);
      if (listed && !listed.twinOf && twins(key, listed.handle.name, name)) {
        // The one spelled in NFC keeps the path.
        if (formOf(name) === 'NFC' && formOf(listed.handle.name) !== 'NFC') {
          files.set(key, entry);
          placeTwin(files, unreadable, key, listed, listed.handle.name);
        } else placeTwin(files, unreadable, key, entry, name);
        continue;
      }
      setFile(files, unreadable, key, entry);
    }
  }

  await walk(root, '', 0);
  return { files, dirs, entries, unreadable, limited };
}

// Passed over by the folder's own rules (hidden folders, node_modules, the
// depth limit, links): nothing to tell.
const QUIET_SKIPS = new Set(['pominięty', 'za głęboko', 'dowiązanie']);

// The same walk in one call of the desktop application, which applies the
// same depth, entry cap and passed-over folders, and keeps the stamp of
// every file for the content cache.
export async function walkBatched(root, batch) {
  const r = await batch.walk(walkRequest());
  const scan = { files: new Map(), dirs: new Map([['', root]]), entries: r.met, unreadable: [], limited: !r.complete };
  takeListing(scan, r);
  return scan;
}

// Puts the entries of a listing (the walk's, or a change's) into `scan`;
// true when some file was new or changed. `cache` loses what it held of a
// file whose stamp changed.
function takeListing(scan, r, cache = null) {
  let changed = false;
  for (let i = 0; i < r.count; i++) {
    const key = r.paths[i].normalize('NFC');
    if (r.isDirectory(i)) {
      const name = key.slice(key.lastIndexOf('/') + 1);
      if (skippedDir(name)) continue;
      if (key.split('/').length < MAX_DEPTH) scan.dirs.set(key, r.handleAt(i));
      continue;
    }
    if (skipped(key)) continue;
    const old = scan.files.get(key);
    // Two spellings of one name in the same listing: both stay reachable.
    const base = (p) => p.slice(p.lastIndexOf('/') + 1);
    if (
      old instanceof ListedFile &&
      !old.twinOf &&
      old._listing === r &&
      twins(key, base(r.paths[old._i]), base(r.paths[i]))
    ) {
      const entry = new ListedFile(r, i);
      if (formOf(base(r.paths[i])) === 'NFC' && formOf(base(r.paths[old._i])) !== 'NFC') {
        scan.files.set(key, entry);
        placeTwin(scan.files, scan.unreadable, key, old, base(r.paths[old._i]));
      } else placeTwin(scan.files, scan.unreadable, key, entry, base(r.paths[i]));
      changed = true;
      continue;
    }
    // A change of a twin whose other spelling holds the path: the twin's
    // own entry is the one that changed.
    if (old && !old.twinOf && twins(key, nameOf(old), base(r.paths[i]))) {
      const entry = new ListedFile(r, i);
      const at = twinAt(scan, key, base(r.paths[i]));
      if (at) {
        entry.twinOf = key;
        if (cache) cache.drop(at);
        scan.files.set(at, entry);
      } else placeTwin(scan.files, scan.unreadable, key, entry, base(r.paths[i]));
      changed = true;
      continue;
    }
    // Past the limit, only what is indexed stays current.
    if (!old && scan.limited && scan.files.size >= MAX_WALK) continue;
    if (cache && old && old.stamp !== r.stamps[i]) cache.drop(key);
    setFile(scan.files, scan.unreadable, key, new ListedFile(r, i));
    changed = true;
  }
  for (const x of r.skipped) {
    const path = x.path.normalize('NFC');
    if (x.failure) {
      const reason = messageOf(x.error ?? x.reason);
      // A pipe, socket or device the walk passed over is a file, not a folder.
      scan.unreadable.push({ path, reason, file: / nie jest zwykłym plikiem$/.test(reason) });
    } else if (!QUIET_SKIPS.has(x.reason)) {
      // A name the app cannot use (a refused character, not UTF-8) is said,
      // so the assistant knows the file is there.
      scan.unreadable.push({ path, reason: x.reason, name: true });
    }
  }
  return changed;
}

// The path of the twin of `key` spelled `name` on disk, if it is listed.
function twinAt(scan, key, name) {
  for (const [at, f] of scan.files) if (f.twinOf === key && nameOf(f) === name) return at;
  return null;
}

// Drops `key` (a file, or a folder with all it holds; with `itself` false,
// only what the folder holds) from `scan` and from the content cache.
function dropFromScan(scan, key, itself, cache) {
  if (itself && scan.files.delete(key)) {
    cache.drop(key);
    scan.unreadable = scan.unreadable.filter((u) => !(u.twin && u.path === key));
    return;
  }
  const known = scan.dirs.has(key);
  if (itself) scan.dirs.delete(key);
  const prefix = key + '/';
  // Files are indexed only below folders the scan lists, or are noted as
  // loose (written by the store into folders it made, before a listing
  // named them): a folder the scan does not know holds nothing to drop, and
  // a change in a large folder then costs nothing per entry of the index.
  // Deleting while iterating a Map is safe for the entries already visited.
  if (known) {
    for (const k of scan.files.keys()) {
      if (!k.startsWith(prefix)) continue;
      scan.files.delete(k);
      cache.drop(k);
    }
    for (const k of scan.dirs.keys()) if (k.startsWith(prefix)) scan.dirs.delete(k);
  }
  if (scan.loose) {
    for (const k of scan.loose) {
      if (!k.startsWith(prefix)) continue;
      scan.loose.delete(k);
      if (!known && scan.files.delete(k)) cache.drop(k);
    }
  }
  if (scan.unreadable.length)
    scan.unreadable = scan.unreadable.filter((u) => u.path !== key && !u.path.startsWith(prefix));
}

// One change of a watched folder, applied to its scan.
export function applyChange(scan, change, cache) {
  for (const p of change.gone) {
    const key = p.normalize('NFC');
    // A twin gone: its own path, not the one its other spelling holds.
    const name = p.slice(p.lastIndexOf('/') + 1);
    const main = scan.files.get(key);
    const twin = main && nameOf(main) !== name ? twinAt(scan, key, name) : null;
    dropFromScan(scan, twin ?? key, true, cache);
  }
  for (const p of change.folders) dropFromScan(scan, p.normalize('NFC'), false, cache);
  takeListing(scan, change.found, cache);
}

// The walks of one store's folder: `folder` is the store's own record
// (root, scan, walking, cache, clock, live).
export function createScanner(folder) {
  // Starts watching the folder, once per chosen folder, where it can be.
  // `folder.live` is { root, ready, current, queue, stop } while a watch
  // runs: `ready` settles once it is known whether it runs, `current` tells
  // that the scan is kept up to date, `queue` holds changes that come while
  // a walk is under way (applied after it, in order).
  function startWatch(root, batch) {
    // A folder that could not be watched is not tried again on every walk:
    // a tree that used up the system's watches would pay for the try each time.
    if (!batch.watch || folder.live?.root === root || folder.unwatchedRoot === root) return;
    const live = { root, ready: null, current: false, queue: null, stop: null };
    folder.live = live;
    const onChange = (change) => {
      if (folder.live !== live) return;
      if (change.rescan) {
        live.current = false; // the next use walks again
        return;
      }
      if (live.queue) live.queue.push(change);
      else if (folder.scan) applyChange(folder.scan, change, folder.cache);
    };
    // Why the folder is walked instead (the file system gives no events,
    // the system's watches ran out, the watch ended), for whoever shows it.
    const unwatched = (reason) => {
      if (folder.live !== live) return;
      folder.live = null;
      folder.unwatchedBecause = reason || 'obserwowanie niedostępne';
      folder.unwatchedRoot = root;
    };
    folder.unwatchedBecause = null;
    live.ready = batch.watch(walkRequest(), onChange).then(
      (w) => {
        if (!w.live) {
          unwatched(w.reason);
          return;
        }
        live.stop = w.stop;
        if (folder.live !== live) w.stop();
        w.ended.then((r) => unwatched(r?.ended));
      },
      (err) => unwatched(String(err?.message || err)),
    );
  }

  async function scanFolder() {
    const root = folder.root;
    if (!root) throw requestError('brak_folderu', 400, 'Nie wskazano folderu.');
    const batch = batchOf(root);
    if (batch) startWatch(root, batch);
    const live = folder.live?.root === root ? folder.live : null;
    // The walk starts after the watch does, so no change falls between.
    if (live) {
      await live.ready;
      live.queue ??= [];
    }
    let walked;
    try {
      walked = batch ? await walkBatched(root, batch) : await walkHandles(root);
    } finally {
      if (live && folder.live !== live) live.queue = null;
    }
    const scan = { ...walked, takenAt: folder.clock() };
    if (folder.root === root) {
      folder.scan = scan;
      folder.cache.keepOnly(scan.files);
      if (live && folder.live === live) {
        for (const change of live.queue) applyChange(scan, change, folder.cache);
        live.queue = null;
        live.current = true;
      }
    }
    return scan;
  }

  // Callers that arrive while a walk is under way share it instead of each
  // starting their own: a burst of parallel reads (the diagram's readers)
  // would otherwise walk a large folder once per reader. A fresh scan is
  // demanded only after a path was missing, so it does not join a walk that
  // may have started before that path appeared; a watched folder's scan is
  // always fresh.
  async function currentScan(fresh = false) {
    const s = folder.scan;
    if (s && isCurrent(folder)) return s;
    if (!fresh && s && folder.clock() - s.takenAt < SCAN_REUSE_MS) return s;
    if (!fresh && folder.walking) return folder.walking;
    const walking = scanFolder();
    folder.walking = walking;
    try {
      return await walking;
    } finally {
      if (folder.walking === walking) folder.walking = null;
    }
  }

  // Stops the watch of the folder the store leaves.
  function stopWatch() {
    const live = folder.live;
    folder.live = null;
    if (live?.stop) live.stop();
    else live?.ready?.then(() => live.stop?.());
  }

  return { scanFolder, currentScan, stopWatch };
}

// Whether the store's scan is kept current by a watch.
export function isCurrent(folder) {
  return Boolean(folder.live?.current && folder.scan && folder.live.root === folder.root);
}
