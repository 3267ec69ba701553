// The account's dialogs and the folder menu: the notice to accept, the
// deletion of the chat's data, and (in the cloud) the folder's export,
// import and the way to try the on-computer mode.

import { cloudDownload } from '../cloud-api.js';
import { el, toast, trackBusy, messageOf, plural, FILES } from '../dom.js';
import { switchStorage, TEXTS } from '../storage-mode.js';
import { $, api, cloudCall, views } from './state.js';

export function showNotice() {
  const box = $('[data-cz-notice]');
  box.dataset.accepted = 'false';
  box.open = true;
  const accept = $('[data-cz-notice-accept]');
  accept.hidden = false;
  accept.focus();
}

export function wireNotice() {
  const accept = $('[data-cz-notice-accept]');
  accept.addEventListener('click', async () => {
    try {
      await cloudCall('POST', '/notice', { accepted: true });
      $('[data-cz-notice]').dataset.accepted = 'true';
      accept.hidden = true;
      $('[data-cz-notice]').open = false;
    } catch (err) {
      toast(messageOf(err));
    }
  });
}

export function wireDeletion() {
  const dialog = $('[data-cz-delete-dialog]');
  // The focus starts on "Anuluj": a Return typed by habit deletes nothing.
  $('[data-cz-delete-open]').addEventListener('click', () => {
    dialog.showModal();
    $('[data-cz-delete-cancel]').focus();
  });
  $('[data-cz-delete-cancel]').addEventListener('click', () => dialog.close());
  $('[data-cz-delete-confirm]').addEventListener('click', async () => {
    try {
      await cloudCall('DELETE', '/me/data');
      dialog.close();
      toast('Usunęliśmy dane czatu.');
    } catch (err) {
      toast(`Nie udało się usunąć danych: ${messageOf(err)}`);
    }
  });
}

export function wireFolderMenu(me) {
  $('[data-cz-export]').addEventListener('click', async () => {
    try {
      const blob = await trackBusy(cloudDownload('/export'));
      const url = URL.createObjectURL(blob);
      const a = el('a', { href: url, download: 'vantel-pliki.zip' });
      a.click();
      setTimeout(() => URL.revokeObjectURL(url), 10000);
    } catch (err) {
      toast(messageOf(err));
    }
  });
  $('[data-cz-import]').addEventListener('change', async (e) => {
    const file = e.target.files?.[0];
    if (!file) return;
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      let bin = '';
      for (let i = 0; i < bytes.length; i += 32768) bin += String.fromCharCode(...bytes.subarray(i, i + 32768));
      const res = await api('POST', '/import', { name: file.name, zip_b64: btoa(bin) });
      toast(`Wgrano ${plural(Number(res?.count) || 0, FILES)}.`);
      views.files.reload();
    } catch (err) {
      toast(messageOf(err));
    }
    e.target.value = '';
  });
  // Administrators can try the on-computer mode where the application
  // offers its folder bridge.
  if (me.admin && window.VantelDesktop?.folder) {
    $('[data-cz-try-local]').hidden = false;
    $('[data-cz-try-local-hint]').textContent = TEXTS.tryLocalHint;
    $('[data-cz-try-local-btn]').addEventListener('click', () => switchStorage('local', cloudCall));
  }
}
