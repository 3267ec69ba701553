// Writes to the folder's files: whole-file writes and removals that keep the
// walk's record current, and the conditional write that keeps a version of
// what it replaces.

import { skipped } from '../folder-rules.js';
import { ConflictError, refuseUnkeepable } from './errors.js';
import { etagOf, sameBytes } from './ids.js';
import { writeWhole } from './disk.js';
import { EMPTY } from './constants.js';
import { batchOf } from '../batched-folder.js';

const encoder = new TextEncoder();

export function createWrites(folder, scanner, spelling, reads, versions) {
  const { currentScan } = scanner;
  const { resolveParent, entryFor, entryOnDisk } = spelling;

  async function writeFile(path, bytes) {
    // A walk first, so that parents spelled differently on disk (NFD) are
    // found instead of created a second time.
    const scan = folder.scan || (await currentScan());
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
    const target = folder.scan || scan;
    if (!skipped(key)) target.files.set(key, { handle, size: file.size, mtime: file.lastModified });
  }

  async function removeFile(path) {
    const entry = await entryFor(path);
    if (!entry) return;
    const { dir } = await resolveParent(path, false);
    await dir.removeEntry(entry.handle.name);
    folder.scan?.files.delete(entry.key ?? path);
  }

  // Where the file of `path` is on disk: its folder's handle and its own
  // name as spelled there (created folders for a new file).
  async function spotOf(path) {
    const scan = folder.scan || (await currentScan());
    let entry = scan.files.get(path);
    if (!entry) entry = await entryOnDisk(path, scan);
    const key = entry?.key ?? path;
    const { dir, name } = await resolveParent(key, !entry);
    return { dir, name: entry ? entry.handle.name : name, key, known: !!entry };
  }

  // `bytes` become the file in the desktop's one checked step (`replace` of
  // the batched extension): the version of the new content is written
  // first, then the file is swapped for it while its old content is checked
  // against `expect` ('*' for none, an entity tag, or null for anything) and
  // kept as the version before, unless it equals the newest version kept
  // already. A save by another program that lands at any moment is then
  // either the file afterwards or a version, and a lost race is a conflict
  // (the new content's version removed again). Returns the ids.
  async function replaceChecked(batch, path, bytes, expect) {
    const { dir: vdir, newest, prevId, newId } = await versions.prepareReplace(path);
    await versions.createWhole(vdir, newId, bytes);
    const spot = await spotOf(path);
    const kept = newest && !newest.deleteMarker ? { dir: vdir, name: newest.handle.name } : null;
    let r;
    try {
      r = await batch.replace(spot, bytes, { expect, keep: { dir: vdir, name: prevId }, kept });
    } catch (err) {
      await vdir.removeEntry(newId).catch(() => {});
      throw err;
    }
    if (r.conflict) {
      await vdir.removeEntry(newId).catch(() => {});
      folder.cache.drop(spot.key);
      throw new ConflictError();
    }
    await versions.prune(vdir);
    if (!skipped(spot.key) && r.entry) {
      const target = folder.scan || (await currentScan());
      const listed = target.files.get(spot.key);
      const handle = listed?.handle ?? (await spot.dir.getFileHandle(spot.name));
      // A twin spelling stays what it was: reachable under its own path.
      const twin = listed?.twinOf ? { twinOf: listed.twinOf } : {};
      target.files.set(spot.key, { handle, size: r.entry.size, mtime: r.entry.mtime, ...twin });
    }
    const prevVersionId = r.kept ? prevId : r.displacedTag && newest && !newest.deleteMarker ? newest.versionId : null;
    return { versionId: newId, prevVersionId };
  }

  // `cond` is { ifNoneMatch: '*' } (only when absent) or { ifMatch: etag };
  // a mismatch throws ConflictError and changes nothing.
  function put(path, text, cond) {
    return folder.withLock(`plik:${path}`, async () => {
      const current = await reads.getFile(path);
      if (cond?.ifNoneMatch === '*' && current) throw new ConflictError();
      if (cond && 'ifMatch' in cond && (!current || current.etag !== cond.ifMatch)) throw new ConflictError();
      if (current) refuseUnkeepable(path, current);
      const bytes = encoder.encode(text);
      // The same text again is no change: no write and no version, so
      // repeated saves cannot push real history out of the kept versions.
      if (current && sameBytes(current.body, bytes)) {
        const prevVersionId = await versions.snapshot(path, current.body);
        return { versionId: prevVersionId, etag: current.etag, prevVersionId, unchanged: true };
      }
      const batch = batchOf(folder.root);
      if (batch) {
        const expect = cond?.ifNoneMatch === '*' ? '*' : (cond?.ifMatch ?? current?.etag ?? '*');
        const ids = await replaceChecked(batch, path, bytes, expect);
        return { ...ids, etag: await etagOf(bytes) };
      }
      let prevVersionId = null;
      if (current) prevVersionId = await versions.snapshot(path, current.body);
      await writeFile(path, bytes);
      const versionId = await versions.saveVersion(path, bytes, false);
      return { versionId, etag: await etagOf(bytes), prevVersionId };
    });
  }

  // Restores `bytes` (an earlier version) over the file, which must still be
  // `current` (as just read; null for none). Returns the new version's id.
  async function restoreBytes(path, bytes, current) {
    const batch = batchOf(folder.root);
    if (batch) {
      return (await replaceChecked(batch, path, bytes, current ? current.etag : '*')).versionId;
    }
    if (current) await versions.snapshot(path, current.body);
    await writeFile(path, bytes);
    return versions.saveVersion(path, bytes, false);
  }

  // Creates the file with `bytes` only if nothing is at `path`: true when it
  // did. Through the desktop's checked replacement the file appears only
  // complete, so a kill never leaves an empty new file behind.
  async function createFile(path, bytes) {
    const batch = batchOf(folder.root);
    const spot = await spotOf(path);
    if (spot.known) return false;
    if (batch) {
      const r = await batch.replace(spot, bytes, { expect: '*' });
      if (r.conflict) return false;
      if (!skipped(spot.key) && r.entry) {
        const target = folder.scan || (await currentScan());
        target.files.set(spot.key, {
          handle: await spot.dir.getFileHandle(spot.name),
          size: r.entry.size,
          mtime: r.entry.mtime,
        });
      }
      return true;
    }
    await writeFile(path, bytes);
    return true;
  }

  // Removes the file, which must still be `current` (as just read), keeping
  // its content as the version before the deletion marker. In the desktop
  // the move aside and the check are one native step, so a save by another
  // program landing meanwhile stays (and is a conflict). Returns the ids of
  // the version before and of the marker.
  async function removeChecked(path, current) {
    const batch = batchOf(folder.root);
    if (!batch) {
      const prev = await versions.snapshot(path, current.body);
      await removeFile(path);
      return { prev, marker: await versions.saveVersion(path, EMPTY, true) };
    }
    const { dir: vdir, newest, prevId } = await versions.prepareReplace(path);
    const spot = await spotOf(path);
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

  return { writeFile, removeFile, put, restoreBytes, createFile, removeChecked };
}
