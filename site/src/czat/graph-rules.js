// What the diagram shows of a file: whether it is on the diagram at all, its
// place in the walk order, the role it plays (the column it is drawn in), its
// short label and its one-line title.

import { skippedDir } from './folder-rules.js';

// The diagram grows with the folder until one of its budgets runs out:
// `budgetMs` for reading and linking, `maxTextBytes` for the texts held while
// linking. `maxFiles` is there for a caller that wants a fixed cap.
export const GRAPH_LIMITS = Object.freeze({
  maxFileBytes: 200000,
  maxFiles: Infinity,
  maxTextBytes: 64000000,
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

const TITLE_UNITS = 90;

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
