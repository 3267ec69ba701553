// The files view: the folder tree, a plain-text editor that saves with the
// file's entity tag (a conflict offers to reload) and asks before unsaved
// text would be dropped, binary files shown as such, and the version history
// with preview and restore.

import { el, button, formatSize, formatTime, messageOf, toast, plural, FILES } from './dom.js';
import { askUnsaved } from './unsaved-dialog.js';

const CONFIRM_MS = 4000;

function q(path, extra = '') {
  return `?path=${encodeURIComponent(path)}${extra}`;
}

// Files as a nested tree: { dirs: Map(name → node), files: [file] }.
export function buildTree(files) {
  const root = { dirs: new Map(), files: [] };
  for (const f of files) {
    const segs = String(f.path).split('/');
    let node = root;
    for (const seg of segs.slice(0, -1)) {
      if (!node.dirs.has(seg)) node.dirs.set(seg, { dirs: new Map(), files: [] });
      node = node.dirs.get(seg);
    }
    node.files.push({ ...f, name: segs.at(-1) });
  }
  return root;
}

const byName = (a, b) => a.localeCompare(b, 'pl');

// A folder this small is shown unfolded; a larger one starts folded, with
// only the way to the open file unfolded.
export const UNFOLDED_UP_TO = 40;

const fold = (s) =>
  String(s ?? '')
    .toLowerCase()
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/ł/g, 'l');

// The files whose path holds every word of the filter (case and Polish
// letters folded).
export function filterFiles(files, filter) {
  const words = fold(filter).split(/\s+/).filter(Boolean);
  if (!words.length) return files;
  return files.filter((f) => {
    const p = fold(f.path);
    return words.every((w) => p.includes(w));
  });
}

// The folders leading to `path` ("a/b/c.md" → ["a", "a/b"]).
export function ancestorsOf(path) {
  const segs = String(path ?? '')
    .split('/')
    .slice(0, -1);
  return segs.map((_, i) => segs.slice(0, i + 1).join('/'));
}

// Texts longer than this open with only their first EDITOR_HEAD_CHARS (cut
// after a whole line) until the user asks for the whole text.
export const EDITOR_FULL_CHARS = 200000;
export const EDITOR_HEAD_CHARS = 50000;

export function editorHead(text) {
  if (text.length <= EDITOR_FULL_CHARS) return null;
  const cut = text.lastIndexOf('\n', EDITOR_HEAD_CHARS);
  if (cut > 0) return text.slice(0, cut + 1);
  // No line break: a cut between the halves of a surrogate pair would show
  // a broken character, so it moves before the pair.
  const high = text.charCodeAt(EDITOR_HEAD_CHARS - 1);
  return text.slice(0, high >= 0xd800 && high <= 0xdbff ? EDITOR_HEAD_CHARS - 1 : EDITOR_HEAD_CHARS);
}

