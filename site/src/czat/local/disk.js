// Small helpers over directory and file handles, and the page's locks.

import { HIDDEN_DIR, LOCK_PREFIX } from './constants.js';
import { batchOf } from '../batched-folder.js';
import { isNotFound } from './errors.js';

export function comparePathUnits(a, b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

export async function readBytes(file) {
  return new Uint8Array(await file.arrayBuffer());
}

export async function writeWhole(fileHandle, bytes) {
  const w = await fileHandle.createWritable();
  if (bytes && bytes.length) await w.write(bytes);
  await w.close();
}

// Writes `bytes` as the file `name` of `dir`, a folder of `root`. Making a
// handle with `create` puts an empty file on the disk at once, which a crash
// before the write would leave behind (a record that reads as damaged); so a
// file that is not there yet is created with its content in one native step
// where the desktop offers it. One that is there is rewritten whole.
export async function writeWholeAt(root, dir, name, bytes) {
  const batch = batchOf(root);
  if (!batch) return writeWhole(await dir.getFileHandle(name, { create: true }), bytes);
  let handle = null;
  try {
    handle = await dir.getFileHandle(name);
  } catch (err) {
    if (!isNotFound(err)) throw err;
  }
  if (!handle) {
    const r = await batch.replace({ dir, name }, bytes, { expect: '*' });
    if (!r.conflict) return;
    handle = await dir.getFileHandle(name); // made meanwhile: rewritten as any other
  }
  return writeWhole(handle, bytes);
}

// Web Locks where the page has them, so all chat pages of the origin
// serialise on the same file; plain calls elsewhere.
// A `signal` ends the wait for the lock (not the work once it holds it).
export function lockRunner(locks) {
  return (name, fn, signal) => {
    const mgr = locks === undefined ? globalThis.navigator?.locks : locks;
    if (mgr && typeof mgr.request === 'function') {
      const options = signal ? { mode: 'exclusive', signal } : { mode: 'exclusive' };
      return mgr.request(LOCK_PREFIX + name, options, () => fn());
    }
    return fn();
  };
}

function abortError() {
  const err = new Error('aborted');
  err.name = 'AbortError';
  return err;
}

function pauseFor(ms, signal) {
  return new Promise((resolve, reject) => {
    const stop = () => {
      clearTimeout(timer);
      reject(abortError());
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', stop);
      resolve();
    }, ms);
    signal?.addEventListener('abort', stop, { once: true });
  });
}

// Whether the picked folder itself has gone (moved, deleted, its drive
// unplugged): listing it fails as not found. Any other failure (a refused
// read, a busy disk) is no proof of that.
export async function folderGone(root) {
  if (!root) return false;
  try {
    for await (const _ of root.values()) break;
    return false;
  } catch (err) {
    return isNotFound(err);
  }
}

// How long a step waits for a lock another copy of the app holds.
const FOLDER_LOCK_WAIT_MS = 60_000;
export const FOLDER_LOCK_BUSY =
  'Ten plik lub rozmowę zmienia właśnie inna kopia aplikacji. Spróbuj ponownie za chwilę.';

// Runs `fn` holding the folder's own lock `name` where the desktop offers
// one (a lock file under .vantel that other profiles and other copies of
// the app see too, released by the system if the holder dies); Web Locks
// reach only the pages of this origin in this program. The lock is asked
// for again after a growing pause, so waiting holds nothing in the app.
// Options: `waitMs` (how long to wait; Infinity for as long as it takes),
// `signal` (ends the wait with an AbortError).
export async function withFolderLock(folder, name, fn, { waitMs = FOLDER_LOCK_WAIT_MS, signal } = {}) {
  const batch = batchOf(folder.root);
  if (!batch) return fn();
  const started = folder.clock();
  let pause = 10;
  for (;;) {
    if (signal?.aborted) throw abortError();
    let r;
    try {
      r = await batch.lock(name);
    } catch {
      // No lock file can be made (a read-only folder): nobody can change
      // the folder through this app either, so the step runs as it is.
      return fn();
    }
    if (r && r.id) {
      try {
        return await fn();
      } finally {
        batch.unlock(r.id).catch(() => {});
      }
    }
    if (folder.clock() - started > waitMs) throw new Error(FOLDER_LOCK_BUSY);
    await pauseFor(pause, signal);
    pause = Math.min(pause * 2, 200);
  }
}

// A folder under the hidden store folder of `root` (versions, conversations);
// null when it does not exist and `create` is false.
export async function hiddenDir(root, sub, create) {
  try {
    const hidden = await root.getDirectoryHandle(HIDDEN_DIR, { create });
    return await hidden.getDirectoryHandle(sub, { create });
  } catch (err) {
    if (!create && isNotFound(err)) return null;
    throw err;
  }
}
