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
// from macOS and from elsewhere) are one path to the chat: the first met is
// the file, and the other is said, never dropped in silence.
function twinNote(key, shown, other) {
  const form = (n) => (n === n.normalize('NFC') ? 'NFC' : 'NFD');
  return {
    path: key,
    reason: `w folderze są dwa pliki o tej nazwie w różnych zapisach znaków (${form(shown)} i ${form(other)}); widać tylko pierwszy, zmień nazwę drugiego`,
    name: true,
  };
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
      if (files.has(key)) {
        unreadable.push(twinNote(key, files.get(key).handle.name, name));
        continue;
      }
      const file = await handle.getFile();
      files.set(key, { handle, size: file.size, mtime: file.lastModified, stamp: null });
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
    // Two spellings of one name in the same listing: the first met is the
    // file, and the other is said.
    if (old instanceof ListedFile && old._listing === r && r.paths[old._i] !== r.paths[i]) {
      const base = (p) => p.slice(p.lastIndexOf('/') + 1);
      scan.unreadable.push(twinNote(key, base(r.paths[old._i]), base(r.paths[i])));
      continue;
    }
    // Past the limit, only what is indexed stays current.
    if (!old && scan.limited && scan.files.size >= MAX_WALK) continue;
    if (cache && old && old.stamp !== r.stamps[i]) cache.drop(key);
    scan.files.set(key, new ListedFile(r, i));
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

// Drops `key` (a file, or a folder with all it holds; with `itself` false,
// only what the folder holds) from `scan` and from the content cache.
function dropFromScan(scan, key, itself, cache) {
  if (itself && scan.files.delete(key)) {
    cache.drop(key);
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
  for (const p of change.gone) dropFromScan(scan, p.normalize('NFC'), true, cache);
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
