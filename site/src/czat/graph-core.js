// Knowledge graph of the user's AI folder for the chat's "Diagram" view: one
// node per text file, grouped by the role the file plays, and an edge from A
// to B whenever A's text mentions B (by path, unique name, @assistant or
// /skill label).
//
// The builder only sees the two store functions it is given,
//   listWorkspace(sub) -> [{ path, size, lastModified }]
//   getFile(sub, path) -> { body, lastModified } | null
// and `sub` is passed through untouched.

import { hasEarlyZero } from './folder-rules.js';
import { GRAPH_LIMITS, categoryOf, comparePaths, labelOf, titleOf, visibleOnDiagram } from './graph-rules.js';
import { buildEdges } from './graph-links.js';

export {
  GRAPH_LIMITS,
  TEXT_EXTENSIONS,
  HIDDEN_TOP_DIRS,
  visibleOnDiagram,
  comparePaths,
  categoryOf,
  labelOf,
  titleOf,
} from './graph-rules.js';
export { mentionPatterns, buildEdges } from './graph-links.js';
export { createLiteralMatcher } from './graph-matcher.js';

const ROOT_TEXT = 'Twój folder w czacie';

function toMillis(value) {
  if (value === null || value === undefined || value === '') return 0;
  const ms = value instanceof Date ? value.getTime() : typeof value === 'number' ? value : Date.parse(value);
  return Number.isFinite(ms) ? Math.trunc(ms) : 0;
}

function byteSize(body) {
  if (!body) return 0;
  return typeof body.byteLength === 'number' ? body.byteLength : body.length || 0;
}

function decodeText(body) {
  const bytes =
    body instanceof Uint8Array
      ? body
      : body instanceof ArrayBuffer
        ? new Uint8Array(body)
        : ArrayBuffer.isView(body)
          ? new Uint8Array(body.buffer, body.byteOffset, body.byteLength)
          : new Uint8Array(0);
  // Same test as the store's: a zero byte early on, or not UTF-8 at all.
  if (hasEarlyZero(bytes)) return '';
  try {
    return new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch {
    return '';
  }
}

function limitsFrom(options) {
  return { ...GRAPH_LIMITS, ...(options || {}) };
}

/**
 * The files the diagram reads, from a listing already filtered to the
 * visible ones and sorted in walk order: every file in turn while the
 * listed sizes stay within `maxTextBytes` (and, where a caller sets one,
 * `maxFiles`); a file over `maxFileBytes` is counted as skipped. `listed` is
 * how many the diagram would cover without the budget.
 */
export function pickFiles(visible, limits) {
  let truncated = false;
  let skipped = 0;
  let bytes = 0;
  let listed = 0;
  const picked = [];
  for (const f of visible) {
    if (f.size > limits.maxFileBytes) {
      if (!truncated) skipped++;
      continue;
    }
    listed++;
    if (truncated) continue;
    if (picked.length >= limits.maxFiles || bytes + f.size > limits.maxTextBytes) {
      truncated = true;
      continue;
    }
    bytes += f.size;
    picked.push(f);
  }
  return { picked, skipped, truncated, listed };
}

/**
 * Lists and reads the files of the diagram within the limits. Resolves with
 * { files: [{ path, category, label, title, mtimeMs, size, text }],
 *   truncated, skipped, listed, deadline }, files in walk order.
 */
export async function scanWorkspace(store, sub, options) {
  const limits = limitsFrom(options);
  const deadline = (options && options.deadline) ?? Date.now() + limits.budgetMs;
  const visible = (await store.listWorkspace(sub))
    .filter((f) => visibleOnDiagram(f.path, limits.maxDepth))
    .sort((x, y) => comparePaths(x.path, y.path));
  const pick = pickFiles(visible, limits);
  const picked = pick.picked;
  let { skipped, truncated, listed } = pick;

  const read = new Array(picked.length).fill(null);
  let next = 0;
  const worker = async () => {
    while (next < picked.length) {
      const i = next++;
      if (Date.now() > deadline) {
        truncated = true;
        continue;
      }
      const rec = await store.getFile(sub, picked[i].path);
      if (!rec) {
        listed--;
        continue;
      }
      const size = byteSize(rec.body);
      if (size > limits.maxFileBytes) {
        skipped++;
        listed--;
        continue;
      }
      read[i] = { text: decodeText(rec.body), size, lastModified: rec.lastModified };
    }
  };
  const workers = [];
  for (let w = 0; w < Math.min(limits.concurrency, picked.length); w++) workers.push(worker());
  await Promise.all(workers);

  const files = [];
  for (let i = 0; i < picked.length; i++) {
    const r = read[i];
    if (!r) continue;
    const path = picked[i].path;
    const category = categoryOf(path);
    files.push({
      path,
      category,
      label: labelOf(path, category),
      title: titleOf(r.text),
      mtimeMs: toMillis(r.lastModified ?? picked[i].lastModified),
      size: r.size,
      text: r.text,
    });
  }
  return { files, truncated, skipped, listed, deadline };
}

/**
 * The diagram of the folder: nodes, edges and what was left out. It covers
 * the folder's files in walk order until its time or text budget runs out;
 * `listed` says how many it would cover without them.
 */
export async function buildGraph(store, sub, options) {
  const limits = limitsFrom(options);
  const scan = await scanWorkspace(store, sub, limits);
  const linked = buildEdges(scan.files, scan.deadline);
  return {
    root: ROOT_TEXT,
    files: scan.files.map(({ text, ...node }) => node),
    edges: linked.edges,
    truncated: scan.truncated || linked.truncated,
    skipped: scan.skipped,
    listed: scan.listed,
    limits: {
      maxFileBytes: limits.maxFileBytes,
      maxFiles: Number.isFinite(limits.maxFiles) ? limits.maxFiles : null,
      maxTextBytes: limits.maxTextBytes,
      budgetMs: limits.budgetMs,
    },
  };
}
