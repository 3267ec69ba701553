// The version history of the open file: the kept versions newest first,
// each with a preview and (when it is not the present one) a restore.

import { el, button, formatSize, formatTime, messageOf } from './dom.js';

const q = (path, extra = '') => `?path=${encodeURIComponent(path)}${extra}`;

// `editor`: { pane, api, openPath(), statusLine(text, isError),
//   confirmDiscard(), reopen(path), reload() }
export function createVersionsPanel(editor) {
  let box = null;

  async function previewVersion(path, v, into) {
    try {
      const view = await editor.api('GET', `/file${q(path, `&version_id=${encodeURIComponent(v.versionId)}`)}`);
      into.textContent = '';
      into.append(
        el('p', { class: 'cz-small cz-muted' }, `Wersja z ${formatTime(v.lastModified, true)}`),
        view.binary
          ? el('p', { class: 'cz-binary' }, 'Plik binarny.')
          : el('pre', { class: 'cz-version-text' }, view.content ?? ''),
      );
    } catch (err) {
      into.textContent = messageOf(err);
    }
  }

  async function restoreVersion(path, v, newest) {
    if (!(await editor.confirmDiscard())) return;
    try {
      await editor.api('POST', '/file/restore', {
        path,
        version_id: v.versionId,
        expect_version_id: newest && !newest.deleteMarker ? newest.versionId : null,
      });
      await editor.reopen(path);
      editor.statusLine(`Przywrócono wersję z ${formatTime(v.lastModified, true)}.`);
      await show();
      editor.reload();
    } catch (err) {
      editor.statusLine(messageOf(err), true);
    }
  }

  function versionItem(path, v, newest, preview) {
    const label = [formatTime(v.lastModified, true), v.deleteMarker ? 'plik usunięty' : formatSize(v.size)];
    if (v.isLatest) label.push('aktualna');
    const item = el('li', { dataset: { versionId: v.versionId } }, el('span', null, label.join(' · ')));
    if (!v.deleteMarker) {
      item.append(
        ' ',
        button('Pokaż', () => previewVersion(path, v, preview), { class: 'cz-btn cz-btn-small' }),
      );
    }
    if (!v.isLatest && !v.deleteMarker) {
      item.append(
        ' ',
        button('Przywróć', () => restoreVersion(path, v, newest), {
          class: 'cz-btn cz-btn-small',
          'data-cz-restore': true,
        }),
      );
    }
    return item;
  }

  async function show() {
    const path = editor.openPath();
    if (!path) return;
    let res;
    try {
      res = await editor.api('GET', `/file/versions${q(path)}`);
    } catch (err) {
      editor.statusLine(messageOf(err), true);
      return;
    }
    if (editor.openPath() !== path) return;
    const versions = Array.isArray(res?.versions) ? res.versions : [];
    const section = el(
      'section',
      { class: 'cz-versions', 'aria-label': 'Historia wersji', 'data-cz-versions': true },
      el('h3', null, 'Historia wersji'),
    );
    const preview = el('div', { class: 'cz-version-preview' });
    const list = el('ol', { class: 'cz-version-list' });
    if (!versions.length) list.append(el('li', { class: 'cz-muted' }, 'Brak zapisanych wersji.'));
    for (const v of versions) list.append(versionItem(path, v, versions[0], preview));
    section.append(list, preview);
    box?.remove();
    box = section;
    editor.pane.append(section);
  }

  return {
    show,
    toggle() {
      if (!box) return show();
      box.remove();
      box = null;
    },
    // The editor was emptied or drew another file: the panel went with it.
    forget() {
      box = null;
    },
    get shown() {
      return !!box;
    },
  };
}
