// Writes to the folder's files: whole-file writes and removals that keep the
// walk's record current, and the conditional write that keeps a version of
// what it replaces. Each function takes the shared record `w` the factory
// builds ({ folder, currentScan, spelling, reads, versions }).

import { skipped } from '../folder-rules.js';
import { ConflictError, refuseUnkeepable } from './errors.js';
import { etagOf, sameBytes } from './ids.js';
import { withFolderLock, writeWhole } from './disk.js';
import { EMPTY } from './constants.js';
import { batchOf } from '../batched-folder.js';
import { relist, replaceChecked, spotOf } from './checked-replace.js';

const encoder = new TextEncoder();

export function createWrites(folder, scanner, spelling, reads, versions) {
  const w = { folder, currentScan: scanner.currentScan, spelling, reads, versions };
  return {
    writeFile: (path, bytes) => writeFile(w, path, bytes),
    removeFile: (path) => removeFile(w, path),
    put: (path, text, cond) => put(w, path, text, cond),
    restoreBytes: (path, bytes, current) => restoreBytes(w, path, bytes, current),
    createFile: (path, bytes) => createFile(w, path, bytes),
    removeChecked: (path, current) => removeChecked(w, path, current),
  };
}

async function writeFile(w, path, bytes) {
  const { folder } = w;
  // A walk first, so that parents spelled differently on disk (NFD) are
  // found instead of created a second time.
  const scan = folder.scan || (await w.currentScan());
  let key = path;
  let handle = scan.files.get(path)?.handle;
  if (!handle) {
    const found = await w.spelling.entryOnDisk(path, scan);
    if (found) ({ handle, key } = found);
  }
  if (!handle) {
    const { dir, name } = await w.spelling.resolveParent(path, true);
    handle = await dir.getFileHandle(name, { create: true });
  }
  await writeWhole(handle, bytes);
  const file = await handle.getFile();
  const target = folder.scan || scan;
  if (!skipped(key)) relist(target, key, { handle, size: file.size, mtime: file.lastModified });
}

async function removeFile(w, path) {
  const entry = await w.spelling.entryFor(path);
  if (!entry) return;
  const { dir } = await w.spelling.resolveParent(path, false);
  await dir.removeEntry(entry.handle.name);
  w.folder.scan?.files.delete(entry.key ?? path);
}

// `cond` is { ifNoneMatch: '*' } (only when absent) or { ifMatch: etag };
// a mismatch throws ConflictError and changes nothing.
function put(w, path, text, cond) {
  const { folder } = w;
  const name = `plik:${path}`;
  const bytes = encoder.encode(text);
  const batch = batchOf(folder.root);
  // A conditional change goes to the disk in one native call that takes
  // the folder lock, checks the condition and swaps the file at once: the
  // file is not read again first. The same text again (which must change
  // nothing) and a file too large to keep go the step-by-step way.
  if (batch && typeof batch.commit === 'function' && cond && folder.webLock) {
    const expect = cond.ifNoneMatch === '*' ? '*' : cond.ifMatch;
    if (typeof expect === 'string' && !expect.startsWith('"duzy-')) {
      return folder.webLock(name, async () => {
        if (expect !== '*' && expect === (await etagOf(bytes)))
          return withFolderLock(folder, name, () => putStepwise(w, path, bytes, cond));
        const ids = await replaceChecked(w, batch, path, bytes, expect, name);
        if (ids.busy) return withFolderLock(folder, name, () => putStepwise(w, path, bytes, cond));
        return { ...ids, etag: await etagOf(bytes) };
      });
    }
  }
  return folder.withLock(name, () => putStepwise(w, path, bytes, cond));
}

async function putStepwise(w, path, bytes, cond) {
  const { versions } = w;
  const current = await w.reads.getFile(path);
  if (cond?.ifNoneMatch === '*' && current) throw new ConflictError();
  if (cond && 'ifMatch' in cond && (!current || current.etag !== cond.ifMatch)) throw new ConflictError();
  if (current) refuseUnkeepable(path, current);
  // The same text again is no change: no write and no version, so
  // repeated saves cannot push real history out of the kept versions.
  if (current && sameBytes(current.body, bytes)) {
    const prevVersionId = await versions.snapshot(path, current.body);
    return { versionId: prevVersionId, etag: current.etag, prevVersionId, unchanged: true };
  }
  const batch = batchOf(w.folder.root);
  if (batch) {
    const expect = cond?.ifNoneMatch === '*' ? '*' : (cond?.ifMatch ?? current?.etag ?? '*');
    const ids = await replaceChecked(w, batch, path, bytes, expect);
    return { ...ids, etag: await etagOf(bytes) };
  }
  let prevVersionId = null;
  if (current) prevVersionId = await versions.snapshot(path, current.body);
  await writeFile(w, path, bytes);
  const versionId = await versions.saveVersion(path, bytes, false);
  return { versionId, etag: await etagOf(bytes), prevVersionId };
}

// Restores `bytes` (an earlier version) over the file, which must still be
// `current` (as just read; null for none). Returns the new version's id.
async function restoreBytes(w, path, bytes, current) {
  const batch = batchOf(w.folder.root);
  if (batch) {
    return (await replaceChecked(w, batch, path, bytes, current ? current.etag : '*')).versionId;
  }
  if (current) await w.versions.snapshot(path, current.body);
  await writeFile(w, path, bytes);
  return w.versions.saveVersion(path, bytes, false);
}

// Creates the file with `bytes` only if nothing is at `path`: true when it
// did. Through the desktop's checked replacement the file appears only
// complete, so a kill never leaves an empty new file behind.
async function createFile(w, path, bytes) {
  const { folder } = w;
  const batch = batchOf(folder.root);
  const spot = await spotOf(w, path);
  if (spot.known) return false;
  if (batch) {
    const r = await batch.replace(spot, bytes, { expect: '*' });
    if (r.conflict) return false;
    if (!skipped(spot.key) && r.entry) {
      const target = folder.scan || (await w.currentScan());
      target.files.set(spot.key, {
        handle: await spot.dir.getFileHandle(spot.name),
        size: r.entry.size,
        mtime: r.entry.mtime,
      });
    }
    return true;
  }
  await writeFile(w, path, bytes);
  return true;
}

// Removes the file, which must still be `current` (as just read), keeping
// its content as the version before the deletion marker. In the desktop
// the move aside and the check are one native step, so a save by another
// program landing meanwhile stays (and is a conflict). Returns the ids of
// the version before and of the marker.
async function removeChecked(w, path, current) {
  const { folder, versions } = w;
  const batch = batchOf(folder.root);
  if (!batch) {
    const prev = await versions.snapshot(path, current.body);
    await removeFile(w, path);
    return { prev, marker: await versions.saveVersion(path, EMPTY, true) };
  }
  const { dir: vdir, newest, prevId } = await versions.prepareReplace(path);
  const spot = await spotOf(w, path);
  const kept = newest && !newest.deleteMarker ? { dir: vdir, name: newest.handle.name } : null;
  const r = await batch.removeKept(spot, { expect: current.etag, keep: { dir: vdir, name: prevId }, kept });
  if (r.conflict) {
    folder.cache.drop(spot.key);
    throw new ConflictError();
  }
  folder.scan?.files.delete(spot.key);
  const prev = r.kept ? prevId : kept ? newest.versionId : null;
  return { prev, marker: await versions.saveVersion(path, EMPTY, true) };
}
