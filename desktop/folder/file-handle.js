// A file handle: its metadata (a listing's, while fresh, or a stat) and
// its content through the File record and the whole-file writable.

import { WHOLE_FILE_ONLY, domError } from './errors.js';
import { hidden } from './names.js';
import { createContents } from './contents.js';
import { createPermissions, sameEntry, statFile } from './handle-common.js';

// How long a listing's metadata may stand in for a stat.
const META_FRESH_MS = 1000;

/** The file handle class over the core's `call`, with `now()` as the page clock. */
export function createFileHandle(call, now) {
  const { DesktopFile, DesktopWritable } = createContents(call);
  const { queryPermission, requestPermission } = createPermissions(call);

  class DesktopFileHandle {
    constructor(root, path, name, meta, metaAt) {
      this.kind = 'file';
      this.name = name;
      this._root = root;
      this._path = path;
      hidden(this, '_meta', null);
      hidden(this, '_metaAt', 0);
      if (meta) this._setMeta(meta, metaAt);
    }

    // `at`: when the metadata was read, by the page clock (now by default).
    _setMeta(entry, at) {
      this._meta = entry;
      this._metaAt = at === undefined ? now() : at;
    }

    async getFile() {
      // Listing metadata serves one getFile, and only while it is fresh.
      let meta = this._meta && now() - this._metaAt < META_FRESH_MS ? this._meta : null;
      this._meta = null;
      if (!meta) meta = await statFile(call, this._root, this._path);
      return new DesktopFile(this, meta);
    }

    async createWritable(options) {
      // Keeping the old content would need writes in place, which the
      // application does not do; saying so beats truncating silently.
      if (options && options.keepExistingData) throw domError('NotSupportedError', WHOLE_FILE_ONLY);
      return new DesktopWritable(this);
    }

    async isSameEntry(other) {
      return sameEntry(this, other);
    }
  }
  DesktopFileHandle.prototype.queryPermission = queryPermission;
  DesktopFileHandle.prototype.requestPermission = requestPermission;

  return DesktopFileHandle;
}
