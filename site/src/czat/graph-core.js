// Knowledge graph of the user's AI folder for the chat's "Diagram" view: one
// node per text file, grouped by the role the file plays, and an edge from A
// to B whenever A's text mentions B (by path, unique name, @assistant or
// /skill label).
//
// No imports: the builder only sees the two store functions it is given,
//   listWorkspace(sub) -> [{ path, size, lastModified }]
//   getFile(sub, path) -> { body, lastModified } | null
// and `sub` is passed through untouched.

import { hasEarlyZero, isWellFormed, skippedDir } from './folder-rules.js';

export const GRAPH_LIMITS = Object.freeze({
  maxFileBytes: 200000,
  maxFiles: 1000,
  maxDepth: 6,
  concurrency: 16,
  budgetMs: 22000,
});

export const TEXT_EXTENSIONS = Object.freeze(['.md', '.txt']);
export const HIDDEN_TOP_DIRS = Object.freeze([
  'archiwum',
  'anonimizacja',
  'anonymization',
  'old',
  'stare',
  'panel',
  'node_modules',
]);

const TOP_LEVEL_NAMES = [
  ['instrukcja', ['claude.md', 'agents.md', 'readme.md', 'instrukcja.md', 'instructions.md']],
  [
    'kontekst',
    [
      'me.md',
      'ja.md',
      'audience.md',
      'adresat.md',
      'what-i-do.md',
      'co_robie.md',
      'style.md',
      'styl.md',
      'decisions.md',
      'decyzje.md',
      'plan.md',
      'lekcje.md',
      'ai-hygiene.md',
      'higiena.md',
      'organization.md',
      'firma.md',
    ],
  ],
  [
    'asystent',
    [
      'brain.md',
      'oppy.md',
      'mini-oppy.md',
      'voice.md',
      'producer.md',
      'tech.md',
      'operacyjny.md',
      'mini-operacyjny.md',
      'glos.md',
      'producent.md',
      'cto.md',
    ],
  ],
];
const TOP_LEVEL_CATEGORY = new Map(TOP_LEVEL_NAMES.flatMap(([cat, names]) => names.map((n) => [n, cat])));

const FIRST_FOLDER_CATEGORY = new Map([
  ['asystenci', 'asystent'],
  ['assistants', 'asystent'],
  ['skille', 'skill'],
  ['skills', 'skill'],
  ['kontekst', 'kontekst'],
  ['context', 'kontekst'],
  ['firma', 'firma'],
  ['AI-firma', 'firma'],
  ['AI-wspolne', 'firma'],
  ['projekty', 'projekt'],
  ['projects', 'projekt'],
  ['notatki', 'notatka'],
  ['notes', 'notatka'],
  ['magazyn-tresci', 'magazyn'],
  ['content', 'magazyn'],
]);

const ROOT_TEXT = 'Twój folder w czacie';
const TITLE_UNITS = 90;

// ---------------------------------------------------------------------------
// Node rules

function extensionOf(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot).toLowerCase() : '';
}

/** Whether a listed file belongs on the diagram. `maxDepth` may also come as `{ maxDepth }`. */
export function visibleOnDiagram(path, maxDepth = GRAPH_LIMITS.maxDepth) {
  const depth = typeof maxDepth === 'object' && maxDepth ? maxDepth.maxDepth : maxDepth;
  const segments = String(path).split('/');
  const name = segments.pop();
  if (!name) return false;
  if (segments.length > depth) return false;
  for (const dir of segments) {
    if (dir === '' || dir.startsWith('_') || skippedDir(dir)) return false;
  }
  if (segments.length && HIDDEN_TOP_DIRS.includes(segments[0])) return false;
  if (name.startsWith('.')) return false;
  return TEXT_EXTENSIONS.includes(extensionOf(name));
}

const POLISH = new Intl.Collator('pl');

/**
 * Walk order: segment by segment, Polish collation first and UTF-16 code
 * units where the collation sees no difference; a prefix comes first.
 */
export function comparePaths(a, b) {
  const sa = a.split('/');
  const sb = b.split('/');
  const n = Math.min(sa.length, sb.length);
  for (let i = 0; i < n; i++) {
    if (sa[i] === sb[i]) continue;
    const c = POLISH.compare(sa[i], sb[i]);
    if (c !== 0) return c < 0 ? -1 : 1;
    return sa[i] < sb[i] ? -1 : 1;
  }
  return sa.length - sb.length;
}

