// Where the diagram draws what: one column per role the files play, and in
// each column the folders as boxes holding their files and sub-folders. A
// folded folder is one box that stands for everything in it; links to and
// from what it holds are drawn to the box, counted. A large folder starts
// with only as many folders unfolded as keep the picture small; the user's
// own folding and unfolding wins over that, and a filter unfolds every
// folder that holds a match and shows only the matches.

import { filterMatcher } from './file-tree.js';

export const CATEGORY_ORDER = [
  'instrukcja',
  'asystent',
  'skill',
  'kontekst',
  'firma',
  'projekt',
  'notatka',
  'magazyn',
  'inne',
];

export const CATEGORY_NAMES = {
  instrukcja: 'Instrukcje',
  asystent: 'Asystenci',
  skill: 'Skille',
  kontekst: 'Kontekst',
  firma: 'Firma',
  projekt: 'Projekty',
  notatka: 'Notatki',
  magazyn: 'Magazyn treści',
  inne: 'Inne',
};

export const SIZES = Object.freeze({
  colW: 150,
  colGap: 40,
  nodeH: 34,
  folderH: 24,
  gap: 6,
  boxPad: 4,
  headH: 30,
  pad: 10,
});

// How many boxes and nodes a folder shows before the user unfolds anything.
export const SHOWN_AT_START = 60;

const columnOf = (f) => (CATEGORY_ORDER.includes(f.category) ? f.category : 'inne');

// Per column, the folder tree of its files in walk order: { kind: 'dir',
// path, name, children, files } where `files` counts every file below.
export function folderTrees(files) {
  const roots = new Map();
  for (const f of files) {
    const column = columnOf(f);
    let root = roots.get(column);
    if (!root) roots.set(column, (root = { kind: 'dir', path: '', name: '', children: [], dirs: new Map(), files: 0 }));
    const segs = String(f.path).split('/');
    let node = root;
    node.files++;
    for (let i = 0; i < segs.length - 1; i++) {
      let child = node.dirs.get(segs[i]);
      if (!child) {
        const path = segs.slice(0, i + 1).join('/');
        child = { kind: 'dir', path, name: segs[i], children: [], dirs: new Map(), files: 0 };
        node.dirs.set(segs[i], child);
        node.children.push(child);
      }
      node = child;
      node.files++;
    }
    node.children.push({ kind: 'file', file: f });
  }
  return CATEGORY_ORDER.filter((c) => roots.has(c)).map((c) => ({ category: c, root: roots.get(c) }));
}

// The folders unfolded at the start: shallow ones first, in walk order,
// each only while the boxes and nodes shown stay within `limit`.
export function foldersOpenAtStart(trees, limit = SHOWN_AT_START) {
  const open = new Set();
  let shown = 0;
  const queue = [];
  for (const { root } of trees) {
    shown += root.children.length;
    for (const c of root.children) if (c.kind === 'dir') queue.push(c);
  }
  for (let i = 0; i < queue.length; i++) {
    const dir = queue[i];
    if (shown + dir.children.length > limit) continue;
    open.add(dir.path);
    shown += dir.children.length;
    for (const c of dir.children) if (c.kind === 'dir') queue.push(c);
  }
  return open;
}

// Labels that more than one file has (compared in lower case, as links
// compare names): those nodes show their folder too.
function repeatedLabels(files) {
  const count = new Map();
  for (const f of files) {
    const key = String(f.label || f.path).toLowerCase();
    count.set(key, (count.get(key) || 0) + 1);
  }
  return (f) => count.get(String(f.label || f.path).toLowerCase()) > 1;
}

const folderOf = (path) => {
  const cut = path.lastIndexOf('/');
  return cut === -1 ? '' : path.slice(0, cut);
};

/**
 * The picture of `graph` under `view` ({ open, closed: Sets of folder paths
 * the user unfolded or folded, filter: text }). Returns
 *   { columns: [{ category, x, nodes }], items: [{ kind, id, path, x, y, w,
 *     h, column, depth, ... }], pos: Map(file path → its node), edges:
 *     [{ from, to, count, source, target }], width, height, shown, matched,
 *     total, atStart, folders }
 * where `shown` counts the file nodes drawn, `matched` the files the filter
 * lets through (all of them without a filter), `atStart` the folders open
 * before the user folds anything (pass it back as `view.atStart` to keep
 * it) and `folders` every folder path.
 */
