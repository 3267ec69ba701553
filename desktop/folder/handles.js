// Directory and file handles: the subset of the browser's folder-access
// interface that the chat's on-computer mode uses, over the folder commands.
// A handle holds only the granted folder's id and a relative path.

import { domError } from './errors.js';
import { checkName, join } from './names.js';
import { createFileHandle } from './file-handle.js';
import { createPermissions, sameEntry, statFile } from './handle-common.js';

/** The handle classes over the core's `call`, with `now()` as the page clock. */
export function createHandles(call, now) {
  const DesktopFileHandle = createFileHandle(call, now);
  const { queryPermission, requestPermission } = createPermissions(call);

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
          : await statFile(call, this._root, p);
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

  return { DesktopDirectoryHandle, DesktopFileHandle };
}
