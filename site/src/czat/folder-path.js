// The canonical form of a path inside the user's folder, and the error a
// path or pattern that breaks the folder's path rules raises. The store, the
// routes and the tools all spell paths through here.

import { MAX_PATH_UNITS, MAX_DEPTH, MAX_SEGMENT_UNITS, BAD_PATH_CHARS } from './folder-rules.js';

/** A path or glob pattern broke the folder's path rules. */
export class PathError extends Error {
  constructor(message) {
    super(message);
    this.name = 'PathError';
  }
}

const DRIVE_PREFIX = /^[A-Za-z]:/;

/**
 * Canonical form of a folder path. `options` may be `{ allowEmpty: true }`
 * (or plain `true`) to accept the folder itself as the empty path.
 * Throws PathError with the Polish reason.
 */
export function normalizePath(value, options) {
  const allowEmpty = options === true || Boolean(options && options.allowEmpty);
  if (typeof value !== 'string') throw new PathError('ścieżka musi być tekstem');
  let p = value.normalize('NFC').trim();
  if (p.startsWith('./')) p = p.slice(2);
  p = p.replace(/\/+$/, '');
  if (p === '') {
    if (allowEmpty) return '';
    throw new PathError('pusta ścieżka');
  }
  if (p.length > MAX_PATH_UNITS) throw new PathError('za długa ścieżka');
  if (BAD_PATH_CHARS.test(p)) throw new PathError('niedozwolone znaki w ścieżce');
  if (p.startsWith('/') || DRIVE_PREFIX.test(p)) {
    throw new PathError('ścieżka bezwzględna jest niedozwolona');
  }
  const segments = p.split('/');
  if (segments.length > MAX_DEPTH) throw new PathError('za głęboka ścieżka (max 8 poziomów)');
  for (const s of segments) {
    if (s === '' || s === '.' || s === '..') throw new PathError('niedozwolony fragment ścieżki');
    if (s.startsWith('.')) throw new PathError('ukryte pliki i foldery są niedozwolone');
    if (s.length > MAX_SEGMENT_UNITS) throw new PathError('za długa nazwa');
  }
  return segments.join('/');
}
