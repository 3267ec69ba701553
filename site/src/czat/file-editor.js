// The editor of the files view: a plain-text editor that saves with the
// file's entity tag (a conflict offers to reload) and asks before unsaved
// text would be dropped, binary files shown as such, large texts opened with
// their beginning, and the version history of the open file.

import { el, button, formatSize, messageOf, toast } from './dom.js';
import { askUnsaved } from './unsaved-dialog.js';
import { createVersionsPanel } from './file-versions.js';

const CONFIRM_MS = 4000;

const q = (path) => `?path=${encodeURIComponent(path)}`;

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

// "Usuń plik" that asks once more on the first press.
function deleteButton(onConfirmed) {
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
    onConfirmed();
  });
  return del;
}

// The text area of an opened text and the notices above it. `open` is the
// editor's record of the file; `save` its "Zapisz" button.
function textEditor(view, open, { readOnly, maxBytes, save, onSaveKey }) {
  const parts = [];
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
    parts.push(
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
    parts.push(notice);
  }
  area.addEventListener('input', () => {
    open.dirty = area.value !== open.content;
  });
  area.addEventListener('keydown', (e) => {
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 's') {
      e.preventDefault();
      onSaveKey();
    }
  });
  parts.push(area);
  return parts;
}

function setStatus(pane, text, isError) {
  const line = pane.querySelector('[data-cz-editor-status]');
  if (!line) return;
  line.textContent = text || '';
  line.classList.toggle('cz-error-text', !!isError);
}

// The row over an open file (its path, size, "Zapisz", the history and
// the removal) and the status line under it.
function editorBar(view, save, { history, remove }) {
  return [
    el(
      'div',
      { class: 'cz-editor-head' },
      el('code', { class: 'cz-editor-path' }, view.path),
      el('span', { class: 'cz-muted cz-small', 'data-cz-editor-size': true }, formatSize(view.size)),
      el('span', { class: 'cz-spacer' }),
      save,
      button('Historia wersji', history, { 'data-cz-history': true }),
      deleteButton(remove),
    ),
    el('p', { class: 'cz-small', role: 'status', 'data-cz-editor-status': true }),
  ];
}

function binaryNotice(view) {
  return el(
    'p',
    { class: 'cz-binary', 'data-cz-binary': true },
    `To plik binarny (${formatSize(view.size)}). Nie da się go pokazać ani zmienić w edytorze tekstu.`,
  );
}

// The two ways out of a conflict: save the edit over the change, or take
// the file as it is now.
function conflictChoices(saveFile, reopen) {
  const keep = button('Zapisz moją wersję', () => saveFile({ over: true }), {
    class: 'cz-btn cz-btn-small cz-btn-primary',
    'data-cz-save-over': true,
  });
  const take = button('Wczytaj wersję z dysku', reopen, { class: 'cz-btn cz-btn-small', 'data-cz-reload': true });
  return [' ', keep, ' ', take];
}

// Saving the open file: `current()` is the editor's record of it. The
// function returned saves and resolves true once the text is on disk.
function createSaving(pane, api, { current, statusLine, saved, conflict }) {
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
    return saving.then(() => (current()?.dirty ? saveFile(opts) : true));
  }

  async function writeOpenFile({ over = false } = {}) {
    const open = current();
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
      const base = over ? (await api('GET', `/file${q(path)}`)).etag : open.etag;
      const res = await api('PUT', '/file', { path, content, base_etag: base });
      if (current() !== shown) return true;
      open.etag = res.etag;
      open.content = content;
      open.conflict = false;
      open.dirty = area.value !== content;
      const size = pane.querySelector('[data-cz-editor-size]');
      if (size) size.textContent = formatSize(res?.size ?? new TextEncoder().encode(content).length);
      statusLine('Zapisano.');
      saved();
      return true;
    } catch (err) {
      if (current() !== shown) return false;
      if (err?.status === 409 || err?.status === 404) conflict(path, messageOf(err));
      else statusLine(messageOf(err), true);
      return false;
    }
  }
  return saveFile;
}

// `deps`: { api }; `hooks`: { opened() after a file was drawn, reload() of
// the tree, gone(path) for a file that is no longer there }
export function createFileEditor(pane, deps, hooks) {
  // The open file: { path, etag, binary, content, dirty }.
  let open = null;

  const statusLine = (text, isError) => setStatus(pane, text, isError);

  const versions = createVersionsPanel({
    pane,
    api: deps.api,
    openPath: () => open?.path ?? null,
    statusLine,
    confirmDiscard: () => confirmDiscard(),
    reopen: (path) => openFile(path, { keepStatus: true, force: true }),
    reload: () => hooks.reload(),
  });

  function showEmpty() {
    open = null;
    versions.forget();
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
        if (open?.path === path) showEmpty();
        hooks.reload();
        return;
      }
      toast(messageOf(err));
      return;
    }
    const hadVersions = versions.shown && open?.path === path;
    // Drawing the pane anew takes the history panel with it.
    versions.forget();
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
    pane.append(...editorBar(view, save, { history: () => versions.toggle(), remove: () => deleteFile() }));
    if (open.binary) pane.append(binaryNotice(view));
    else pane.append(...textEditor(view, open, { readOnly, maxBytes, save, onSaveKey: () => saveFile() }));
    if (!keepStatus) statusLine('');
    hooks.opened();
    if (hadVersions) await versions.show();
  }

  const saveFile = createSaving(pane, deps.api, {
    current: () => open,
    statusLine,
    saved() {
      hooks.reload();
      if (versions.shown) versions.show();
    },
    conflict: (path, text) => offerConflict(path, text),
  });

  // The file changed outside the editor while it held unsaved text: the
  // user keeps the edit (saved over the change, which stays in the history)
  // or takes the file as it is now (after the usual question).
  function offerConflict(path, text) {
    if (open) open.conflict = true;
    statusLine(text, true);
    pane.querySelector('[data-cz-editor-status]')?.append(...conflictChoices(saveFile, () => openFile(path)));
  }

  async function deleteFile() {
    if (!open) return;
    const path = open.path;
    try {
      await deps.api('DELETE', `/file${q(path)}`);
      toast(`Usunięto plik „${path}”.`);
      showEmpty();
      hooks.reload();
    } catch (err) {
      statusLine(messageOf(err), true);
    }
  }

  // A file changed by the assistant or by an undo: an open, unchanged
  // editor follows; edits in progress are kept.
  function fileChanged(path) {
    if (open?.path !== path) return;
    if (open.dirty)
      offerConflict(
        path,
        'Ten plik zmienił się w czacie. Zapisz swoją wersję (zmiana z czatu zostanie w historii wersji) albo wczytaj wersję z dysku.',
      );
    else openFile(path, { keepStatus: true, force: true });
  }

  showEmpty();
  return {
    openFile,
    confirmDiscard,
    fileChanged,
    showEmpty,
    get openPath() {
      return open?.path ?? null;
    },
    get dirty() {
      return !!open?.dirty;
    },
  };
}
