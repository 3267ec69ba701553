// The checked replacement of a file through the desktop's batched folder:
// where the change lands on disk, the one-call commit, and the step-by-step
// swap that keeps a version of what it replaces. Each function takes the
// writes' shared record `w` ({ folder, currentScan, spelling, versions }).

import { skipped } from '../folder-rules.js';
import { ConflictError } from './errors.js';
import { KEEP_VERSIONS } from './constants.js';

// Where the file of `path` is on disk: its folder's handle and its own
// name as spelled there (created folders for a new file).
export async function spotOf(w, path) {
  const scan = w.folder.scan || (await w.currentScan());
  let entry = scan.files.get(path);
  if (!entry) entry = await w.spelling.entryOnDisk(path, scan);
  const key = entry?.key ?? path;
  const { dir, name } = await w.spelling.resolveParent(key, !entry);
  return { dir, name: entry ? entry.handle.name : name, key, known: !!entry };
}

// The index's entry of a file just written; a twin spelling stays what
// it was, reachable under its own path.
export function relist(target, key, entry) {
  const twinOf = target.files.get(key)?.twinOf;
  target.files.set(key, twinOf ? { ...entry, twinOf } : entry);
}

// `bytes` become the file in the desktop's one checked step (`replace` of
// the batched extension): the version of the new content is written
// first, then the file is swapped for it while its old content is checked
// against `expect` ('*' for none, an entity tag, or null for anything) and
// kept as the version before, unless it equals the newest version kept
// already. A save by another program that lands at any moment is then
// either the file afterwards or a version, and a lost race is a conflict
// (the new content's version removed again). Returns the ids.
export async function replaceChecked(w, batch, path, bytes, expect, lock) {
  const { folder, versions } = w;
  if (typeof batch.commit === 'function') {
    const scan = folder.scan || (await w.currentScan());
    const spot = commitSpot(folder, path, scan, expect);
    if (spot) return commitChange(w, batch, spot, bytes, expect, lock);
  }
  const { dir: vdir, newest, prevId, newId } = await versions.prepareReplace(path);
  await versions.createWhole(vdir, newId, bytes);
  const spot = await spotOf(w, path);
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
    const target = folder.scan || (await w.currentScan());
    const handle = target.files.get(spot.key)?.handle ?? (await spot.dir.getFileHandle(spot.name));
    relist(target, spot.key, { handle, size: r.entry.size, mtime: r.entry.mtime });
  }
  const prevVersionId = r.kept ? prevId : r.displacedTag && newest && !newest.deleteMarker ? newest.versionId : null;
  return { versionId: newId, prevVersionId };
}

// Where a change of `path` goes for the one-call commit, from the index
// alone: a listed file under its own spelling, or a file to create below
// the deepest listed folder of its path (the folders still missing made
// by the commit; a file the disk knows under another spelling makes the
// create a conflict, since it is never replaced). Null for a replacement
// of a path the index does not list: the step-by-step way finds it.
function commitSpot(folder, path, scan, expect) {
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
async function commitChange(w, batch, spot, bytes, expect, lock) {
  const { folder, versions } = w;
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
      const target = folder.scan || (await w.currentScan());
      relist(target, spot.key, { handle: r.handle, size: r.entry.size, mtime: r.entry.mtime });
      // In folders the commit made, which the index does not list yet.
      if (spot.parents) (target.loose ??= new Set()).add(spot.key);
    }
    const prevVersionId = r.kept ? prevId : r.displacedTag && r.keptVersion ? r.keptVersion : null;
    return { versionId: newId, prevVersionId };
  }
  throw new Error('Nie udało się nadać nowej wersji pliku: w folderze wersji są nowsze. Spróbuj ponownie.');
}
