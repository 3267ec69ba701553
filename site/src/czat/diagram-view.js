// The "Diagram" view: the folder's text files in columns by the role they
// play, grouped in folder boxes that fold and unfold, with an arrow from a
// file to every file it mentions; a filter, zoom and pan for large folders.

import { formatSize, messageOf, plural, FILES } from './dom.js';
import { layoutGraph } from './diagram-layout.js';
import { drawDiagram } from './diagram-draw.js';
import { createPanZoom } from './diagram-zoom.js';

export { CATEGORY_ORDER, CATEGORY_NAMES, layoutGraph } from './diagram-layout.js';

const LINKS = { one: 'powiązanie', few: 'powiązania', many: 'powiązań' };

function coverageText(graph, files) {
  const listed = Number(graph?.listed);
  // A folder builder that does not say how many files there were.
  if (!Number.isFinite(listed)) return ' Diagram nie obejmuje wszystkich plików (limit liczby plików albo czasu).';
  if (files < listed) {
    return ` Diagram obejmuje ${files} z ${listed} ${listed === 1 ? 'pliku' : 'plików'}; pozostałe nie zmieściły się w limicie czasu albo rozmiaru.`;
  }
  return ' Nie wszystkie powiązania zostały sprawdzone: zabrakło czasu.';
}

export function summaryText(graph) {
  const files = graph?.files?.length || 0;
  const edges = graph?.edges?.length || 0;
  let text = `${plural(files, FILES)}, ${plural(edges, LINKS)}.`;
  if (graph?.truncated) text += coverageText(graph, files);
  if (graph?.skipped) {
    const skipped = plural(graph.skipped, { one: 'plik większy', few: 'pliki większe', many: 'plików większych' });
    text += ` Pominięto ${skipped} niż ${formatSize(graph?.limits?.maxFileBytes)}.`;
  }
  return text;
}

function filterText(layout) {
  if (!layout.matched) return 'Żaden plik nie pasuje do filtra.';
  return `Pasuje ${layout.matched} z ${layout.total} (${plural(layout.matched, FILES)}).`;
}

// The layout id of the node or folder an element belongs to, or null.
function itemIdOf(target) {
  const it = target?.closest?.('.cz-graph-node, .cz-graph-folder');
  if (!it) return null;
  return it.classList.contains('cz-graph-node') ? it.dataset.path : `dir:${it.dataset.dir}`;
}

// One listener for every node and folder, since a picture of thousands of
// nodes is drawn again on every fold: `open(path)` for a node pressed,
// `toggle(dir)` for a folder's head, `focused(id)` and `pointed(id)` for
// what got the focus or the pointer.
function wireCanvas(canvas, { open, toggle, focused, pointed }) {
  const act = (target) => {
    const node = target.closest?.('.cz-graph-node');
    if (node) {
      open(node.dataset.path);
      return true;
    }
    const head = target.closest?.('.cz-graph-folder-head');
    if (head) {
      toggle(head.parentNode.dataset.dir);
      return true;
    }
    return false;
  };
  canvas.addEventListener('click', (ev) => act(ev.target));
  canvas.addEventListener('keydown', (ev) => {
    if ((ev.key === 'Enter' || ev.key === ' ') && act(ev.target)) ev.preventDefault();
  });
  canvas.addEventListener('focusin', (ev) => focused(itemIdOf(ev.target)));
  canvas.addEventListener('mouseover', (ev) => pointed(itemIdOf(ev.target)));
}

function message(text) {
  const p = document.createElement('p');
  p.className = 'cz-empty';
  p.textContent = text;
  return p;
}