export function layoutGraph(graph, view = {}) {
  const S = SIZES;
  const files = Array.isArray(graph?.files) ? graph.files : [];
  const matches = filterMatcher(view.filter || '');
  const passes = matches ? (f) => matches(f.path) || matches(String(f.label ?? '')) : () => true;
  const trees = folderTrees(files);
  const atStart = view.atStart ?? foldersOpenAtStart(trees);
  const open = view.open || new Set();
  const closed = view.closed || new Set();
  const repeated = repeatedLabels(files);

  // Files the filter lets through, and per folder how many of them it holds.
  const hits = new Map();
  let matched = 0;
  for (const f of files) {
    if (!passes(f)) continue;
    matched++;
    hits.set(f.path, true);
    let dir = folderOf(f.path);
    while (dir) {
      hits.set('/' + dir, (hits.get('/' + dir) || 0) + 1);
      dir = folderOf(dir);
    }
  }
  const isOpen = (dir) => (matches ? true : open.has(dir.path) || (!closed.has(dir.path) && atStart.has(dir.path)));
  const isShown = (item) => !matches || hits.has(item.kind === 'dir' ? '/' + item.path : item.file.path);

  const items = [];
  const pos = new Map();
  // File path → the id of what stands for it on the picture.
  const standsFor = new Map();
  const columns = [];
  let shown = 0;
  let height = 0;

  const hide = (dir, id) => {
    for (const c of dir.children) {
      if (c.kind === 'dir') hide(c, id);
      else if (hits.has(c.file.path) || !matches) standsFor.set(c.file.path, id);
    }
  };

  // Lays out `item` at (x, y), `w` wide; returns its height.
  const place = (item, x, y, w, column, depth) => {
    if (item.kind === 'file') {
      const f = item.file;
      const node = {
        kind: 'file',
        id: f.path,
        path: f.path,
        file: f,
        x,
        y,
        w,
        h: S.nodeH,
        column,
        depth,
        folder: repeated(f) ? folderOf(f.path) : null,
      };
      items.push(node);
      pos.set(f.path, node);
      standsFor.set(f.path, f.path);
      shown++;
      return S.nodeH;
    }
    const unfolded = isOpen(item);
    const box = {
      kind: 'dir',
      id: 'dir:' + item.path,
      path: item.path,
      name: item.name,
      files: matches ? hits.get('/' + item.path) : item.files,
      open: unfolded,
      x,
      y,
      w,
      h: S.folderH,
      column,
      depth,
    };
    items.push(box);
    if (!unfolded) {
      hide(item, box.id);
      return box.h;
    }
    let cy = y + S.folderH;
    for (const c of item.children) {
      if (!isShown(c)) continue;
      cy += place(c, x + S.boxPad, cy, w - 2 * S.boxPad, column, depth + 1) + S.gap;
    }
    box.h = cy - y - S.gap + S.boxPad;
    return box.h;
  };

  for (const { category, root } of trees) {
    const kids = root.children.filter(isShown);
    if (!kids.length) continue;
    const ci = columns.length;
    const x = S.pad + ci * (S.colW + S.colGap);
    const column = { category, x, nodes: [] };
    columns.push(column);
    const first = items.length;
    let y = S.pad + S.headH;
    for (const c of kids) y += place(c, x, y, S.colW, ci, 0) + S.gap;
    column.nodes = items.slice(first).filter((it) => it.kind === 'file');
    height = Math.max(height, y - S.gap + S.pad);
  }

  const edges = linkEdges(graph?.edges, standsFor);
  const count = Math.max(1, columns.length);
  return {
    columns,
    items,
    pos,
    edges,
    width: S.pad * 2 + count * S.colW + (count - 1) * S.colGap,
    height: Math.max(height, S.pad * 2 + S.headH),
    shown,
    matched,
    total: files.length,
    atStart,
    folders: trees.flatMap(({ root }) => folderPaths(root)),
  };
}

function folderPaths(dir, into = []) {
  for (const c of dir.children) {
    if (c.kind !== 'dir') continue;
    into.push(c.path);
    folderPaths(c, into);
  }
  return into;
}

// The links between what is drawn: a link from or to a file inside a
// folded folder goes to its box; links between the same two boxes are one,
// counted; a link inside one box is not drawn.
function linkEdges(list, standsFor) {
  // Numbered ids keep the count of a few hundred thousand links cheap.
  const number = new Map();
  const ids = [];
  const numberOf = (id) => {
    let n = number.get(id);
    if (n === undefined) {
      n = ids.length;
      number.set(id, n);
      ids.push(id);
    }
    return n;
  };
  const byKey = new Map();
  const direct = [];
  for (const e of Array.isArray(list) ? list : []) {
    const from = standsFor.get(e.source);
    const to = standsFor.get(e.target);
    if (from === undefined || to === undefined || from === to) continue;
    // Between two drawn files a link is one of its kind already.
    if (from === e.source && to === e.target) {
      direct.push({ from, to, count: 1, source: from, target: to });
      continue;
    }
    const key = numberOf(from) * 4294967296 + numberOf(to);
    const had = byKey.get(key);
    if (had) had.count++;
    else byKey.set(key, { from, to, count: 1, source: e.source, target: e.target });
  }
  return direct.length ? direct.concat([...byKey.values()]) : [...byKey.values()];
}
