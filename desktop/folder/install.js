// The page's entry to the folder handles: the picker, the revival of a
// stored handle, and the batched extension, under window.VantelDesktop.

import { coreCalls, domError } from './errors.js';
import { createHandles } from './handles.js';
import { installBatch } from './batch.js';

/**
 * Offers the folder handles on `win` when the application's host object is
 * there; outside the application it does nothing. `now()` is the page
 * clock the handles age their metadata by.
 */
export function installFolderAccess(win, { now = () => Date.now() } = {}) {
  const host = win.__HOST__;
  if (!host || !host.core) return;
  const call = coreCalls(host);
  const handles = createHandles(call, now);
  const { DesktopDirectoryHandle } = handles;
  installBatch({ call, Channel: host.core.Channel, now, handles });

  async function showDirectoryPicker() {
    const picked = await call('folder_pick', {});
    if (picked === null || picked === undefined) throw domError('AbortError', 'Wybór folderu anulowany.');
    return new DesktopDirectoryHandle(picked.id, '', picked.name);
  }

  function reviveDirectoryHandle(stored) {
    if (
      !stored ||
      typeof stored !== 'object' ||
      stored.kind !== 'directory' ||
      typeof stored._root !== 'string' ||
      stored._root === ''
    ) {
      return null;
    }
    const path = typeof stored._path === 'string' ? stored._path : '';
    const name = stored.name === undefined || stored.name === null ? '' : String(stored.name);
    return new DesktopDirectoryHandle(stored._root, path, name);
  }

  const desktop = win.VantelDesktop || {};
  desktop.folder = { showDirectoryPicker, reviveDirectoryHandle };
  win.VantelDesktop = desktop;
}
