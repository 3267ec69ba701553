// What both kinds of handle share: the permission answers from the core's
// record of the granted folder, the sameness of two handles, and the stat
// of a file.

import { domError } from './errors.js';

/** queryPermission and requestPermission over the core's `call`. */
export function createPermissions(call) {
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

  return { queryPermission, requestPermission };
}

export function sameEntry(a, b) {
  return !!b && a.kind === b.kind && a._root === b._root && a._path === b._path;
}

export async function statFile(call, root, path) {
  const e = await call('folder_stat', { root, path });
  if (e === null || e === undefined) throw domError('NotFoundError', 'Nie ma pliku „' + path + '”.');
  if (e.kind !== 'file') throw domError('TypeMismatchError', '„' + path + '” to folder, nie plik.');
  return e;
}
