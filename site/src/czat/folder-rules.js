// Which files of the chosen folder the chat sees, and how far it walks: the
// single home of these rules for the store, the tools, the diagram and the
// batched reads. The desktop application's own walk is handed the same
// limits (see `walkRequest`), so the two walks cannot drift apart.

// Entries indexed at most: a larger folder is used as far as this, and the
// tools say so.
export const MAX_WALK = 200000;
export const MAX_DEPTH = 8;
export const SYSTEM_FILES = ['thumbs.db', 'desktop.ini', 'icon\r'];
export const SKIPPED_DIRS = new Set(['node_modules', '__MACOSX']);
// A path is at most this many UTF-16 units long, each name at most this many.
export const MAX_PATH_UNITS = 300;
export const MAX_SEGMENT_UNITS = 120;
// Control characters and backslashes never appear in a path of the folder.
export const BAD_PATH_CHARS = /[\u0000-\u001f\u007f\\]/;

// Content with a zero byte among its first BINARY_PROBE bytes is binary
// (other content is binary when it is not UTF-8). The desktop application's
// batched read is given the same length for its head of a file.
export const BINARY_PROBE = 8000;

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

// A folder the walk never enters: hidden ones (".git", ".vantel") and the
// tool folders that only ever hold generated files.
export function skippedDir(name) {
  return name.startsWith('.') || SKIPPED_DIRS.has(name);
}

// A walked file the chat does not show: too long a path or name, too deep,
// inside a hidden or skipped folder, hidden itself, or a system file.
export function skipped(path) {
  if (path.length > MAX_PATH_UNITS || BAD_PATH_CHARS.test(path)) return true;
  const segs = path.split('/');
  if (segs.length > MAX_DEPTH) return true;
  for (const s of segs) {
    if (s === '' || s.startsWith('.') || SKIPPED_DIRS.has(s) || s.length > MAX_SEGMENT_UNITS) return true;
  }
  return SYSTEM_FILES.includes(segs[segs.length - 1].toLowerCase());
}

// The request for the desktop application's one-call walk.
export function walkRequest() {
  return { maxDepth: MAX_DEPTH, maxEntries: MAX_WALK, skipNames: [...SKIPPED_DIRS], skipHidden: true };
}

// Whether the first BINARY_PROBE bytes hold a zero byte.
export function hasEarlyZero(bytes) {
  const probe = Math.min(bytes.length, BINARY_PROBE);
  for (let i = 0; i < probe; i++) if (bytes[i] === 0) return true;
  return false;
}

// Whether a text has no lone surrogate (it then round-trips through UTF-8).
export function isWellFormed(text) {
  return !LONE_SURROGATE.test(text);
}
