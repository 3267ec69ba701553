// The "Diagram" view: the folder's text files as columns by the role they
// play, with an arrow from a file to every file it mentions. Plain SVG.

import { el, svg, formatSize, messageOf, plural, FILES } from './dom.js';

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

const COL_W = 190;
const COL_GAP = 70;
const NODE_H = 34;
const NODE_GAP = 10;
const HEAD_H = 36;
const PAD = 12;
const LABEL_UNITS = 24;

// Node positions: one column per category present, in the page's order,
// nodes in the order the graph lists them.
export function layoutGraph(graph) {
  const files = Array.isArray(graph?.files) ? graph.files : [];
  const columns = [];
  for (const cat of CATEGORY_ORDER) {
    const nodes = files.filter((f) => (CATEGORY_ORDER.includes(f.category) ? f.category : 'inne') === cat);
    if (nodes.length) columns.push({ category: cat, nodes });
  }
  const pos = new Map();
  columns.forEach((col, ci) => {
    col.nodes.forEach((n, ni) => {
      pos.set(n.path, { x: PAD + ci * (COL_W + COL_GAP), y: PAD + HEAD_H + ni * (NODE_H + NODE_GAP), column: ci });
    });
  });
  const rows = Math.max(0, ...columns.map((c) => c.nodes.length));
  return {
    columns,
    pos,
    width: PAD * 2 + Math.max(1, columns.length) * COL_W + Math.max(0, columns.length - 1) * COL_GAP,
    height: PAD * 2 + HEAD_H + rows * (NODE_H + NODE_GAP),
  };
}

function edgePath(a, b) {
  const ay = a.y + NODE_H / 2;
  const by = b.y + NODE_H / 2;
  if (a.column === b.column) {
    // Same column: a loop out to the right.
    const x = a.x + COL_W;
    const bend = 30 + Math.min(40, Math.abs(by - ay) / 4);
    return `M${x},${ay} C${x + bend},${ay} ${x + bend},${by} ${x + 6},${by}`;
  }
  const forward = a.column < b.column;
  const x1 = forward ? a.x + COL_W : a.x;
  const x2 = forward ? b.x - 6 : b.x + COL_W + 6;
  const span = Math.abs(a.column - b.column);
  if (span === 1) {
    const mid = (x1 + x2) / 2;
    return `M${x1},${ay} C${mid},${ay} ${mid},${by} ${x2},${by}`;
  }
  // Across several columns: up into the gap above the source's row, along
  // it past the columns in between, and down to the target in the last gap,
  // so the line does not run behind other nodes.
  const dir = forward ? 1 : -1;
  const ya = ay - NODE_H / 2 - NODE_GAP / 2;
  return `M${x1},${ay} C${x1 + dir * 20},${ay} ${x1 + dir * 20},${ya} ${x1 + dir * 35},${ya} L${x2 - dir * 35},${ya} C${x2 - dir * 20},${ya} ${x2 - dir * 20},${by} ${x2},${by}`;
}

const clip = (text) => (text.length > LABEL_UNITS ? `${text.slice(0, LABEL_UNITS - 1)}…` : text);

export function summaryText(graph) {
  const files = graph?.files?.length || 0;
  const edges = graph?.edges?.length || 0;
  let text = `${plural(files, FILES)}, ${plural(edges, { one: 'powiązanie', few: 'powiązania', many: 'powiązań' })}.`;
  if (graph?.truncated) text += ' Diagram nie obejmuje wszystkich plików (limit liczby plików albo czasu).';
  if (graph?.skipped) {
    const skipped = plural(graph.skipped, { one: 'plik większy', few: 'pliki większe', many: 'plików większych' });
    text += ` Pominięto ${skipped} niż ${formatSize(graph?.limits?.maxFileBytes)}.`;
  }
  return text;
}

// `deps`: { api, onOpenFile(path) }
export function createDiagramView(root, deps) {
  const caption = root.querySelector('[data-cz-graph-root]');
  const summary = root.querySelector('[data-cz-graph-summary]');
  const canvas = root.querySelector('[data-cz-graph]');

  function draw(graph) {
    const layout = layoutGraph(graph);
    canvas.textContent = '';
    if (!layout.columns.length) {
      canvas.append(el('p', { class: 'cz-empty' }, 'W folderze nie ma jeszcze plików .md ani .txt do pokazania.'));
      return;
    }
    const root = svg('svg', {
      class: 'cz-graph-svg',
      width: layout.width,
      height: layout.height,
      viewBox: `0 0 ${layout.width} ${layout.height}`,
      role: 'img',
      'aria-label': 'Diagram powiązań plików',
    });
    root.append(
      svg(
        'defs',
        null,
        svg(
          'marker',
          {
            id: 'cz-arrow',
            viewBox: '0 0 10 10',
            refX: 9,
            refY: 5,
            markerWidth: 7,
            markerHeight: 7,
            orient: 'auto-start-reverse',
          },
          svg('path', { d: 'M0,0 L10,5 L0,10 z', class: 'cz-graph-arrow' }),
        ),
      ),
    );
    layout.columns.forEach((col, ci) => {
      root.append(
        svg(
          'text',
          { x: PAD + ci * (COL_W + COL_GAP) + COL_W / 2, y: PAD + 20, 'text-anchor': 'middle', class: 'cz-graph-head' },
          CATEGORY_NAMES[col.category] || col.category,
        ),
      );
    });
    const edges = svg('g', { class: 'cz-graph-edges' });
    for (const e of graph.edges || []) {
      const a = layout.pos.get(e.source);
      const b = layout.pos.get(e.target);
      if (!a || !b) continue;
      edges.append(
        svg(
          'path',
          { d: edgePath(a, b), 'marker-end': 'url(#cz-arrow)', 'data-source': e.source, 'data-target': e.target },
          svg('title', null, `${e.source} → ${e.target}`),
        ),
      );
    }
    root.append(edges);
    for (const col of layout.columns) {
      for (const n of col.nodes) {
        const p = layout.pos.get(n.path);
        const label = String(n.label || n.path);
        const node = svg(
          'g',
          {
            class: 'cz-graph-node',
            transform: `translate(${p.x},${p.y})`,
            tabindex: 0,
            role: 'button',
            'data-path': n.path,
            'aria-label': `${label}: ${n.path}`,
          },
          svg('title', null, n.title ? `${n.path}\n${n.title}` : n.path),
          svg('rect', { width: COL_W, height: NODE_H, rx: 8 }),
          svg('text', { x: 10, y: NODE_H / 2 + 5 }, clip(label)),
        );
        const openIt = () => deps.onOpenFile?.(n.path);
        node.addEventListener('click', openIt);
        node.addEventListener('keydown', (ev) => {
          if (ev.key === 'Enter' || ev.key === ' ') {
            ev.preventDefault();
            openIt();
          }
        });
        root.append(node);
      }
    }
    canvas.append(root);
  }

  async function reload() {
    summary.textContent = 'Rysuję diagram…';
    try {
      const graph = await deps.api('GET', '/graph');
      caption.textContent = String(graph?.root ?? '');
      summary.textContent = summaryText(graph);
      draw(graph);
    } catch (err) {
      summary.textContent = `Nie udało się narysować diagramu: ${messageOf(err)}`;
    }
  }

  return { reload };
}