/** Role of a file: by its name at the top level, by its first folder deeper down. */
export function categoryOf(path) {
  const segments = path.split('/');
  if (segments.length === 1) {
    const lower = segments[0].toLowerCase();
    const named = TOP_LEVEL_CATEGORY.get(lower);
    if (named) return named;
    if (lower.startsWith('skill-') && lower.endsWith('.md')) return 'skill';
    return 'inne';
  }
  return FIRST_FOLDER_CATEGORY.get(segments[0]) || 'inne';
}

/** Short node name: "@assistant", "/skill" or the file name. */
export function labelOf(path, category = categoryOf(path)) {
  const segments = path.split('/');
  const name = segments[segments.length - 1];
  if (category === 'asystent' && segments.length <= 2) return '@' + name.replace(/\.md$/i, '');
  if (category === 'skill' && segments.length === 3 && name.toLowerCase() === 'skill.md') return '/' + segments[1];
  if (category === 'skill' && segments.length === 1) return '/' + name.replace(/^skill-/i, '').replace(/\.md$/i, '');
  return name;
}

/** One-line description: front matter's description, else the first heading, else the first line. */
export function titleOf(text) {
  if (!text) return '';
  const lines = text.split(/\r?\n/);
  let from = 0;
  if (lines[0].trim() === '---') {
    let close = -1;
    for (let i = 1; i < lines.length; i++) {
      if (lines[i] === '---') {
        close = i;
        break;
      }
    }
    const between = close === -1 ? [] : lines.slice(1, close);
    const description = between.find((l) => l.startsWith('description:'));
    if (description !== undefined) {
      return description.slice('description:'.length).replace(/^\s+/, '').slice(0, TITLE_UNITS);
    }
    from = close === -1 ? 1 : close + 1;
  }
  const rest = lines
    .slice(from)
    .map((l) => l.trim())
    .filter((l) => l !== '');
  const chosen = rest.find((l) => l.startsWith('#')) ?? rest[0] ?? '';
  const title = chosen.replace(/^#+\s*/, '');
  return title.length > TITLE_UNITS ? title.slice(0, TITLE_UNITS - 3) + '...' : title;
}

// ---------------------------------------------------------------------------
// Reading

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
 * Lists and reads the files of the diagram within the limits. Resolves with
 * { files: [{ path, category, label, title, mtimeMs, size, text }],
 *   truncated, skipped, deadline }, files in walk order.
 */
export async function scanWorkspace(store, sub, options) {
  const limits = limitsFrom(options);
  const deadline = (options && options.deadline) ?? Date.now() + limits.budgetMs;
  const listed = (await store.listWorkspace(sub))
    .filter((f) => visibleOnDiagram(f.path, limits.maxDepth))
    .sort((x, y) => comparePaths(x.path, y.path));

  let truncated = false;
  let skipped = 0;
  const picked = [];
  for (const f of listed) {
    if (picked.length >= limits.maxFiles) {
      truncated = true;
      break;
    }
    if (f.size > limits.maxFileBytes) skipped++;
    else picked.push(f);
  }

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
      if (!rec) continue;
      const size = byteSize(rec.body);
      if (size > limits.maxFileBytes) {
        skipped++;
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
  return { files, truncated, skipped, deadline };
}

// ---------------------------------------------------------------------------
// Links

const REGEX_SYNTAX = /[\\^$.*+?()[\]{}|/]/g;
const escapeRegExp = (s) => s.replace(REGEX_SYNTAX, '\\$&');

// Neighbours that keep a literal from counting as a mention, besides any
// Unicode letter or number.
const BEFORE_PATH = '_./-';
const BEFORE_AT = '_@.';
const BEFORE_SLASH = '_./:-';
const AFTER_NAME = '_-';

const LETTER_OR_NUMBER = /[\p{L}\p{N}]/u;
const neighbourClass = (extras) => `[\\p{L}\\p{N}${extras.replace(/[-\\\]^/]/g, '\\$&')}]`;

/**
 * One mention pattern: `literal` not preceded by a character of the class
 * `before` and, when `after` is set, not followed by one of `after`. `re` is
 * the pattern as a Unicode-aware regular expression; the link pass checks the
 * same neighbours directly at the offsets where the literal occurs, which
 * spares compiling thousands of Unicode classes per build.
 */
function mention(literal, before, after) {
  let re = null;
  return {
    literal,
    before,
    after,
    wellFormed: isWellFormed(literal),
    get re() {
      if (re === null) {
        let src = `(?<!${neighbourClass(before)})${escapeRegExp(literal)}`;
        if (after !== null) src += `(?!${neighbourClass(after)})`;
        re = new RegExp(src, 'u');
      }
      return re;
    },
  };
}

const isHigh = (c) => c >= 0xd800 && c <= 0xdbff;
const isLow = (c) => c >= 0xdc00 && c <= 0xdfff;

const letterCache = new Map();
function inClass(cp, extras) {
  if (cp < 128) {
    const ch = String.fromCharCode(cp);
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || extras.includes(ch);
  }
  let hit = letterCache.get(cp);
  if (hit === undefined) {
    hit = LETTER_OR_NUMBER.test(String.fromCodePoint(cp));
    letterCache.set(cp, hit);
  }
  return hit;
}

// The character before `at` as a Unicode-aware look-behind reads it: a whole
// surrogate pair, else the single code unit.
function codePointBefore(text, at) {
  const c = text.charCodeAt(at - 1);
  if (isLow(c) && at >= 2 && isHigh(text.charCodeAt(at - 2)))
    return c - 0xdc00 + ((text.charCodeAt(at - 2) - 0xd800) << 10) + 0x10000;
  return c;
}

/** Whether the pattern matches `text`, tried only where its literal starts. */
function matchesAt(pattern, text, starts) {
  // A literal with a lone surrogate meets the input's code points in ways
  // only the regular expression itself gets right.
  if (!pattern.wellFormed) return pattern.re.test(text);
  const len = pattern.literal.length;
  for (const at of starts) {
    if (at > 0 && inClass(codePointBefore(text, at), pattern.before)) continue;
    const end = at + len;
    if (pattern.after !== null && end < text.length && inClass(text.codePointAt(end), pattern.after)) continue;
    return true;
  }
  return false;
}

/**
 * The ways a text may mention each file: for every file of `files` the list
 * of { literal, re }; the literal must occur for the expression to match.
 */
export function mentionPatterns(files) {
  const nameCount = new Map();
  for (const f of files) {
    const name = f.path.slice(f.path.lastIndexOf('/') + 1).toLowerCase();
    nameCount.set(name, (nameCount.get(name) || 0) + 1);
  }
  return files.map((f) => {
    const name = f.path.slice(f.path.lastIndexOf('/') + 1);
    const label = f.label ?? labelOf(f.path);
    const patterns = [mention(f.path, BEFORE_PATH, AFTER_NAME)];
    if (nameCount.get(name.toLowerCase()) === 1 && name !== f.path) {
      patterns.push(mention(name, BEFORE_PATH, AFTER_NAME));
    }
    if (label.startsWith('@')) patterns.push(mention(label, BEFORE_AT, AFTER_NAME));
    if (label.startsWith('/')) {
      patterns.push(mention(label, BEFORE_SLASH, AFTER_NAME));
      patterns.push(mention(f.path.replace(/\/SKILL\.md$/i, '/'), BEFORE_PATH, null));
    }
    return patterns;
  });
}

/**
 * Aho-Corasick automaton over UTF-16 code units. `findIn(text)` returns the
 * indices of the literals occurring anywhere in the text, found in one pass;
 * `positionsOf(id)` then gives the start offsets of that literal in the same
 * text.
 */
export function createLiteralMatcher(literals) {
  // Build the trie with Maps keyed by code unit; node 0 is the root.
  const trie = [new Map()];
  const outputs = [null]; // literal ids ending exactly at a node
  literals.forEach((lit, id) => {
    if (lit.length === 0) return;
    let node = 0;
    for (let i = 0; i < lit.length; i++) {
      const c = lit.charCodeAt(i);
      let child = trie[node].get(c);
      if (child === undefined) {
        child = trie.length;
        trie.push(new Map());
        outputs.push(null);
        trie[node].set(c, child);
      }
      node = child;
    }
    (outputs[node] ||= []).push(id);
  });

  // Compact transitions for the scan: a full table at the root (where the
  // scan spends most of its time), one inline edge for the many chain nodes
  // of a trie, a Map only where a node branches.
  const count = trie.length;
  const used = new Uint8Array(65536);
  for (const lit of literals) for (let i = 0; i < lit.length; i++) used[lit.charCodeAt(i)] = 1;
  const rootNext = new Int32Array(65536);
  for (const [c, child] of trie[0]) rootNext[c] = child;
  const soleChar = new Int32Array(count).fill(-1);
  const soleNext = new Int32Array(count);
  const branches = new Array(count).fill(null);
  for (let n = 1; n < count; n++) {
    const kids = trie[n];
    if (kids.size === 1) {
      const [[c, child]] = kids;
      soleChar[n] = c;
      soleNext[n] = child;
    } else if (kids.size > 1) branches[n] = kids;
  }
  const step = (node, c) => {
    if (node === 0) return rootNext[c];
    if (soleChar[node] === c) return soleNext[node];
    const kids = branches[node];
    if (kids === null) return -1;
    const next = kids.get(c);
    return next === undefined ? -1 : next;
  };

  // Breadth-first failure links, and for each node the nearest node on its
  // failure chain (itself included) that ends a literal.
  const fail = new Int32Array(count);
  const report = new Int32Array(count).fill(-1);
  const queue = [];
  for (const child of trie[0].values()) {
    queue.push(child);
    report[child] = outputs[child] ? child : -1;
  }
  for (let q = 0; q < queue.length; q++) {
    const node = queue[q];
    for (const [c, child] of trie[node]) {
      let f = fail[node];
      let target = step(f, c);
      while (target === -1) {
        f = fail[f];
        target = step(f, c);
      }
      fail[child] = target;
      report[child] = outputs[child] ? child : report[target];
      queue.push(child);
    }
  }
  const lengths = literals.map((l) => l.length);

  const seen = new Int32Array(literals.length);
  const positions = new Array(literals.length);
  let stamp = 0;
  return {
    findIn(text) {
      stamp++;
      const found = [];
      let node = 0;
      for (let i = 0; i < text.length; i++) {
        const c = text.charCodeAt(i);
        // A code unit that no literal contains ends every partial match.
        if (used[c] === 0) {
          node = 0;
          continue;
        }
        let next = step(node, c);
        while (next === -1) {
          node = fail[node];
          next = step(node, c);
        }
        node = next;
        for (let out = report[node]; out !== -1; out = report[fail[out]]) {
          const ids = outputs[out];
          for (let k = 0; k < ids.length; k++) {
            const id = ids[k];
            const at = i + 1 - lengths[id];
            if (seen[id] !== stamp) {
              seen[id] = stamp;
              positions[id] = [at];
              found.push(id);
            } else positions[id].push(at);
          }
        }
      }
      return found;
    },
    positionsOf(id) {
      return seen[id] === stamp ? positions[id] : [];
    },
  };
}

/**
 * Edges between the files (each { path, label, text }, in walk order): A -> B
 * when A's text mentions B. Sources are taken until `deadline` passes.
 * Resolves the same as testing every pattern of every file on every text.
 */
export function buildEdges(files, deadline = Infinity) {
  const patterns = mentionPatterns(files);
  // One automaton literal per distinct text; each knows its (target, pattern) owners.
  const literalIds = new Map();
  const literals = [];
  const owners = [];
  patterns.forEach((list, target) => {
    list.forEach((p, k) => {
      let id = literalIds.get(p.literal);
      if (id === undefined) {
        id = literals.length;
        literalIds.set(p.literal, id);
        literals.push(p.literal);
        owners.push([]);
      }
      owners[id].push([target, k]);
    });
  });
  const matcher = createLiteralMatcher(literals);

  const edges = [];
  let truncated = false;
  for (let source = 0; source < files.length; source++) {
    if (Date.now() > deadline) {
      truncated = true;
      break;
    }
    const text = files[source].text;
    if (!text) continue;
    const linked = new Set();
    for (const id of matcher.findIn(text)) {
      for (const [target, k] of owners[id]) {
        if (target === source || linked.has(target)) continue;
        if (matchesAt(patterns[target][k], text, matcher.positionsOf(id))) {
          linked.add(target);
          edges.push({ target, source });
        }
      }
    }
  }
  edges.sort((x, y) => x.target - y.target || x.source - y.source);
  return {
    edges: edges.map(({ source, target }) => {
      const s = files[source].path;
      const t = files[target].path;
      return { id: `${s}->${t}`, source: s, target: t };
    }),
    truncated,
  };
}

/** The diagram of the folder: nodes, edges and what was left out. */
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
    limits: { maxFileBytes: limits.maxFileBytes, maxFiles: limits.maxFiles },
  };
}
