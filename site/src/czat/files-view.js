// The files view: the folder tree beside the editor of the open file, and
// the form that makes a new file. The tree and the editor follow each other:
// a file opened anywhere is marked and unfolded in the tree.

import { formatSize, messageOf, toast, plural, FILES } from './dom.js';
import { createFileTree } from './file-tree.js';
import { createFileEditor } from './file-editor.js';

export { buildTree, filterFiles, ancestorsOf, UNFOLDED_UP_TO } from './file-tree.js';
export { editorHead, EDITOR_FULL_CHARS, EDITOR_HEAD_CHARS } from './file-editor.js';

// `deps`: { api }
export function createFilesView(root, deps) {
  const summary = root.querySelector('[data-cz-files-summary]');
  const newForm = root.querySelector('[data-cz-new-file]');
  let loaded = false;

  const tree = createFileTree(root.querySelector('[data-cz-tree]'), root.querySelector('[data-cz-tree-filter]'), {
    onOpen: (path) => editor.openFile(path),
    openPath: () => editor.openPath,
  });
  const editor = createFileEditor(root.querySelector('[data-cz-editor]'), deps, {
    opened: () => tree.markCurrent(),
    reload: () => reload(),
  });

  async function reload() {
    try {
      const res = await deps.api('GET', '/files');
      const files = Array.isArray(res?.files) ? res.files : [];
      loaded = true;
      const parts = [`${plural(files.length, FILES)} · ${formatSize(res?.bytes)}`];
      if (res?.folder) parts.unshift(`Folder „${res.folder}”`);
      summary.textContent = parts.join(' · ');
      tree.show(files);
    } catch (err) {
      summary.textContent = `Nie udało się wczytać plików: ${messageOf(err)}`;
    }
  }

  newForm?.addEventListener('submit', async (e) => {
    e.preventDefault();
    const input = newForm.querySelector('input');
    const path = input.value.trim();
    if (!path) return;
    try {
      await deps.api('PUT', '/file', { path, content: '', base_etag: null });
      input.value = '';
      await reload();
      editor.openFile(path);
    } catch (err) {
      toast(messageOf(err));
    }
  });

  return {
    reload,
    openFile: (path, opts) => editor.openFile(path, opts),
    confirmDiscard: () => editor.confirmDiscard(),
    // A file changed by the assistant or by an undo: the tree and an open,
    // unchanged editor follow; edits in progress are kept.
    fileChanged(path) {
      if (loaded) reload();
      editor.fileChanged(path);
    },
    reset: () => {
      tree.reset();
      editor.showEmpty();
    },
    get loaded() {
      return loaded;
    },
    get dirty() {
      return editor.dirty;
    },
  };
}
