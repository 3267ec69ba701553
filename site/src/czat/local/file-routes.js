// The chat page's requests on one file, answered from the folder: the file
// with its entity tag (or one of its versions), a conditional write, a
// removal, the list of versions and a restore. Every change keeps a version
// of what it replaces.

import { asText, byteLength, simpleDiff } from '../agent-core.js';
import { LIMITS, MAX_READ, EMPTY } from './constants.js';
import { ConflictError, requestError, refuseUnkeepable } from './errors.js';
import { etagOf, sameBytes, vidTime } from './ids.js';

function fileView(path, bytes, fields) {
  const text = asText(bytes);
  return {
    path,
    size: fields.size,
    etag: fields.etag,
    version_id: fields.version_id,
    last_modified: fields.last_modified,
    binary: text === null,
    content: text,
    // Only the beginning of a file too large to read whole, and the size
    // the editor may save: the page offers no edit it could not save.
    truncated: !!fields.truncated,
    max_bytes: LIMITS.maxFileBytes,
  };
}

async function versionEqualsFile(store, entry, file) {
  if (!entry || entry.deleteMarker || file.size > MAX_READ) return false;
  const meta = await entry.handle.getFile();
  if (meta.size !== file.body.length) return false;
  return sameBytes(await store.versionBytes(entry), file.body);
}

export async function getFileView(store, path, query) {
  const vid = query.get('version_id');
  if (vid) {
    const v = await store.readVersion(path, vid);
    if (!v || v.deleteMarker) throw requestError('brak_pliku', 404, 'Nie ma takiej wersji.');
    return fileView(path, v.bytes, {
      size: v.bytes.length,
      etag: await etagOf(v.bytes),
      version_id: vid,
      last_modified: vidTime(vid),
    });
  }
  const file = await store.getFile(path);
  if (!file) throw requestError('brak_pliku', 404, 'Nie ma takiego pliku.');
  const newest = (await store.versionList(path))[0];
  const versionId = (await versionEqualsFile(store, newest, file)) ? newest.versionId : null;
  return fileView(path, file.body, {
    size: file.size,
    etag: file.etag,
    version_id: versionId,
    last_modified: file.lastModified,
    truncated: file.partial,
  });
}

export async function fileVersions(store, path) {
  await store.withLock(`plik:${path}`, async () => {
    // Read under the lock: a write finishing meanwhile would otherwise be
    // followed by a snapshot of the bytes it replaced.
    const file = await store.getFile(path);
    if (file) {
      // The placeholder of a file over MAX_READ is not its content; a
      // version made of it would be a false record, so nothing is kept.
      if (file.size <= MAX_READ) await store.snapshot(path, file.body);
    } else {
      const newest = (await store.versionList(path))[0];
      if (newest && !newest.deleteMarker) await store.saveVersion(path, EMPTY, true);
    }
  });
  const list = await store.versionList(path);
  const versions = [];
  for (let i = 0; i < list.length; i++) {
    const v = list[i];
    versions.push({
      versionId: v.versionId,
      isLatest: i === 0,
      lastModified: vidTime(v.versionId),
      size: v.deleteMarker ? 0 : (await v.handle.getFile()).size,
      deleteMarker: v.deleteMarker,
    });
  }
  return { path, versions };
}

export async function putFile(store, path, body) {
  const content = body.content;
  if (typeof content !== 'string') throw requestError('brak_tresci', 400, 'Brak treści pliku.');
  if (byteLength(content) > LIMITS.maxFileBytes) throw requestError('za_duzy', 400, 'Plik jest za duży.');
  const current = await store.getFile(path);
  const base = body.base_etag;
  if (base === null && current) throw new ConflictError('Plik już istnieje. Odśwież widok.');
  let cond;
  if (base != null && base !== '') cond = { ifMatch: String(base) };
  else if (current) cond = { ifMatch: current.etag };
  else cond = { ifNoneMatch: '*' };
  let written;
  try {
    written = await store.put(path, content, cond);
  } catch (err) {
    if (err instanceof ConflictError) throw new ConflictError('Plik zmienił się w międzyczasie. Odśwież widok.');
    throw err;
  }
  const oldText = current ? (asText(current.body) ?? '') : '';
  return {
    path,
    etag: written.etag,
    version_id: written.versionId,
    prev_version_id: current ? written.prevVersionId : null,
    diff: simpleDiff(oldText, content),
  };
}

export function deleteFile(store, path) {
  return store.withLock(`plik:${path}`, async () => {
    const file = await store.getFile(path);
    if (!file) throw requestError('brak_pliku', 404, 'Nie ma takiego pliku.');
    refuseUnkeepable(path, file);
    let removed;
    try {
      removed = await store.removeChecked(path, file);
    } catch (err) {
      if (err instanceof ConflictError)
        throw new ConflictError('Plik zmienił się w międzyczasie; jego nowa treść została zachowana. Odśwież widok.');
      throw err;
    }
    return { path, deleted: true, prev_version_id: removed.prev, version_id: removed.marker };
  });
}

// With `version_id` null the file is removed (a delete marker kept); with
// `expect_version_id` the restore is refused when the file no longer holds
// that version (someone changed it since).
export function restoreFile(store, path, body) {
  let wanted = null;
  if (body.version_id !== null) {
    wanted = body.version_id === undefined ? '' : String(body.version_id);
    if (wanted === '') throw requestError('brak_wersji', 400, 'Podaj wersję.');
  }
  return store.withLock(`plik:${path}`, async () => {
    const file = await store.getFile(path);
    const list = await store.versionList(path);

    if ('expect_version_id' in body) {
      const exp = body.expect_version_id;
      const entry = exp === null ? null : list.find((v) => v.versionId === String(exp));
      const expected = entry && !entry.deleteMarker ? await store.versionBytes(entry) : null;
      const same = expected === null ? !file : !!file && file.size <= MAX_READ && sameBytes(file.body, expected);
      if (!same) {
        throw new ConflictError(
          'Plik zmienił się po tej zmianie, cofnięcie mogłoby nadpisać nowszą wersję. Otwórz historię wersji pliku.',
        );
      }
    }

    if (wanted === null) {
      if (!file) return { path, version_id: null, restored: null };
      refuseUnkeepable(path, file);
      let removed;
      try {
        removed = await store.removeChecked(path, file);
      } catch (err) {
        if (err instanceof ConflictError) {
          throw new ConflictError(
            'Plik zmienił się w międzyczasie; jego nowa treść została zachowana. Odśwież widok i spróbuj ponownie.',
          );
        }
        throw err;
      }
      return { path, version_id: removed.marker, restored: null };
    }

    const source = list.find((v) => v.versionId === wanted);
    if (!source || source.deleteMarker) throw new ConflictError('Nie ma takiej wersji.');
    const bytes = await store.versionBytes(source);
    if (file) refuseUnkeepable(path, file);
    let id;
    try {
      id = await store.restoreBytes(path, bytes, file);
    } catch (err) {
      if (err instanceof ConflictError) {
        throw new ConflictError(
          'Plik zmienił się w międzyczasie; jego nowa treść została zachowana. Odśwież widok i spróbuj ponownie.',
        );
      }
      throw err;
    }
    return { path, version_id: id, restored: wanted };
  });
}
