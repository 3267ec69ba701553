// Earlier versions of the folder's files, kept under the hidden store folder
// as one file per version (a delete marker for a removal), newest first by
// id; the newest KEEP_VERSIONS of a file remain.

import { HIDDEN_DIR, VERSIONS_DIR, MARKER_SUFFIX, KEEP_VERSIONS, EMPTY } from './constants.js';
import { isNotFound } from './errors.js';
import { isVersionId, versionMs, sameBytes, VERSION_MS_CAP } from './ids.js';
import { comparePathUnits, hiddenDir, readBytes, writeWhole } from './disk.js';
import { batchOf } from '../batched-folder.js';

async function listIn(dir) {
  const out = [];
  for await (const handle of dir.values()) {
    if (handle.kind !== 'file') continue;
    const marker = handle.name.endsWith(MARKER_SUFFIX);
    const id = marker ? handle.name.slice(0, -MARKER_SUFFIX.length) : handle.name;
    if (!isVersionId(id)) continue;
    out.push({ versionId: id, deleteMarker: marker, handle });
  }
  out.sort((a, b) => comparePathUnits(b.versionId, a.versionId));
  return out;
}

export async function versionBytes(entry) {
  return readBytes(await entry.handle.getFile());
}

export function createVersions(folder) {
  async function versionDir(path, create) {
    let dir = await hiddenDir(folder.root, VERSIONS_DIR, create);
    if (!dir) return null;
    try {
      for (const seg of path.split('/')) dir = await dir.getDirectoryHandle(seg, { create });
    } catch (err) {
      if (!create && isNotFound(err)) return null;
      throw err;
    }
    return dir;
  }

  async function versionList(path) {
    const dir = await versionDir(path, false);
    return dir ? listIn(dir) : [];
  }

  async function readVersion(path, id) {
    const entry = (await versionList(path)).find((v) => v.versionId === id);
    if (!entry) return null;
    if (entry.deleteMarker) return { versionId: id, deleteMarker: true, bytes: null };
    return { versionId: id, deleteMarker: false, bytes: await versionBytes(entry) };
  }

  // A new id above the newest one kept in the folder, even one from a clock
  // that ran ahead: otherwise the new version would sort below twenty older
  // ones and be pruned at once.
  function idAbove(newestId) {
    const newestMs = newestId ? versionMs(newestId) : -1;
    return folder.nextVersionId(folder.clock(), folder.random, newestMs < VERSION_MS_CAP ? newestMs + 1 : 0);
  }

  // Removes every version after the newest KEEP_VERSIONS.
  async function prune(dir) {
    for (const old of (await listIn(dir)).slice(KEEP_VERSIONS)) {
      try {
        await dir.removeEntry(old.handle.name);
      } catch {
        // A later recording removes it.
      }
    }
  }

  // Creates the version file `name` whole or not at all: through the
  // desktop's checked replacement where there is one (a new file appears
  // only complete), else through a writable, removed again on failure.
  async function createWhole(dir, name, bytes) {
    const batch = batchOf(folder.root);
    if (batch) {
      const r = await batch.replace({ dir, name }, bytes, { expect: '*' });
      if (r.conflict) throw new Error(`Wersja „${name}” już istnieje.`);
      return;
    }
    const handle = await dir.getFileHandle(name, { create: true });
    try {
      await writeWhole(handle, bytes);
    } catch (err) {
      // Creating the handle left an empty file that would list as a real
      // version (and restoring it would empty the file).
      try {
        await dir.removeEntry(name);
      } catch {
        // Nothing more can be done here; the write's own error is what counts.
      }
      throw err;
    }
  }

  async function saveVersion(path, bytes, marker = false) {
    const dir = await versionDir(path, true);
    const kept = await listIn(dir);
    const id = idAbove(kept[0]?.versionId);
    await createWhole(dir, marker ? id + MARKER_SUFFIX : id, marker ? EMPTY : bytes);
    await prune(dir);
    return id;
  }

  // What a checked replacement needs: the version folder (created), the
  // newest entry kept, and two fresh ids in order, the first for what the
  // replacement displaces, the second for the new content.
  async function prepareReplace(path) {
    const dir = await versionDir(path, true);
    const newest = (await listIn(dir))[0] ?? null;
    const prevId = idAbove(newest?.versionId);
    const newId = idAbove(prevId);
    return { dir, newest, prevId, newId };
  }

  // For the one-call commit: the version folder's path from the folder's
  // root, two fresh ids above `newestId` (the first for what the change
  // displaces), and the newest id this store knows a file's folder holds,
  // so that a clock behind the folder's newest costs one refusal, not one
  // per change.
  const newestSeen = new Map();
  function folderPath(path) {
    return `${HIDDEN_DIR}/${VERSIONS_DIR}/${path}`;
  }
  function idsAbove(newestId) {
    const prevId = idAbove(newestId);
    return { prevId, newId: idAbove(prevId) };
  }
  function newestKnown(path) {
    return newestSeen.get(path) ?? null;
  }
  function noteNewest(path, id) {
    newestSeen.set(path, id);
  }

  // The newest version when it already holds `bytes`, else a new one.
  async function snapshot(path, bytes) {
    const newest = (await versionList(path))[0];
    if (newest && !newest.deleteMarker) {
      const file = await newest.handle.getFile();
      if (file.size === bytes.length && sameBytes(await readBytes(file), bytes)) return newest.versionId;
    }
    return saveVersion(path, bytes, false);
  }

  return {
    versionList,
    versionBytes,
    readVersion,
    saveVersion,
    snapshot,
    prepareReplace,
    createWhole,
    prune,
    folderPath,
    idsAbove,
    newestKnown,
    noteNewest,
  };
}
