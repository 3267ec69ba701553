// Many reads at once through the desktop application's batched reads and
// the content cache, and the answers the cache alone can give.

import { readThroughCache } from '../batched-folder.js';
import { MAX_READ, SCAN_REUSE_MS } from './constants.js';
import { isCurrent } from './walk.js';
import { headThroughBatch, placeholder } from './large-files.js';

// Contents of many paths through the batched reads: null for a path that is
// not (or no longer) a file of the folder, the placeholder's record for a
// file over MAX_READ, otherwise the cache entry. With `fresh`, the bytes
// come from the disk whatever is held. A read that fails is
// retried once after a fresh walk (the file may have been replaced); a
// second failure is thrown.
export async function readBatched(
  r,
  batch,
  paths,
  { fresh = false, whole = true, mustContain, lines, tolerant = false } = {},
) {
  const { currentScan } = r;
  const cache = r.folder.cache;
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
          out[i] = { large: placeholder(file.size, file.lastModified, await headThroughBatch(batch, entry.handle)) };
          continue;
        }
      }
      items.push({ path: paths[i], handle: entry.handle, stamp: fresh ? null : entry.stamp, size: entry.size });
      at.push(i);
    }
    const answers = await readThroughCache(batch, cache, items, { whole, mustContain, lines, fromDisk: fresh });
    const failed = [];
    answers.forEach((a, k) => {
      if (a.content) out[at[k]] = a;
      else if (a.lacks) out[at[k]] = { lacks: true };
      else if (a.lines) out[at[k]] = { lines: a.lines };
      else failed.push(at[k]);
    });
    if (failed.length === 0) break;
    if (attempt > 0) {
      // A search or the diagram goes on without a file it cannot read;
      // a read that a change rests on fails.
      if (!tolerant) throw answers.find((a) => a.error).error;
      answers.forEach((a, k) => {
        if (a.error) out[at[k]] = { unreadable: a.error };
      });
      break;
    }
    scan = await currentScan(true);
    for (const i of failed) cache.drop(paths[i]);
    todo = failed;
  }
  return out;
}

// Every path answered from held content that the current (still fresh)
// walk vouches for, or null: the diagram's thousand single reads after a
// prefetch then cost no walk lookup, no call and no waiting.
export function heldContents(folder, paths, whole) {
  const scan = folder.scan;
  if (!scan || (!isCurrent(folder) && folder.clock() - scan.takenAt >= SCAN_REUSE_MS)) return null;
  const out = [];
  for (const p of paths) {
    const entry = scan.files.get(p);
    const c = entry && entry.stamp && entry.size <= MAX_READ ? folder.cache.take(p, entry.stamp, whole) : null;
    if (!c) return null;
    out.push({ content: c });
  }
  return out;
}
