// The diagram's picture as SVG, from a layout: column heads, folder boxes
// (a folded one with the count of its files), file nodes (with their folder
// where the name repeats) and the arrows between them. Every name goes in as
// text, with the characters that would disguise it shown as their codes.

import { svg, plural, FILES } from './dom.js';
import { CATEGORY_NAMES, SIZES } from './diagram-layout.js';
import { visibleText, clipText } from './visible-text.js';

const LINKS = { one: 'powiązanie', few: 'powiązania', many: 'powiązań' };

// Characters of a 12-pixel label and a 10-pixel path line that fit in `w`.
const labelUnits = (w) => Math.max(4, Math.floor((w - 16) / 6.8));
const pathUnits = (w) => Math.max(4, Math.floor((w - 16) / 5.6));

// Where an arrow leaves and meets an item: the middle of a node, the
// middle of a folder's head row.
const anchorY = (it) => it.y + (it.kind === 'file' ? it.h / 2 : SIZES.folderH / 2);

function columnRight(it) {
  return SIZES.pad + it.column * (SIZES.colW + SIZES.colGap) + SIZES.colW;
}

export function edgePath(a, b) {
  const ay = anchorY(a);
  const by = anchorY(b);
  if (a.column === b.column) {
    // Same column: a loop out into the gap on the right.
    const x1 = a.x + a.w;
    const x2 = b.x + b.w + 6;
    const bend = columnRight(a) + 12 + Math.min(20, Math.abs(by - ay) / 8);
    return `M${x1},${ay} C${bend},${ay} ${bend},${by} ${x2},${by}`;
  }
  const forward = a.column < b.column;
  const x1 = forward ? a.x + a.w : a.x;
  const x2 = forward ? b.x - 6 : b.x + b.w + 6;
  if (Math.abs(a.column - b.column) === 1) {
    const mid = (x1 + x2) / 2;
    return `M${x1},${ay} C${mid},${ay} ${mid},${by} ${x2},${by}`;
  }
  // Across several columns: up into the gap above the source's row, along
  // it past the columns in between, and down to the target in the last gap.
  const dir = forward ? 1 : -1;
  const ya = a.y - SIZES.gap / 2;
  return `M${x1},${ay} C${x1 + dir * 14},${ay} ${x1 + dir * 14},${ya} ${x1 + dir * 24},${ya} L${x2 - dir * 24},${ya} C${x2 - dir * 14},${ya} ${x2 - dir * 14},${by} ${x2},${by}`;
}

function arrowDefs() {
  return svg(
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
  );
}

function fileNode(it) {
  const f = it.file;
  const label = visibleText(f.label || f.path);
  const path = visibleText(f.path);
  const children = [
    svg('title', null, f.title ? `${path}\n${visibleText(f.title)}` : path),
    svg('rect', { width: it.w, height: it.h, rx: 7 }),
  ];
  if (it.folder !== null) {
    children.push(
      svg('text', { x: 8, y: 14 }, clipText(label, labelUnits(it.w))),
      svg(
        'text',
        { x: 8, y: 27, class: 'cz-graph-folder-line' },
        clipText(it.folder ? visibleText(it.folder) + '/' : 'folder główny', pathUnits(it.w), { fromStart: true }),
      ),
    );
  } else {
    children.push(svg('text', { x: 8, y: it.h / 2 + 4 }, clipText(label, labelUnits(it.w))));
  }
  return svg(
    'g',
    {
      class: 'cz-graph-node',
      transform: `translate(${it.x},${it.y})`,
      tabindex: 0,
      role: 'button',
      'data-path': f.path,
      'aria-label': `${label}: ${path}`,
    },
    ...children,
  );
}

function folderBox(it) {
  const name = visibleText(it.name);
  const mark = it.open ? '▾' : '▸';
  const count = plural(it.files, FILES);
  const g = svg('g', { class: 'cz-graph-folder', 'data-dir': it.path, transform: `translate(${it.x},${it.y})` });
  g.append(svg('rect', { class: 'cz-graph-folder-box', width: it.w, height: it.h, rx: 8 }));
  const head = svg(
    'g',
    {
      class: 'cz-graph-folder-head',
      tabindex: 0,
      role: 'button',
      'aria-expanded': String(it.open),
      'aria-label': `Folder ${visibleText(it.path)}, ${count}`,
    },
    svg('title', null, `${visibleText(it.path)}/ · ${count}`),
    svg('rect', { width: it.w, height: SIZES.folderH, rx: 8, class: 'cz-graph-folder-hit' }),
    svg('text', { x: 7, y: 16 }, `${mark} ${clipText(name, labelUnits(it.w) - 6)}`),
    svg('text', { x: it.w - 7, y: 16, 'text-anchor': 'end', class: 'cz-graph-folder-count' }, String(it.files)),
  );
  g.append(head);
  return g;
}

