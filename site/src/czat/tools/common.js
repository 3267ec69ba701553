// What every folder tool shares: its error, its default limits, the shape of
// its result, how long outputs are cut, and the notes a listing or search
// adds about what it could not see.

import { MAX_WALK } from '../folder-rules.js';
import { normalizePath } from '../folder-path.js';
import { byteLength } from '../text-bytes.js';

/** A tool's own rule refused the call (size, conflict, limits). */
export class ToolError extends Error {
  constructor(message) {
    super(message);
    this.name = 'ToolError';
  }
}

export const DEFAULT_LIMITS = Object.freeze({
  maxFileBytes: 1000000,
  maxFiles: 1e9,
  maxWorkspaceBytes: 1e15,
  maxToolOutputBytes: 50000,
});
/** Most entries a listing or glob shows. */
export const MAX_LISTED = 1000;

/** Keeps a tool's output within `maxBytes` of UTF-8, saying that it was cut. */
export function clip(text, maxBytes) {
  if (byteLength(text) <= maxBytes) return text;
  let kept = new TextDecoder().decode(new TextEncoder().encode(text).subarray(0, maxBytes));
  if (kept.endsWith('\uFFFD')) kept = kept.slice(0, -1);
  return `${kept}\n[ucięte: wynik przekroczył ${Math.round(maxBytes / 1000)} KB]`;
}

/** The folder prefix ("a/b/") of an optional subfolder argument, "" for the whole folder. */
export function baseOf(path) {
  if (path === undefined || path === '') return '';
  const p = normalizePath(path, { allowEmpty: true });
  return p === '' ? '' : p + '/';
}

export const ok = (output) => ({ output, isError: false });
export const fail = (output) => ({ output, isError: true });

// A folder with more entries than are indexed says so wherever the index is shown.
export function limitNotes(store) {
  if (typeof store.indexLimited !== 'function' || !store.indexLimited()) return [];
  const n = String(MAX_WALK).replace(/\B(?=(\d{3})+$)/g, ' ');
  return [`[w folderze jest ponad ${n} elementów; widać tylko pierwsze ${n}]`];
}

// Folders the walk could not open, so that a listing or search does not pass
// them over in silence; and where a file's twin spelling is reachable.
export function unreadableNotes(store, base = '') {
  return (
    store
      .unreadableFolders()
      // Those inside the searched folder, or holding it.
      .filter((f) => (f.path + '/').startsWith(base) || base.startsWith(f.path + '/'))
      .map((f) =>
        f.twin ? `[${f.reason}]` : `[pominięto ${f.file ? 'plik ' : f.name ? '' : 'folder '}${f.path}: ${f.reason}]`,
      )
  );
}
