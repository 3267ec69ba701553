// Reads of the folder's files: single reads always confirmed by the disk,
// many reads through the desktop application's batched reads and the content
// cache, and the placeholder of a file too large to read.

import { batchOf } from '../batched-folder.js';
import { skipped } from '../folder-rules.js';
import { MAX_READ } from './constants.js';
import { etagOf } from './ids.js';
import { LARGE_HEAD_BYTES, headOfFile, placeholder, wholeCharacters } from './large-files.js';
import { heldContents, readBatched } from './batched-reads.js';
import { comparePathUnits, readBytes } from './disk.js';
import { messageOf } from './errors.js';

export { LARGE_HEAD_BYTES, wholeCharacters };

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
  const r = { folder, currentScan };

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

  // A single file is always read from the disk: conditional writes,
  // snapshots, undo, restore and the editor must see an outside edit at
  // once, also one that left the file's stamp as it was.
  async function getFile(path) {
    const batch = batchOf(folder.root);
    // A path the walk never lists goes to the disk straight away.
    if (!batch || skipped(path)) return getFileByHandle(path);
    const [a] = await readBatched(r, batch, [path], { fresh: true });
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
      heldContents(folder, paths, !textOnly) ||
      (await readBatched(r, batch, paths, { whole: !textOnly, mustContain, lines, tolerant: true }));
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
