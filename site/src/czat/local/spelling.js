// Finding a path on disk when the walk does not list it as asked: paths the
// walk never lists, and names a case-insensitive drive (or an NFD folder)
// knows under another spelling.

import { skipped } from '../folder-rules.js';
import { isNotFound } from './errors.js';

export function createSpelling(folder, scanner) {
  const { currentScan } = scanner;

  // The folder holding `path` and the path's last name; with `create`, the
  // missing folders are made. Folders the walk met are reused, so a parent
  // spelled in NFD on disk is not created a second time in NFC.
  async function resolveParent(path, create) {
    const scan = folder.scan;
    const segs = path.split('/');
    let dir = folder.root;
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

  async function entryFor(path) {
    if (skipped(path)) return entryOnDisk(path, folder.scan);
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
    if (key && !(await listsSpelling(path, key))) {
      const listed = scan.files.get(key);
      return { handle: listed.handle, size: listed.size, mtime: listed.mtime, stamp: listed.stamp, key };
    }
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

  return { resolveParent, entryFor, entryOnDisk };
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