// `deps`: { api, onOpenFile(path) }
export function createDiagramView(root, deps) {
  const caption = root.querySelector('[data-cz-graph-root]');
  const summary = root.querySelector('[data-cz-graph-summary]');
  const canvas = root.querySelector('[data-cz-graph]');
  const filterBox = root.querySelector('[data-cz-graph-filter]');
  const filterStatus = root.querySelector('[data-cz-graph-filter-status]');
  const zoomFigure = root.querySelector('[data-cz-graph-zoom]');
  const panZoom = createPanZoom(canvas, {
    onChange: (scale) => {
      if (zoomFigure) zoomFigure.textContent = `${Math.round(scale * 100)}%`;
      if (picture?.partial && !pending) pending = requestAnimationFrame(renderInView);
    },
  });
  let pending = 0;

  // A large picture draws what is in view and half a view around it, again
  // after every move (once a frame); the item in focus stays drawn.
  function renderInView() {
    pending = 0;
    if (!picture?.partial) return;
    picture.render(panZoom.visibleRect(0.5), itemIdOf(document.activeElement));
  }

  let graph = null;
  // Folders the user unfolded and folded, kept across reloads; the folders
  // open at the start are worked out once per folder picture.
  let open = new Set();
  let closed = new Set();
  let atStart = null;
  let filter = '';
  let layout = null;
  let picture = null;

  function draw({ start = null, focusDir = null } = {}) {
    layout = layoutGraph(graph, { open, closed, filter, atStart });
    lit = null;
    atStart = layout.atStart;
    if (filterStatus) filterStatus.textContent = filter ? filterText(layout) : '';
    canvas.textContent = '';
    if (!layout.total) {
      canvas.append(message('W folderze nie ma jeszcze plików .md ani .txt do pokazania.'));
      return;
    }
    if (!layout.items.length) {
      canvas.append(message('Żaden plik nie pasuje do filtra.'));
      return;
    }
    picture = drawDiagram(layout);
    canvas.append(picture.svg);
    if (filterStatus && picture.arrows < layout.edges.length) {
      filterStatus.textContent =
        `${filterStatus.textContent} Pokazano ${picture.arrows} z ${layout.edges.length} strzałek (te, za którymi stoi najwięcej powiązań); wskaż plik albo folder, aby zobaczyć wszystkie jego.`.trim();
    }
    panZoom.show(picture.viewport, layout, start);
    if (picture.partial) renderInView();
    else picture.render(null);
    if (focusDir !== null) canvas.querySelector(`[data-dir="${CSS.escape(focusDir)}"] .cz-graph-folder-head`)?.focus();
  }

  function toggle(path) {
    if (filter) return;
    const item = layout.items.find((it) => it.kind === 'dir' && it.path === path);
    if (!item) return;
    if (item.open) {
      open.delete(path);
      closed.add(path);
    } else {
      closed.delete(path);
      open.add(path);
    }
    draw({ focusDir: path });
  }

  function foldAll(unfold) {
    if (!layout) return;
    open = unfold ? new Set(layout.folders) : new Set();
    closed = unfold ? new Set() : new Set(layout.folders);
    draw({ start: 'fit-width' });
  }

  // The arrows of the item pointed at or in focus are drawn over the rest.
  let lit = null;
  const light = (id) => {
    if (id === lit) return;
    lit = id;
    picture?.light(id);
  };
  wireCanvas(canvas, {
    open: (path) => deps.onOpenFile?.(path),
    toggle,
    // A node or folder reached with Tab is panned into view.
    focused(id) {
      const placed = id === null ? null : layout?.items.find((x) => x.id === id);
      if (placed) panZoom.reveal(placed.x, placed.y, placed.w, placed.kind === 'file' ? placed.h : 24);
      light(id);
    },
    pointed: light,
  });

  filterBox?.addEventListener('input', () => {
    filter = filterBox.value.trim();
    if (graph) draw({ start: 'fit-width' });
  });
  const wire = (selector, fn) => root.querySelector(selector)?.addEventListener('click', fn);
  wire('[data-cz-graph-zoom-in]', () => panZoom.zoomIn());
  wire('[data-cz-graph-zoom-out]', () => panZoom.zoomOut());
  wire('[data-cz-graph-fit]', () => panZoom.fit());
  wire('[data-cz-graph-actual]', () => panZoom.actualSize());
  wire('[data-cz-graph-unfold]', () => foldAll(true));
  wire('[data-cz-graph-fold]', () => foldAll(false));

  async function reload() {
    summary.textContent = 'Rysuję diagram…';
    try {
      const next = await deps.api('GET', '/graph');
      caption.textContent = String(next?.root ?? '');
      summary.textContent = summaryText(next);
      const first = graph === null;
      graph = next;
      atStart = null;
      draw({ start: first ? 'fit-width' : null });
    } catch (err) {
      summary.textContent = `Nie udało się narysować diagramu: ${messageOf(err)}`;
    }
  }

  return {
    reload,
    // For the benchmark and the tests: the layout last drawn.
    get layout() {
      return layout;
    },
  };
}
