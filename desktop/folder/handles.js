// Directory and file handles: the subset of the browser's folder-access
// interface that the chat's on-computer mode uses, over the folder commands.
// A handle holds only the granted folder's id and a relative path.

import { WHOLE_FILE_ONLY, domError } from './errors.js';
import { checkName, hidden, join } from './names.js';
import { createContents } from './contents.js';

// How long a listing's metadata may stand in for a stat.
const META_FRESH_MS = 1000;

/** The handle classes over the core's `call`, with `now()` as the page clock. */
export function createHandles(call, now) {
  const { DesktopFile, DesktopWritable } = createContents(call);

  async function queryPermission() {
    const st = await call('folder_root', { root: this._root });
    return st && st.known && st.exists ? 'granted' : 'prompt';
  }

  async function requestPermission() {
    const st = await call('folder_root', { root: this._root });
    if (!st || !st.known) {
      throw domError('NotFoundError', 'Aplikacja nie zna już tego folderu. Wskaż go ponownie.');
    }
    if (!st.exists) {
      const folder = st.name || this.name;
      throw domError(
        'NotFoundError',
        'Nie widzę folderu „' + folder + '”: mógł zostać przeniesiony, usunięty albo dysk jest odłączony.',
      );
    }
    return 'granted';
  }

  function sameEntry(a, b) {
    return !!b && a.kind === b.kind && a._root === b._root && a._path === b._path;
  }

  async function statFile(root, path) {
    const e = await call('folder_stat', { root, path });
    if (e === null || e === undefined) throw domError('NotFoundError', 'Nie ma pliku „' + path + '”.');
    if (e.kind !== 'file') throw domError('TypeMismatchError', '„' + path + '” to folder, nie plik.');
    return e;
  }

  class DesktopDirectoryHandle {
    constructor(root, path, name) {
      this.kind = 'directory';
      this.name = name;
      this._root = root;
      this._path = path;
    }

    async *values() {
      const list = await call('folder_list', { root: this._root, path: this._path });
      // The metadata is as old as the listing, however long the caller takes
      // between entries.
      const listedAt = now();
      for (const entry of list) {
        const p = join(this._path, entry.name);
        if (entry.kind === 'directory') yield new DesktopDirectoryHandle(this._root, p, entry.name);
        else yield new DesktopFileHandle(this._root, p, entry.name, entry, listedAt);
      }
    }

    async *keys() {
      for await (const h of this.values()) yield h.name;
    }

    async *entries() {
      for await (const h of this.values()) yield [h.name, h];
    }

    [Symbol.asyncIterator]() {
      return this.entries();
    }

    async getDirectoryHandle(name, options) {
      checkName(name);
      const p = join(this._path, name);
      if (options && options.create) {
        await call('folder_mkdir', { root: this._root, path: p });
      } else {
        const e = await call('folder_stat', { root: this._root, path: p });
        if (e === null || e === undefined) throw domError('NotFoundError', 'Nie ma folderu „' + p + '”.');
        if (e.kind !== 'directory') throw domError('TypeMismatchError', '„' + p + '” to plik, nie folder.');
      }
      return new DesktopDirectoryHandle(this._root, p, name);
    }

    async getFileHandle(name, options) {
      checkName(name);
      const p = join(this._path, name);
      const entry =
        options && options.create
          ? await call('folder_create_file', { root: this._root, path: p })
          : await statFile(this._root, p);
      return new DesktopFileHandle(this._root, p, name, entry);
    }

    async removeEntry(name, options) {
      checkName(name);
      await call('folder_remove', {
        root: this._root,
        path: join(this._path, name),
        recursive: !!(options && options.recursive),
      });
    }

    async resolve(child) {
      if (!child || child._root !== this._root) return null;
      if (child._path === this._path) return [];
      const prefix = this._path === '' ? '' : this._path + '/';
      if (prefix !== '' && !child._path.startsWith(prefix)) return null;
      return child._path.slice(prefix.length).split('/');
    }

    async isSameEntry(other) {
      return sameEntry(this, other);
    }
  }
  DesktopDirectoryHandle.prototype.queryPermission = queryPermission;
  DesktopDirectoryHandle.prototype.requestPermission = requestPermission;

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
      if (!meta) meta = await statFile(this._root, this._path);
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

  return { DesktopDirectoryHandle, DesktopFileHandle };
}