// `deps`: { api }
export function createFilesView(root, deps) {
  const treeBox = root.querySelector('[data-cz-tree]');
  const summary = root.querySelector('[data-cz-files-summary]');
  const pane = root.querySelector('[data-cz-editor]');
  const newForm = root.querySelector('[data-cz-new-file]');
  let files = [];
  let loaded = false;
  // The open file: { path, etag, binary, content, dirty }.
  let open = null;
  let versionsBox = null;
  // Folders the user unfolded (or that lead to the open file) and those the
  // user folded, kept across redraws: a large folder shows the first, a
  // small one everything but the second.
  let unfolded = new Set();
  let folded = new Set();
  const filterBox = root.querySelector('[data-cz-tree-filter]');
  let filter = '';

  // ---- tree ----

  function unfold(path) {
    unfolded.add(path);
    folded.delete(path);
  }

  function renderTree() {
    treeBox.textContent = '';
    if (!files.length) {
      treeBox.append(el('li', { class: 'cz-muted cz-small' }, 'Folder jest pusty.'));
      return;
    }
    const shown = filterFiles(files, filter);
    if (!shown.length) {
      treeBox.append(el('li', { class: 'cz-muted cz-small' }, 'Żaden plik nie pasuje do filtra.'));
      return;
    }
    const small = files.length <= UNFOLDED_UP_TO;
    if (open) for (const d of ancestorsOf(open.path)) unfold(d);
    const draw = (node, list, prefix) => {
      for (const name of [...node.dirs.keys()].sort(byName)) {
        const sub = el('ul');
        const path = prefix ? `${prefix}/${name}` : name;
        // While a filter is on, every folder holding a match is unfolded.
        const shownOpen = !!filter || (small ? !folded.has(path) : unfolded.has(path));
        const details = el('details', { open: shownOpen, dataset: { dir: path } }, el('summary', null, name), sub);
        if (!filter) {
          details.addEventListener('toggle', () => {
            if (details.open) unfold(path);
            else {
              unfolded.delete(path);
              folded.add(path);
            }
          });
        }
        list.append(el('li', { class: 'cz-tree-dir' }, details));
        draw(node.dirs.get(name), sub, path);
      }
      for (const f of node.files.sort((a, b) => byName(a.name, b.name))) {
        list.append(
          el(
            'li',
            { class: 'cz-tree-file' },
            el(
              'button',
              {
                type: 'button',
                dataset: { path: f.path },
                title: `${f.path} · ${formatSize(f.size)}`,
                'aria-current': open?.path === f.path ? 'true' : null,
                onclick: () => openFile(f.path),
              },
              f.name,
            ),
          ),
        );
      }
    };
    draw(buildTree(shown), treeBox, '');
  }

  filterBox?.addEventListener('input', () => {
    filter = filterBox.value.trim();
    renderTree();
  });

  // Only the open file's mark changes when a file is opened: drawing the
  // whole tree again would cost more than the file itself in a large folder
  // and would fold back what the user unfolded.
  // The tree follows the open file (one opened from the diagram or the
  // chat too): the folders on its way unfold and it is scrolled into view.
  function markCurrent() {
    let current = null;
    for (const b of treeBox.querySelectorAll('button[data-path]')) {
      if (b.dataset.path === open?.path) {
        b.setAttribute('aria-current', 'true');
        current = b;
      } else b.removeAttribute('aria-current');
    }
    if (!open) return;
    for (const d of ancestorsOf(open.path)) {
      unfold(d);
      const details = treeBox.querySelector(`details[data-dir="${CSS.escape(d)}"]`);
      if (details) details.open = true;
    }
    current?.scrollIntoView?.({ block: 'nearest' });
  }

  async function reload() {
    try {
      const res = await deps.api('GET', '/files');
      files = Array.isArray(res?.files) ? res.files : [];
      loaded = true;
      const parts = [`${plural(files.length, FILES)} · ${formatSize(res?.bytes)}`];
      if (res?.folder) parts.unshift(`Folder „${res.folder}”`);
      summary.textContent = parts.join(' · ');
      renderTree();
    } catch (err) {
      summary.textContent = `Nie udało się wczytać plików: ${messageOf(err)}`;
    }
  }

  // ---- editor ----

  function statusLine(text, isError, action) {
    const line = pane.querySelector('[data-cz-editor-status]');
    if (!line) return;
    line.textContent = text || '';
    line.classList.toggle('cz-error-text', !!isError);
    if (action) line.append(' ', action);
  }

  function showEmptyEditor() {
    open = null;
    versionsBox = null;
    pane.textContent = '';
    pane.append(el('p', { class: 'cz-empty' }, 'Wybierz plik z listy, aby go zobaczyć albo zmienić.'));
  }

  // Before the open file's unsaved text would be dropped: true when the
  // caller may go on (saved, or the user let the changes go).
  async function confirmDiscard() {
    if (!open?.dirty) return true;
    const answer = await askUnsaved(open.path);
    if (answer === 'discard') {
      open.dirty = false;
      return true;
    }
    if (answer === 'save') return saveFile();
    return false;
  }

  async function openFile(path, { keepStatus, force } = {}) {
    if (!force && !(await confirmDiscard())) return;
    let view;
    try {
      view = await deps.api('GET', `/file${q(path)}`);
    } catch (err) {
      if (err?.status === 404) {
        toast(`Pliku „${path}” już nie ma.`);
        if (open?.path === path) showEmptyEditor();
        reload();
        return;
      }
      toast(messageOf(err));
      return;
    }
    const hadVersions = !!versionsBox && open?.path === path;
    open = { path: view.path, etag: view.etag, binary: !!view.binary, content: view.content, dirty: false };
    // A text the folder would refuse to take back (over the size a save may
    // have, or only partly read) is shown for reading: an edit of it could
    // never be saved.
    const maxBytes = Number(view.max_bytes) || Infinity;
    const readOnly = !open.binary && (!!view.truncated || Number(view.size) > maxBytes);
    pane.textContent = '';
    const save = button('Zapisz', () => saveFile(), {
      class: 'cz-btn cz-btn-primary',
      'data-cz-save': true,
      disabled: open.binary || readOnly,
    });
    const history = button('Historia wersji', () => toggleVersions(), { 'data-cz-history': true });
    const del = button('Usuń plik', null, { 'data-cz-delete-file': true });
    let armed = null;
    del.addEventListener('click', () => {
      if (!armed) {
        del.textContent = 'Na pewno usunąć?';
        armed = setTimeout(() => {
          armed = null;
          del.textContent = 'Usuń plik';
        }, CONFIRM_MS);
        return;
      }
      clearTimeout(armed);
      deleteFile();
    });
    pane.append(
      el(
        'div',
        { class: 'cz-editor-head' },
        el('code', { class: 'cz-editor-path' }, view.path),
        el('span', { class: 'cz-muted cz-small', 'data-cz-editor-size': true }, formatSize(view.size)),
        el('span', { class: 'cz-spacer' }),
        save,
        history,
        del,
      ),
      el('p', { class: 'cz-small', role: 'status', 'data-cz-editor-status': true }),
    );
    if (open.binary) {
      pane.append(
        el(
          'p',
          { class: 'cz-binary', 'data-cz-binary': true },
          `To plik binarny (${formatSize(view.size)}). Nie da się go pokazać ani zmienić w edytorze tekstu.`,
        ),
      );
    } else {
      const area = el('textarea', {
        class: 'cz-editor-text',
        spellcheck: 'false',
        'aria-label': `Treść pliku ${view.path}`,
        'data-cz-editor-text': true,
      });
      const content = view.content ?? '';
      const head = editorHead(content);
      area.value = head ?? content;
      if (readOnly) {
        open.partial = true;
        area.readOnly = true;
        pane.append(
          el(
            'p',
            { class: 'cz-small cz-muted', 'data-cz-read-only': true },
            view.truncated
              ? `Duży plik (${formatSize(view.size)}): pokazano początek. Tak dużego pliku nie da się zmienić w edytorze.`
              : `Plik ma ${formatSize(view.size)}, więcej niż edytor może zapisać (${formatSize(maxBytes)}). Możesz go tu czytać, ale nie zmienić.`,
          ),
        );
      }
      if (head !== null) {
        // Laying out a text area of megabytes takes a second or more, so a
        // large file opens with its beginning, read-only; saving waits for
        // the whole text, so nothing is ever saved cut short.
        open.partial = true;
        area.readOnly = true;
        save.disabled = true;
        const whole = button(
          'Wczytaj całość',
          () => {
            area.value = content;
            notice.remove();
            if (readOnly) return;
            area.readOnly = false;
            save.disabled = false;
            open.partial = false;
          },
          { class: 'cz-btn cz-btn-small', 'data-cz-load-whole': true },
        );
        const notice = el(
          'p',
          { class: 'cz-small cz-muted', 'data-cz-partial': true },
          `Duży plik: pokazano początek (${head.length} z ${content.length} znaków). ${readOnly ? 'Całość możesz wczytać do czytania.' : 'Do edycji wczytaj całość.'} `,
          whole,
        );
        pane.append(notice);
      }
      area.addEventListener('input', () => {
        if (open) open.dirty = area.value !== open.content;
      });
      area.addEventListener('keydown', (e) => {
        if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 's') {
          e.preventDefault();
          saveFile();
        }
      });
      pane.append(area);
    }
    if (!keepStatus) statusLine('');
    markCurrent();
    if (hadVersions) await showVersions();
  }

  // True once the text is on disk. One save at a time: a second press (a
  // double click, a Return queued on the button) waits for the first and
  // then finds nothing left to save, instead of sending the old entity tag
  // again and reporting a conflict with its own first save.
  let saving = null;
  function saveFile(opts) {
    if (!saving) {
      saving = writeOpenFile(opts).finally(() => {
        saving = null;
      });
      return saving;
    }
    return saving.then(() => (open?.dirty ? saveFile(opts) : true));
  }

  async function writeOpenFile({ over = false } = {}) {
    if (!open || open.binary || open.partial) return false;
    const area = pane.querySelector('[data-cz-editor-text]');
    const path = open.path;
    const content = area.value;
    if (!over && !open.conflict && content === open.content) {
      open.dirty = false;
      // Right after a save (a double click's second press) "Zapisano." stays.
      if (pane.querySelector('[data-cz-editor-status]')?.textContent !== 'Zapisano.')
        statusLine('Nie ma zmian do zapisania.');
      return true;
    }
    const shown = open;
    try {
      // Saving over an outside change: the file's present text becomes a
      // version in the history, so nothing of either side is lost.
      const base = over ? (await deps.api('GET', `/file${q(path)}`)).etag : open.etag;
      const res = await deps.api('PUT', '/file', { path, content, base_etag: base });
      if (open !== shown) return true;
      open.etag = res.etag;
      open.content = content;
      open.conflict = false;
      open.dirty = area.value !== content;
      const size = pane.querySelector('[data-cz-editor-size]');
      if (size) size.textContent = formatSize(res?.size ?? new TextEncoder().encode(content).length);
      statusLine('Zapisano.');
      reload();
      if (versionsBox) showVersions();
      return true;
    } catch (err) {
      if (open !== shown) return false;
      if (err?.status === 409 || err?.status === 404) offerConflict(path, messageOf(err));
      else statusLine(messageOf(err), true);
      return false;
    }
  }

  // The file changed outside the editor while it held unsaved text: the
  // user keeps the edit (saved over the change, which stays in the history)
  // or takes the file as it is now (after the usual question).
  function offerConflict(path, text) {
    if (open) open.conflict = true;
    const keep = button('Zapisz moją wersję', () => saveFile({ over: true }), {
      class: 'cz-btn cz-btn-small cz-btn-primary',
      'data-cz-save-over': true,
    });
    const take = button('Wczytaj wersję z dysku', () => openFile(path), {
      class: 'cz-btn cz-btn-small',
      'data-cz-reload': true,
    });
    statusLine(text, true);
    pane.querySelector('[data-cz-editor-status]')?.append(' ', keep, ' ', take);
  }

  async function deleteFile() {
    if (!open) return;
    const path = open.path;
    try {
      await deps.api('DELETE', `/file${q(path)}`);
      toast(`Usunięto plik „${path}”.`);
      showEmptyEditor();
      reload();
    } catch (err) {
      statusLine(messageOf(err), true);
    }
  }

  // ---- versions ----

  function toggleVersions() {
    if (versionsBox) {
      versionsBox.remove();
      versionsBox = null;
      return;
    }
    showVersions();
  }

  async function showVersions() {
    if (!open) return;
    const path = open.path;
    let res;
    try {
      res = await deps.api('GET', `/file/versions${q(path)}`);
    } catch (err) {
      statusLine(messageOf(err), true);
      return;
    }
    if (open?.path !== path) return;
    const versions = Array.isArray(res?.versions) ? res.versions : [];
    const box = el(
      'section',
      { class: 'cz-versions', 'aria-label': 'Historia wersji', 'data-cz-versions': true },
      el('h3', null, 'Historia wersji'),
    );
    const preview = el('div', { class: 'cz-version-preview' });
    const list = el('ol', { class: 'cz-version-list' });
    if (!versions.length) list.append(el('li', { class: 'cz-muted' }, 'Brak zapisanych wersji.'));
    const newest = versions[0];
    for (const v of versions) {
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
      list.append(item);
    }
    box.append(list, preview);
    versionsBox?.remove();
    versionsBox = box;
    pane.append(box);
  }

  async function previewVersion(path, v, box) {
    try {
      const view = await deps.api('GET', `/file${q(path, `&version_id=${encodeURIComponent(v.versionId)}`)}`);
      box.textContent = '';
      box.append(
        el('p', { class: 'cz-small cz-muted' }, `Wersja z ${formatTime(v.lastModified, true)}`),
        view.binary
          ? el('p', { class: 'cz-binary' }, 'Plik binarny.')
          : el('pre', { class: 'cz-version-text' }, view.content ?? ''),
      );
    } catch (err) {
      box.textContent = messageOf(err);
    }
  }

  async function restoreVersion(path, v, newest) {
    if (!(await confirmDiscard())) return;
    try {
      await deps.api('POST', '/file/restore', {
        path,
        version_id: v.versionId,
        expect_version_id: newest && !newest.deleteMarker ? newest.versionId : null,
      });
      await openFile(path, { keepStatus: true, force: true });
      statusLine(`Przywrócono wersję z ${formatTime(v.lastModified, true)}.`);
      await showVersions();
      reload();
    } catch (err) {
      statusLine(messageOf(err), true);
    }
  }

  // ---- new file ----

  newForm?.addEventListener('submit', async (e) => {
    e.preventDefault();
    const input = newForm.querySelector('input');
    const path = input.value.trim();
    if (!path) return;
    try {
      await deps.api('PUT', '/file', { path, content: '', base_etag: null });
      input.value = '';
      await reload();
      openFile(path);
    } catch (err) {
      toast(messageOf(err));
    }
  });

  // A file changed by the assistant or by an undo: the tree and an open,
  // unchanged editor follow; edits in progress are kept.
  function fileChanged(path) {
    if (loaded) reload();
    if (open?.path !== path) return;
    if (open.dirty)
      offerConflict(
        path,
        'Ten plik zmienił się w czacie. Zapisz swoją wersję (zmiana z czatu zostanie w historii wersji) albo wczytaj wersję z dysku.',
      );
    else openFile(path, { keepStatus: true, force: true });
  }

  showEmptyEditor();
  return {
    reload,
    openFile,
    fileChanged,
    confirmDiscard,
    reset: () => {
      unfolded = new Set();
      folded = new Set();
      showEmptyEditor();
    },
    get loaded() {
      return loaded;
    },
    get dirty() {
      return !!open?.dirty;
    },
  };
}
