// Small helpers over directory and file handles, and the page's locks.

import { HIDDEN_DIR, LOCK_PREFIX } from './constants.js';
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

// Web Locks where the page has them, so all chat pages of the origin
// serialise on the same file; plain calls elsewhere.
export function lockRunner(locks) {
  return (name, fn) => {
    const mgr = locks === undefined ? globalThis.navigator?.locks : locks;
    if (mgr && typeof mgr.request === 'function') {
      return mgr.request(LOCK_PREFIX + name, { mode: 'exclusive' }, () => fn());
    }
    return fn();
  };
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
