// Writes to the folder's files: whole-file writes and removals that keep the
// walk's record current, and the conditional write that keeps a version of
// what it replaces.

import { skipped } from '../folder-rules.js';
import { ConflictError, refuseUnkeepable } from './errors.js';
import { etagOf, sameBytes } from './ids.js';
import { writeWhole } from './disk.js';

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

  // `cond` is { ifNoneMatch: '*' } (only when absent) or { ifMatch: etag };
  // a mismatch throws ConflictError and changes nothing.
  function put(path, text, cond) {
    return folder.withLock(`plik:${path}`, async () => {
      const current = await reads.getFile(path);
      if (cond?.ifNoneMatch === '*' && current) throw new ConflictError();
      if (cond && 'ifMatch' in cond && (!current || current.etag !== cond.ifMatch)) throw new ConflictError();
      let prevVersionId = null;
      if (current) {
        refuseUnkeepable(path, current);
        prevVersionId = await versions.snapshot(path, current.body);
      }
      const bytes = encoder.encode(text);
      // The same text again is no change: no write and no version, so
      // repeated saves cannot push real history out of the kept versions.
      if (current && sameBytes(current.body, bytes)) return { versionId: prevVersionId, etag: current.etag, prevVersionId, unchanged: true };
      await writeFile(path, bytes);
      const versionId = await versions.saveVersion(path, bytes, false);
      return { versionId, etag: await etagOf(bytes), prevVersionId };
    });
  }

  return { writeFile, removeFile, put };
}
