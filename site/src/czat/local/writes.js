// Writes to the folder's files: whole-file writes and removals that keep the
// walk's record current, and the conditional write that keeps a version of
// what it replaces.

import { skipped } from '../folder-rules.js';
import { ConflictError, refuseUnkeepable } from './errors.js';
import { etagOf, sameBytes } from './ids.js';
import { withFolderLock, writeWhole } from './disk.js';
import { EMPTY, KEEP_VERSIONS } from './constants.js';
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
    if (!skipped(key)) relist(target, key, { handle, size: file.size, mtime: file.lastModified });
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
  async function replaceChecked(batch, path, bytes, expect, lock) {
    if (typeof batch.commit === 'function') {
      const scan = folder.scan || (await currentScan());
      const spot = commitSpot(path, scan, expect);
      if (spot) return commitChange(batch, spot, bytes, expect, lock);
    }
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
      const handle = target.files.get(spot.key)?.handle ?? (await spot.dir.getFileHandle(spot.name));
      relist(target, spot.key, { handle, size: r.entry.size, mtime: r.entry.mtime });
    }
    const prevVersionId = r.kept ? prevId : r.displacedTag && newest && !newest.deleteMarker ? newest.versionId : null;
    return { versionId: newId, prevVersionId };
  }

  // The index's entry of a file just written; a twin spelling stays what
  // it was, reachable under its own path.
  function relist(target, key, entry) {
    const twinOf = target.files.get(key)?.twinOf;
    target.files.set(key, twinOf ? { ...entry, twinOf } : entry);
  }

  // Where a change of `path` goes for the one-call commit, from the index
  // alone: a listed file under its own spelling, or a file to create below
  // the deepest listed folder of its path (the folders still missing made
  // by the commit; a file the disk knows under another spelling makes the
  // create a conflict, since it is never replaced). Null for a replacement
  // of a path the index does not list: the step-by-step way finds it.
  function commitSpot(path, scan, expect) {
    const segs = path.split('/');
    const entry = scan.files.get(path);
    let at = segs.length - 1;
    while (at > 0 && !scan.dirs.get(segs.slice(0, at).join('/'))) at--;
    const dir = at > 0 ? scan.dirs.get(segs.slice(0, at).join('/')) : folder.root;
    if (entry) {
      // Folders the index does not list yet (made by a commit just now) are
      // spelled as the path spells them.
      const name = [...segs.slice(at, -1), entry.handle.name].join('/');
      return { dir, name, key: path, parents: false, known: true };
    }
    if (expect !== '*') return null;
    return { dir, name: segs.slice(at).join('/'), key: path, parents: at < segs.length - 1, known: false };
  }

  // The change as one native step (batch.commit): the new content's
  // version, the checked swap, the displaced file kept, the old versions
  // pruned. Ids are asked again above the folder's newest when another copy
  // of the app (or a clock that ran ahead) wrote a newer version meanwhile.
  // With `lock`, the step takes the file's folder lock itself and answers
  // { busy: true } when someone else holds it.
  async function commitChange(batch, spot, bytes, expect, lock) {
    let floor = versions.newestKnown(spot.key);
    for (let attempt = 0; attempt < 4; attempt++) {
      const { prevId, newId } = versions.idsAbove(floor);
      const r = await batch.commit({ dir: spot.dir, name: spot.name }, bytes, {
        expect,
        versions: versions.folderPath(spot.key),
        versionId: newId,
        keepId: prevId,
        prune: KEEP_VERSIONS,
        parents: spot.parents,
        lock,
      });
      if (r.busy) return { busy: true };
      if (r.stale) {
        floor = r.newest;
        continue;
      }
      if (r.conflict) {
        folder.cache.drop(spot.key);
        throw new ConflictError();
      }
      versions.noteNewest(spot.key, newId);
      if (!skipped(spot.key) && r.entry && r.handle) {
        const target = folder.scan || (await currentScan());
        relist(target, spot.key, { handle: r.handle, size: r.entry.size, mtime: r.entry.mtime });
        // In folders the commit made, which the index does not list yet.
        if (spot.parents) (target.loose ??= new Set()).add(spot.key);
      }
      const prevVersionId = r.kept ? prevId : r.displacedTag && r.keptVersion ? r.keptVersion : null;
      return { versionId: newId, prevVersionId };
    }
    throw new Error('Nie udało się nadać nowej wersji pliku: w folderze wersji są nowsze. Spróbuj ponownie.');
  }

  // `cond` is { ifNoneMatch: '*' } (only when absent) or { ifMatch: etag };
  // a mismatch throws ConflictError and changes nothing.
  function put(path, text, cond) {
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
            return withFolderLock(folder, name, () => putStepwise(path, bytes, cond));
          const ids = await replaceChecked(batch, path, bytes, expect, name);
          if (ids.busy) return withFolderLock(folder, name, () => putStepwise(path, bytes, cond));
          return { ...ids, etag: await etagOf(bytes) };
        });
      }
    }
    return folder.withLock(name, () => putStepwise(path, bytes, cond));
  }

  async function putStepwise(path, bytes, cond) {
    const current = await reads.getFile(path);
    if (cond?.ifNoneMatch === '*' && current) throw new ConflictError();
    if (cond && 'ifMatch' in cond && (!current || current.etag !== cond.ifMatch)) throw new ConflictError();
    if (current) refuseUnkeepable(path, current);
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
