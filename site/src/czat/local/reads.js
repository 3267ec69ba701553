// Reads of the folder's files: single reads always confirmed by the disk,
// many reads through the desktop application's batched reads and the content
// cache, and the placeholder of a file too large to read.

import { batchOf, readThroughCache } from '../batched-folder.js';
import { skipped } from '../folder-rules.js';
import { MAX_READ, SCAN_REUSE_MS } from './constants.js';
import { etagOf, largeEtag } from './ids.js';
import { comparePathUnits, readBytes } from './disk.js';
import { isCurrent } from './walk.js';
import { messageOf } from './errors.js';

// How much of a file over MAX_READ is read: its beginning, enough to tell
// text from binary, to show and to read from. The record says `partial`, and
// nothing is ever written from it.
export const LARGE_HEAD_BYTES = 256 * 1024;

// The bytes up to the last whole UTF-8 character: a head cut inside one
// would read as binary.
export function wholeCharacters(bytes) {
  let end = bytes.length;
  let back = 0;
  while (back < 3 && end - back - 1 >= 0 && (bytes[end - back - 1] & 0xc0) === 0x80) back++;
  const lead = end - back - 1;
  if (lead < 0) return bytes;
  const b = bytes[lead];
  const need = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
  return need > back + 1 ? bytes.subarray(0, lead) : bytes;
}

// The record of a file too large to read whole: its head (a single zero
// byte, which reads as binary, when no head could be read).
function placeholder(size, mtime, head) {
  return {
    body: head ? wholeCharacters(head) : new Uint8Array(1),
    size,
    etag: largeEtag(size, mtime),
    versionId: null,
    lastModified: new Date(mtime).toISOString(),
    partial: true,
  };
}

async function headOfFile(file) {
  if (typeof file.slice !== 'function') return null;
  return new Uint8Array(await file.slice(0, LARGE_HEAD_BYTES).arrayBuffer());
}

async function headThroughBatch(batch, handle) {
  const [a] = await batch.read([handle], { maxBytes: LARGE_HEAD_BYTES });
  return a && !a.error && a.bytes ? a.bytes.slice() : null;
}

async function recordOf(c) {
  if (c.etag === null) c.etag = await etagOf(c.body);
  return {
    body: c.body,
    size: c.body.length,
    etag: c.etag,
    versionId: null,
    lastModified: new Date(c.mtime).toISOString(),
  };
}

// Contents only: searches and the diagram need no entity tag, and hashing
// every file they read would cost more than reading it.
async function contentsOfFile(file) {
  if (file.size > MAX_READ) return placeholder(file.size, file.lastModified, await headOfFile(file));
  const body = await readBytes(file);
  return { body, size: body.length, lastModified: new Date(file.lastModified).toISOString() };
}

async function recordOfFile(file) {
  const rec = await contentsOfFile(file);
  if (rec.etag !== undefined) return rec; // the placeholder carries its own
  return {
    body: rec.body,
    size: rec.size,
    etag: await etagOf(rec.body),
    versionId: null,
    lastModified: rec.lastModified,
  };
}

export function createReads(folder, scanner, spelling) {
  const { currentScan } = scanner;
  const { entryFor, entryOnDisk } = spelling;
  const cache = folder.cache;

  async function list() {
    const scan = await currentScan();
    const out = [];
    for (const [path, e] of scan.files) {
      out.push({ path, size: e.size, lastModified: new Date(e.mtime).toISOString() });
    }
    out.sort((a, b) => comparePathUnits(a.path, b.path));
    return out;
  }

  // How many files the listing has and their bytes, without building it.
  async function usage() {
    const scan = await currentScan();
    let bytes = 0;
    for (const e of scan.files.values()) bytes += e.size;
    return { files: scan.files.size, bytes };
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

  // Contents of many paths through the batched reads: null for a path that is
  // not (or no longer) a file of the folder, the placeholder's record for a
  // file over MAX_READ, otherwise the cache entry. With `fresh`, the bytes
  // come from the disk whatever is held. A read that fails is
  // retried once after a fresh walk (the file may have been replaced); a
  // second failure is thrown.
  async function readBatched(batch, paths, { fresh = false, whole = true, mustContain, lines, tolerant = false } = {}) {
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
  function heldContents(paths, whole) {
    const scan = folder.scan;
    if (!scan || (!isCurrent(folder) && folder.clock() - scan.takenAt >= SCAN_REUSE_MS)) return null;
    const out = [];
    for (const p of paths) {
      const entry = scan.files.get(p);
      const c = entry && entry.stamp && entry.size <= MAX_READ ? cache.take(p, entry.stamp, whole) : null;
      if (!c) return null;
      out.push({ content: c });
    }
    return out;
  }

  // A single file is always read from the disk: conditional writes,
  // snapshots, undo, restore and the editor must see an outside edit at
  // once, also one that left the file's stamp as it was.
  async function getFile(path) {
    const batch = batchOf(folder.root);
    // A path the walk never lists goes to the disk straight away.
    if (!batch || skipped(path)) return getFileByHandle(path);
    const [a] = await readBatched(batch, [path], { fresh: true });
    if (a) return a.large || recordOf(a.content);
    // Not in the fresh walk: the disk may still know it under another
    // spelling (a case-insensitive drive), and then it is that file.
    const entry = await entryOnDisk(path, folder.scan);
    return entry ? recordOfFile(await entry.handle.getFile()) : null;
  }

  // Contents only (body, size, lastModified), for searches and the diagram:
  // no entity tag is computed, and with `textOnly` a binary file may come
  // back as its head, which reads as binary just the same. With `mustContain`
  // (a literal text searched for with case), a file that cannot hold it may
  // come back as null instead of its contents; held content is still given.
  // A file that cannot be read (no permission, gone odd) is null here and
  // noted in `folder.unreadableFiles`, which the tools mention. With `lines`
  // (see readThroughCache) as well, a file not held may come back as
  // { lines: [{ number, bytes }] }: only the lines the search shows.
  async function getMany(paths, { textOnly = false, mustContain, lines } = {}) {
    const batch = batchOf(folder.root);
    if (!batch) {
      const out = [];
      for (const p of paths) {
        try {
          out.push(await getFileByHandle(p, contentsOfFile));
          folder.unreadableFiles.delete(p);
        } catch (err) {
          folder.unreadableFiles.set(p, messageOf(err));
          out.push(null);
        }
      }
      return out;
    }
    const answers =
      heldContents(paths, !textOnly) ||
      (await readBatched(batch, paths, { whole: !textOnly, mustContain, lines, tolerant: true }));
    return answers.map((a, i) => {
      if (a?.unreadable) {
        folder.unreadableFiles.set(paths[i], messageOf(a.unreadable));
        return null;
      }
      if (a) folder.unreadableFiles.delete(paths[i]);
      if (!a || a.lacks) return null;
      if (a.lines) return { lines: a.lines };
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
    if (batchOf(folder.root)) await getMany(paths);
  }

  return { list, usage, getFile, getMany, readContent, prefetch };
}