function arrow(e, a, b) {
  const attrs = { d: edgePath(a, b), 'marker-end': 'url(#cz-arrow)' };
  let title;
  if (e.count === 1) {
    attrs['data-source'] = e.source;
    attrs['data-target'] = e.target;
    title = `${visibleText(e.source)} → ${visibleText(e.target)}`;
  } else {
    attrs['data-count'] = e.count;
    attrs['stroke-width'] = Math.min(5, 1.2 + Math.log2(e.count) * 0.6).toFixed(2);
    title = `${visibleText(a.path)} → ${visibleText(b.path)}: ${plural(e.count, LINKS)}`;
  }
  return svg('path', attrs, svg('title', null, title));
}

// The whole picture: the <svg> and the group that zooming moves.
export function drawDiagram(layout) {
  const root = svg('svg', {
    class: 'cz-graph-svg',
    role: 'img',
    'aria-label': 'Diagram powiązań plików',
  });
  root.append(arrowDefs());
  const viewport = svg('g', { class: 'cz-graph-viewport' });
  for (const col of layout.columns) {
    viewport.append(
      svg(
        'text',
        { x: col.x + SIZES.colW / 2, y: SIZES.pad + 18, 'text-anchor': 'middle', class: 'cz-graph-head' },
        CATEGORY_NAMES[col.category] || col.category,
      ),
    );
  }
  const byId = new Map(layout.items.map((it) => [it.id, it]));
  // Boxes under the arrows, nodes over them; the arrows of the item under
  // the pointer or in focus over the rest.
  const boxes = svg('g', { class: 'cz-graph-folders' });
  const edges = svg('g', { class: 'cz-graph-edges' });
  const lit = svg('g', { class: 'cz-graph-edges cz-graph-edges-lit' });
  const nodes = svg('g', { class: 'cz-graph-nodes' });
  viewport.append(boxes, edges, lit, nodes);
  root.append(viewport);

  const drawnArrows = strongest(layout.edges, MAX_ARROWS);
  // Many arrows fade, so the files stay readable and the lit ones stand out.
  if (drawnArrows.length > FADE_PAST) root.classList.add('cz-graph-many');
  // Elements are made when first shown and kept for the picture's life.
  const made = new Map();
  const elementOf = (it) => {
    let node = made.get(it.id);
    if (!node) made.set(it.id, (node = it.kind === 'dir' ? folderBox(it) : fileNode(it)));
    return node;
  };
  const arrowMade = new Map();
  const arrowOf = (e) => {
    let node = arrowMade.get(e);
    if (!node) arrowMade.set(e, (node = arrow(e, byId.get(e.from), byId.get(e.to))));
    return node;
  };
  let drawnKey = '';

  // Draws what meets `rect` (picture units; null for everything), the item
  // `keep` (in focus) always, in layout order so Tab follows the picture.
  function render(rect, keep = null) {
    const meets = (it) =>
      !rect ||
      it.id === keep ||
      (it.x < rect.x + rect.w && it.x + it.w > rect.x && it.y < rect.y + rect.h && it.y + it.h > rect.y);
    const wanted = layout.items.filter(meets);
    const key = wanted.length ? `${wanted.length}:${wanted[0].id}:${wanted[wanted.length - 1].id}` : '';
    if (key === drawnKey && rect) return;
    drawnKey = key;
    const shown = new Set(wanted.map((it) => it.id));
    boxes.replaceChildren(...wanted.filter((it) => it.kind === 'dir').map(elementOf));
    nodes.replaceChildren(...wanted.filter((it) => it.kind === 'file').map(elementOf));
    edges.replaceChildren(...drawnArrows.filter((e) => !rect || shown.has(e.from) || shown.has(e.to)).map(arrowOf));
  }

  return {
    svg: root,
    viewport,
    arrows: drawnArrows.length,
    // A picture this large draws only what is in view (and a margin).
    partial: layout.items.length > DRAW_ALL_UP_TO,
    render,
    light(id) {
      lit.textContent = '';
      if (id === null) return;
      let n = 0;
      for (const e of layout.edges) {
        if (e.from !== id && e.to !== id) continue;
        lit.append(arrow(e, byId.get(e.from), byId.get(e.to)));
        if (++n >= MAX_LIT) break;
      }
    },
  };
}

// Up to this many boxes and nodes the whole picture is drawn; past it only
// what is in view, since a browser takes seconds over tens of thousands of
// SVG elements.
export const DRAW_ALL_UP_TO = 1500;

// More arrows than this make a picture no one can follow, and take seconds
// to draw: past it only the links that stand for most files are drawn, and
// the others of an item show when it is pointed at or in focus.
export const MAX_ARROWS = 600;
const FADE_PAST = 120;
const MAX_LIT = 400;

function strongest(edges, limit) {
  if (edges.length <= limit) return edges;
  return [...edges].sort((a, b) => b.count - a.count).slice(0, limit);
}
