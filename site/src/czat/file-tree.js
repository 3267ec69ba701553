// The folder tree of the files view: folders as <details>, a large folder
// folded except the way to the open file, a filter by path, and the mark on
// the open file.

import { el, formatSize } from './dom.js';
import { foldText } from './text-fold.js';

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

const fold = foldText;

// Whether `text` holds every word of the filter (case and Polish letters
// folded); the filter is taken apart once for many texts.
export function filterMatcher(filter) {
  const words = fold(filter).split(/\s+/).filter(Boolean);
  if (!words.length) return null;
  return (text) => {
    const t = fold(text);
    return words.every((w) => t.includes(w));
  };
}

// The files whose path holds every word of the filter.
export function filterFiles(files, filter) {
  const matches = filterMatcher(filter);
  return matches ? files.filter((f) => matches(f.path)) : files;
}

// The folders leading to `path` ("a/b/c.md" → ["a", "a/b"]).
export function ancestorsOf(path) {
  const segs = String(path ?? '')
    .split('/')
    .slice(0, -1);
  return segs.map((_, i) => segs.slice(0, i + 1).join('/'));
}

// `onOpen(path)` opens a file; `openPath()` names the open one (or null).
export function createFileTree(treeBox, filterBox, { onOpen, openPath }) {
  let files = [];
  let filter = '';
  // Folders the user unfolded (or that lead to the open file) and those the
  // user folded, kept across redraws: a large folder shows the first, a
  // small one everything but the second.
  let unfolded = new Set();
  let folded = new Set();

  function unfold(path) {
    unfolded.add(path);
    folded.delete(path);
  }

  function folderItem(path, name, sub, small) {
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
    return el('li', { class: 'cz-tree-dir' }, details);
  }

  function fileItem(f, current) {
    return el(
      'li',
      { class: 'cz-tree-file' },
      el(
        'button',
        {
          type: 'button',
          dataset: { path: f.path },
          title: `${f.path} · ${formatSize(f.size)}`,
          'aria-current': current === f.path ? 'true' : null,
          onclick: () => onOpen(f.path),
        },
        f.name,
      ),
    );
  }

  function render() {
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
    const current = openPath();
    if (current) for (const d of ancestorsOf(current)) unfold(d);
    const draw = (node, list, prefix) => {
      for (const name of [...node.dirs.keys()].sort(byName)) {
        const sub = el('ul');
        const path = prefix ? `${prefix}/${name}` : name;
        list.append(folderItem(path, name, sub, small));
        draw(node.dirs.get(name), sub, path);
      }
      for (const f of node.files.sort((a, b) => byName(a.name, b.name))) list.append(fileItem(f, current));
    };
    draw(buildTree(shown), treeBox, '');
  }

  filterBox?.addEventListener('input', () => {
    filter = filterBox.value.trim();
    render();
  });

  // Only the open file's mark changes when a file is opened: drawing the
  // whole tree again would cost more than the file itself in a large folder
  // and would fold back what the user unfolded.
  // The tree follows the open file (one opened from the diagram or the
  // chat too): the folders on its way unfold and it is scrolled into view.
  function markCurrent() {
    const path = openPath();
    let current = null;
    for (const b of treeBox.querySelectorAll('button[data-path]')) {
      if (b.dataset.path === path) {
        b.setAttribute('aria-current', 'true');
        current = b;
      } else b.removeAttribute('aria-current');
    }
    if (!path) return;
    for (const d of ancestorsOf(path)) {
      unfold(d);
      const details = treeBox.querySelector(`details[data-dir="${CSS.escape(d)}"]`);
      if (details) details.open = true;
    }
    current?.scrollIntoView?.({ block: 'nearest' });
  }

  return {
    show(list) {
      files = list;
      render();
    },
    markCurrent,
    reset() {
      unfolded = new Set();
      folded = new Set();
    },
  };
}
