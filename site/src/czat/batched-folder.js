// Reading the chosen folder through the desktop application's batched
// extension of its folder handles: the whole tree in one call, many files per
// call, and a cache of file contents that a later read reuses while the
// file's stamp (size, times to the nanosecond, inode) is unchanged. Handles
// of a browser's own folder picker have no such extension; the store then
// keeps to the standard per-handle calls.

import { BINARY_PROBE } from './folder-rules.js';

export const FOLDER_BATCH = Symbol.for('vantel.folder.batch');
// Bytes of file contents the cache keeps; the least recently used go first.
export const CACHE_BYTES = 256 * 1024 * 1024;
// One read call carries at most this many bytes or files; a few calls run
// at once so that the application's workers read in parallel.
export const READ_BATCH_BYTES = 16 * 1024 * 1024;
export const READ_BATCH_FILES = 500;
export const READS_IN_FLIGHT = 4;
// Enough to tell binary content from text by the store's own test.
export { BINARY_PROBE };

const BATCH_CALLS = ['walk', 'read', 'replace', 'removeKept', 'lock', 'unlock'];

/**
 * The batched extension of a directory handle, or null. It is taken only
 * whole: the desktop offers every call, and a part of it would leave the
 * store half on its desktop path.
 */
export function batchOf(handle) {
  const b = handle ? handle[FOLDER_BATCH] : undefined;
  return b && BATCH_CALLS.every((k) => typeof b[k] === 'function') ? b : null;
}

/**
 * File contents by normalised path. An entry is { stamp, body, complete,
 * size, mtime, etag }; `complete` is false when only the head was read (a
 * binary file), and `etag` is filled in once someone needs it.
 */
export function createContentCache(limit = CACHE_BYTES) {
  const map = new Map();
  let bytes = 0;
  function drop(path) {
    const c = map.get(path);
    if (!c) return;
    bytes -= c.body.length;
    map.delete(path);
  }
  return {
    // Held content for `path` if it still has `stamp` (and is whole, when asked).
    take(path, stamp, whole) {
      const c = map.get(path);
      if (!c || c.stamp !== stamp || (whole && !c.complete)) return null;
      map.delete(path);
      map.set(path, c);
      return c;
    },
    peek(path) {
      return map.get(path) || null;
    },
    put(path, c) {
      drop(path);
      map.set(path, c);
      bytes += c.body.length;
      while (bytes > limit && map.size > 1) drop(map.keys().next().value);
    },
    drop,
    // Forgets every path the folder no longer has.
    keepOnly(paths) {
      for (const path of [...map.keys()]) if (!paths.has(path)) drop(path);
    },
    clear() {
      map.clear();
      bytes = 0;
    },
    get bytes() {
      return bytes;
    },
  };
}

function groupsOf(items, indexes) {
  const groups = [];
  let current = [];
  let bytes = 0;
  for (const i of indexes) {
    const size = items[i].size || 0;
    if (current.length > 0 && (bytes + size > READ_BATCH_BYTES || current.length >= READ_BATCH_FILES)) {
      groups.push(current);
      current = [];
      bytes = 0;
    }
    current.push(i);
    bytes += size;
  }
  if (current.length > 0) groups.push(current);
  return groups;
}

/**
 * Contents of `items` ([{ path, handle, stamp, size }], stamps from the
 * walk): from the cache where the walk's stamp matches, otherwise read, with
 * the stamp of held content sent along so that an unchanged file costs no
 * bytes. Without `whole`, a binary file may come back as its head only. With
 * `mustContain` (a well-formed text), a file read whole that does not hold
 * its UTF-8 bytes comes back as { lacks: true } without its bytes: a search
 * for that literal text has nothing to find there. With `fromDisk`, nothing
 * held is offered: the bytes always come from the disk (a read that a write,
 * a snapshot, an undo or a restore is based on must not trust a stamp, which
 * a write through a memory map or within one clock tick leaves unchanged).
 * With `lines` as well ({ mode, maxLines, lineUnits }, see desktop/folder/read-many.js),
 * a text file that holds it comes back as { lines: [{ number, bytes }] }:
 * only the lines a search shows cross, and nothing is kept for it.
 * Answers in order: { content }, { lacks }, { lines } or { error } (the exception of the read).
 */
export async function readThroughCache(
  batch,
  cache,
  items,
  { whole = true, mustContain, lines, fromDisk = false } = {},
) {
  const out = new Array(items.length);
  const need = [];
  items.forEach((item, i) => {
    const c = item.stamp && !fromDisk ? cache.take(item.path, item.stamp, whole) : null;
    if (c) out[i] = { content: c };
    else need.push(i);
  });
  const groups = groupsOf(items, need);
  let next = 0;
  async function worker() {
    while (next < groups.length) {
      const group = groups[next++];
      // What is held when the call goes out is what "same" refers to.
      const held = group.map((i) => {
        if (fromDisk) return null;
        const c = cache.peek(items[i].path);
        return c && (c.complete || !whole) ? c : null;
      });
      const answers = await batch.read(
        group.map((i) => items[i].handle),
        {
          stamps: held.map((c) => (c ? c.stamp : null)),
          // Lines are only ever answered for text, judged as the page judges it.
          binaryProbe: whole && !lines ? undefined : BINARY_PROBE,
          mustContain,
          lines,
        },
      );
      group.forEach((i, k) => {
        const a = answers[k];
        if (a.error) {
          out[i] = { error: a.error };
          return;
        }
        if (a.same && held[k]) {
          out[i] = { content: held[k] };
          return;
        }
        if (a.lacks || a.lines) {
          // Whatever is held for the path is older than this file.
          cache.drop(items[i].path);
          out[i] = a.lines ? { lines: a.lines } : { lacks: true };
          return;
        }
        const c = { stamp: a.stamp, body: a.bytes, complete: !a.partial, size: a.size, mtime: a.mtime, etag: null };
        cache.put(items[i].path, c);
        out[i] = { content: c };
      });
    }
  }
  await Promise.all(Array.from({ length: Math.min(READS_IN_FLIGHT, groups.length) }, worker));
  return out;
}
