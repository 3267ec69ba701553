// Entries in columns, as folder_walk and the watch's messages give them
// (see docs/folder-batch.md): kept as they came, so a large tree costs no
// object per entry.

import { BAD_READ_ANSWER, domError, fromCore } from './errors.js';
import { join } from './names.js';

const DIRECTORY = 100; // "d"

/**
 * The reader of a walk's columns, making handles of the given classes with
 * `now()` as the page clock.
 */
export function createColumns({ DesktopDirectoryHandle, DesktopFileHandle }, now) {
  function childHandle(root, path, entry, listedAt) {
    const name = path.slice(path.lastIndexOf('/') + 1);
    if (entry.kind === 'directory') return new DesktopDirectoryHandle(root, path, name);
    return new DesktopFileHandle(
      root,
      path,
      name,
      { name, kind: entry.kind, size: entry.size, mtime: entry.mtime },
      listedAt,
    );
  }

  // `handleAt(i)` makes an entry's handle when it is wanted, and `entries`
  // gives records for those who need them. Also what was passed over and
  // why, and whether the cap was exceeded.
  return function columnsOf(dir, r) {
    const { paths, kinds, sizes, mtimes, stamps } = r || {};
    if (
      !Array.isArray(paths) ||
      typeof kinds !== 'string' ||
      kinds.length !== paths.length ||
      sizes.length !== paths.length ||
      mtimes.length !== paths.length ||
      stamps.length !== paths.length
    ) {
      throw domError('NotReadableError', BAD_READ_ANSWER);
    }
    // The metadata ages from when the entries arrived, as a listing's does.
    const listedAt = now();
    const kindAt = (i) => (kinds.charCodeAt(i) === DIRECTORY ? 'directory' : 'file');
    const handleAt = (i) =>
      childHandle(
        dir._root,
        join(dir._path, paths[i]),
        { kind: kindAt(i), size: sizes[i], mtime: mtimes[i] },
        listedAt,
      );
    let entries = null;
    // A folder that could not be read carries the exception its own listing
    // would have thrown.
    const skipped = (r.skipped || []).map((s) => ({
      path: s.path,
      reason: s.reason,
      failure: !!s.failure,
      error: s.failure ? fromCore(s.reason) : null,
    }));
    return {
      count: paths.length,
      paths,
      sizes,
      mtimes,
      stamps,
      kindAt,
      handleAt,
      isDirectory: (i) => kinds.charCodeAt(i) === DIRECTORY,
      get entries() {
        entries ??= paths.map((path, i) => ({
          path,
          kind: kindAt(i),
          size: sizes[i],
          mtime: mtimes[i],
          stamp: stamps[i],
          handle: handleAt(i),
        }));
        return entries;
      },
      skipped,
      met: r.met,
      complete: r.complete,
    };
  };
}
