// The diagram of a large folder in the page: the builder over an in-memory
// folder of `files` Markdown texts, then the view laying it out and drawing
// it, as the user opens the "Diagram" tab (folders folded as at the start),
// after "Rozwiń foldery" (every file a node), a pan of 2,000 px down, a
// filter, and folding one folder. Each drawing is timed to the end of the frame that
// shows it (style and layout included). Medians over `rounds`.
import { buildGraph, labelOf } from '/czat/graph-core.js';
import { createDiagramView, layoutGraph } from '/czat/diagram-view.js';
import { graphCorpus } from './corpus.js';

// Boxes and nodes in the page now (a large picture draws only what is in view).
const drawnNow = () => document.querySelectorAll('.cz-graph-node, .cz-graph-folder').length;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

async function timedDraw(fn) {
  const t0 = performance.now();
  await fn();
  // Forces style and layout of what was drawn, then waits for the frame.
  void document.querySelector('[data-cz-graph]').getBoundingClientRect();
  document.querySelector('.cz-graph-svg')?.getBBox?.();
  await frame();
  return performance.now() - t0;
}

export async function graphBench(o = {}) {
  const files = o.files || 5000;
  const bytes = o.bytes || 5000;
  const rounds = o.rounds || 3;
  const { paths, texts } = graphCorpus(files, bytes, labelOf);
  const enc = new TextEncoder();
  const bodies = new Map(paths.map((p) => [p, enc.encode(texts.get(p))]));
  const store = {
    async listWorkspace() {
      return paths.map((path) => ({ path, size: bodies.get(path).length, lastModified: 0 }));
    },
    async getFile(_sub, path) {
      return { body: bodies.get(path), lastModified: 0 };
    },
  };

  const figures = { build: [], layout: [], layoutAll: [], open: [], unfold: [], pan: [], filter: [], fold: [] };
  let graph = null;
  let drawn = {};
  for (let r = 0; r < rounds; r++) {
    let t0 = performance.now();
    graph = await buildGraph(store, 'lokalny');
    figures.build.push(performance.now() - t0);

    t0 = performance.now();
    const folded = layoutGraph(graph);
    figures.layout.push(performance.now() - t0);
    t0 = performance.now();
    layoutGraph(graph, { open: new Set(folded.folders), atStart: new Set() });
    figures.layoutAll.push(performance.now() - t0);

    const root = document.querySelector('#cz-view-graph');
    root.querySelector('[data-cz-graph]').textContent = '';
    const view = createDiagramView(root, { api: async () => graph });
    figures.open.push(await timedDraw(() => view.reload()));
    // Left on screen as the user first sees it, for a look at the window.
    if (o.show) return { files: graph.files.length, openMs: figures.open[0] };
    const atOpen = { nodes: view.layout.shown, items: view.layout.items.length, edges: view.layout.edges.length, inDom: drawnNow() };
    figures.unfold.push(await timedDraw(() => root.querySelector('[data-cz-graph-unfold]').click()));
    const unfolded = { nodes: view.layout.shown, items: view.layout.items.length, edges: view.layout.edges.length, inDom: drawnNow() };
    figures.pan.push(await timedDraw(() => root.querySelector('[data-cz-graph]').dispatchEvent(new WheelEvent('wheel', { deltaY: 2000, bubbles: true, cancelable: true }))));
    const filterBox = root.querySelector('[data-cz-graph-filter]');
    figures.filter.push(
      await timedDraw(() => {
        filterBox.value = 'wpis-1';
        filterBox.dispatchEvent(new Event('input'));
      }),
    );
    filterBox.value = '';
    filterBox.dispatchEvent(new Event('input'));
    figures.fold.push(
      await timedDraw(() => root.querySelector('.cz-graph-folder[data-dir="notatki"] .cz-graph-folder-head').dispatchEvent(new MouseEvent('click', { bubbles: true }))),
    );
    drawn = { atOpen, unfolded };
  }
  const out = { files: graph.files.length, edges: graph.edges.length, truncated: graph.truncated, drawn };
  for (const [k, xs] of Object.entries(figures)) out[k + 'Ms'] = median(xs);
  return out;
}
