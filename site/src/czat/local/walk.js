// The walk of the chosen folder, from either of its two sources: the
// directory handles themselves, or the desktop application's one-call walk.
// Both give the same record: files by NFC path (handle, size, mtime, stamp),
// the folders met, the entries counted and the folders that could not be
// listed.

import { batchOf } from '../batched-folder.js';
import { MAX_WALK, MAX_DEPTH, skipped, skippedDir, walkRequest } from '../folder-rules.js';
import { SCAN_REUSE_MS } from './constants.js';
import { requestError, messageOf, TOO_MANY_ENTRIES } from './errors.js';

const tooManyEntries = () => requestError('za_duzy_folder', 400, TOO_MANY_ENTRIES);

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

  async function walk(dir, prefix, depth) {
    for (const handle of await listed(dir, prefix)) {
      entries += 1;
      if (entries > MAX_WALK) throw tooManyEntries();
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
      files.set(key, { handle, size: file.size, mtime: file.lastModified, stamp: null });
    }
  }

  await walk(root, '', 0);
  return { files, dirs, entries, unreadable };
}

// Passed over by the folder's own rules (hidden folders, node_modules, the
// depth limit, links): nothing to tell.
const QUIET_SKIPS = new Set(['pominięty', 'za głęboko', 'dowiązanie']);

// The same walk in one call of the desktop application, which applies the
// same depth, entry cap and passed-over folders, and keeps the stamp of
// every file for the content cache.
export async function walkBatched(root, batch) {
  const r = await batch.walk(walkRequest());
  if (!r.complete) throw tooManyEntries();
  const files = new Map();
  const dirs = new Map([['', root]]);
  for (const e of r.entries) {
    const key = e.path.normalize('NFC');
    if (e.kind === 'directory') {
      if (skippedDir(e.handle.name)) continue;
      if (key.split('/').length < MAX_DEPTH) dirs.set(key, e.handle);
      continue;
    }
    if (skipped(key)) continue;
    files.set(key, { handle: e.handle, size: e.size, mtime: e.mtime, stamp: e.stamp });
  }
  const unreadable = [];
  for (const x of r.skipped) {
    const path = x.path.normalize('NFC');
    if (x.failure) {
      const reason = messageOf(x.error ?? x.reason);
      // A pipe, socket or device the walk passed over is a file, not a folder.
      unreadable.push({ path, reason, file: / nie jest zwykłym plikiem$/.test(reason) });
    } else if (!QUIET_SKIPS.has(x.reason)) {
      // A name the app cannot use (a refused character, not UTF-8) is said,
      // so the assistant knows the file is there.
      unreadable.push({ path, reason: x.reason, name: true });
    }
  }
  return { files, dirs, entries: r.met, unreadable };
}

// The walks of one store's folder: `folder` is the store's own record
// (root, scan, walking, cache, clock).
export function createScanner(folder) {
  async function scanFolder() {
    const root = folder.root;
    if (!root) throw requestError('brak_folderu', 400, 'Nie wskazano folderu.');
    const batch = batchOf(root);
    const walked = batch ? await walkBatched(root, batch) : await walkHandles(root);
    const scan = { ...walked, takenAt: folder.clock() };
    if (folder.root === root) {
      folder.scan = scan;
      folder.cache.keepOnly(scan.files);
    }
    return scan;
  }

  // Callers that arrive while a walk is under way share it instead of each
  // starting their own: a burst of parallel reads (the diagram's readers)
  // would otherwise walk a large folder once per reader. A fresh scan is
  // demanded only after a path was missing, so it does not join a walk that
  // may have started before that path appeared.
  async function currentScan(fresh = false) {
    const s = folder.scan;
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

  return { scanFolder, currentScan };
}
