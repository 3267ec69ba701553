// Shared core of the chat's on-computer mode: path rules, text helpers, the
// line diff, the six folder tools the assistant may call, and the parts of the
// first user message (folder instructions and the file index).
//
// It imports only folder-rules.js, regex-literals.js and errors.js, all free
// of imports: the same files run in the page and in node's test runner.
//
// Store interface the tools expect (ctx.store):
//   list()                -> [{ path, size, lastModified }] sorted by path
//   getFile(path)         -> { body, size, etag, versionId, lastModified } | null
//   getMany(paths, opts)  -> contents only ({ body, size, lastModified } | null each)
//   usage()               -> { files, bytes } of the listing (optional)
//   unreadableFolders()   -> [{ path, reason, file }] what the last walk could not
//                            open and the files reads could not read
//   put(path, text, cond) -> { versionId, etag, prevVersionId }; a failed
//                            condition throws ConflictError, a file too large
//                            to keep a version of TooLargeError (errors.js)
// ctx.regexSearch(pattern, flags, files, max) -> hit lines, runs in a worker;
//                            fails with RegexError (RegexTimeLimitError at
//                            its time limit).

import {
  MAX_PATH_UNITS,
  MAX_DEPTH,
  MAX_SEGMENT_UNITS,
  BAD_PATH_CHARS,
  MAX_WALK,
  hasEarlyZero,
  isWellFormed,
} from './folder-rules.js';
import { requiredLiterals } from './regex-literals.js';
import { ConflictError, TooLargeError, RegexError } from './errors.js';

// ---------------------------------------------------------------------------
// Errors

/** A path or glob pattern broke the folder's path rules. */
export class PathError extends Error {
  constructor(message) {
    super(message);
    this.name = 'PathError';
  }
}

/** A tool's own rule refused the call (size, conflict, limits). */
export class ToolError extends Error {
  constructor(message) {
    super(message);
    this.name = 'ToolError';
  }
}

// ---------------------------------------------------------------------------
// Paths

const DRIVE_PREFIX = /^[A-Za-z]:/;

/**
 * Canonical form of a folder path. `options` may be `{ allowEmpty: true }`
 * (or plain `true`) to accept the folder itself as the empty path.
 * Throws PathError with the Polish reason.
 */
export function normalizePath(value, options) {
  const allowEmpty = options === true || Boolean(options && options.allowEmpty);
  if (typeof value !== 'string') throw new PathError('ścieżka musi być tekstem');
  let p = value.normalize('NFC').trim();
  if (p.startsWith('./')) p = p.slice(2);
  p = p.replace(/\/+$/, '');
  if (p === '') {
    if (allowEmpty) return '';
    throw new PathError('pusta ścieżka');
  }
  if (p.length > MAX_PATH_UNITS) throw new PathError('za długa ścieżka');
  if (BAD_PATH_CHARS.test(p)) throw new PathError('niedozwolone znaki w ścieżce');
  if (p.startsWith('/') || DRIVE_PREFIX.test(p)) {
    throw new PathError('ścieżka bezwzględna jest niedozwolona');
  }
  const segments = p.split('/');
  if (segments.length > MAX_DEPTH) throw new PathError('za głęboka ścieżka (max 8 poziomów)');
  for (const s of segments) {
    if (s === '' || s === '.' || s === '..') throw new PathError('niedozwolony fragment ścieżki');
    if (s.startsWith('.')) throw new PathError('ukryte pliki i foldery są niedozwolone');
    if (s.length > MAX_SEGMENT_UNITS) throw new PathError('za długa nazwa');
  }
  return segments.join('/');
}

// ---------------------------------------------------------------------------
// Text

function toBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return new Uint8Array(0);
}

/**
 * The bytes as text, or null for binary content: a zero byte among the first
 * 8000 bytes, or anything that is not valid UTF-8. A byte-order mark is kept
 * so that an edited file is written back with the bytes it had.
 */
export function asText(bytes) {
  const b = toBytes(bytes);
  if (hasEarlyZero(b)) return null;
  try {
    return new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(b);
  } catch {
    return null;
  }
}

/** UTF-8 length of a text (a lone surrogate counts as the 3 bytes of U+FFFD). */
export function byteLength(text) {
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        n += 4;
        i++;
      } else n += 3;
    } else n += 3;
  }
  return n;
}

/**
 * One-hunk line diff from `oldText` to `newText`: the common head and tail
 * are skipped, `context` old lines are shown around the changed block, and
 * the output is cut after `maxLines` lines.
 */
export function simpleDiff(oldText, newText, context = 3, maxLines = 400) {
  const a = String(oldText).split('\n');
  const b = String(newText).split('\n');
  let start = 0;
  while (start < a.length && start < b.length && a[start] === b[start]) start++;
  let endA = a.length - 1;
  let endB = b.length - 1;
  while (endA >= start && endB >= start && a[endA] === b[endB]) {
    endA--;
    endB--;
  }
  const from = Math.max(0, start - context);
  const out = [`@@ -${from + 1} +${from + 1} @@`];
  for (let i = from; i < start; i++) out.push(' ' + a[i]);
  for (let i = start; i <= endA; i++) out.push('-' + a[i]);
  for (let i = start; i <= endB; i++) out.push('+' + b[i]);
  const tailEnd = Math.min(a.length - 1, endA + context);
  for (let i = endA + 1; i <= tailEnd; i++) out.push(' ' + a[i]);
  if (out.length > maxLines) {
    const cut = out.length - maxLines;
    out.length = maxLines;
    out.push(`... (${cut} linii więcej)`);
  }
  return out.join('\n');
}

const MESSAGE_ROLES = new Set(['user', 'assistant', 'tool']);

/**
 * Whether a value can stand in a conversation as a message: an object with
 * a known role and a list of parts. Further fields are the record's own
 * business and do not matter here.
 */
export function isMessageRecord(m) {
  return (
    Boolean(m) && typeof m === 'object' && !Array.isArray(m) && MESSAGE_ROLES.has(m.role) && Array.isArray(m.parts)
  );
}

/**
 * Messages as the chat page shows them: no provider-private parts, no extra
 * fields. Records that are not messages at all (a broken answer stored by an
 * older version) are left out rather than breaking the whole conversation.
 */
export function forDisplay(messages) {
  return (Array.isArray(messages) ? messages : []).filter(isMessageRecord).map((m) => {
    const shown = { role: m.role };
    if (m.provider !== undefined) shown.provider = m.provider;
    if (m.model !== undefined) shown.model = m.model;
    if (m.ts !== undefined) shown.ts = m.ts;
    shown.parts = (Array.isArray(m.parts) ? m.parts : []).filter((p) => p && p.type !== 'opaque');
    if (Array.isArray(m.changes)) shown.changes = m.changes.filter((c) => c && typeof c === 'object');
    if (m.usage && typeof m.usage === 'object') shown.usage = m.usage;
    if (m.partial === true) shown.partial = true;
    return shown;
  });
}

// ---------------------------------------------------------------------------
// Tool catalogue

function schema(properties, required) {
  return { type: 'object', properties, required, additionalProperties: false };
}

const str = (description) => (description ? { type: 'string', description } : { type: 'string' });
const int = (description) => ({ type: 'integer', description });
const bool = () => ({ type: 'boolean' });

export const TOOL_DEFS = Object.freeze([
  {
    name: 'list_files',
    description: 'Lista plików w folderze użytkownika (ścieżka i rozmiar). Bez argumentu: cały folder.',
    input_schema: schema({ path: str('Podfolder, np. kontekst. Puste = cały folder.') }, []),
  },
  {
    name: 'read_file',
    description: 'Czyta plik tekstowy. Zwraca treść z numerami linii. Dla długich plików użyj offset i limit.',
    input_schema: schema(
      {
        path: str('Ścieżka względna, np. kontekst/ja.md'),
        offset: int('Numer pierwszej linii (od 1).'),
        limit: int('Ile linii (domyślnie 2000).'),
      },
      ['path'],
    ),
  },
  {
    name: 'glob',
    description: 'Szuka plików po wzorcu nazwy, np. **/*.md albo asystenci/*.md.',
    input_schema: schema({ pattern: str() }, ['pattern']),
  },
  {
    name: 'grep',
    description: 'Szuka tekstu w plikach. Domyślnie zwykły tekst; regex=true dla wyrażenia regularnego.',
    input_schema: schema(
      {
        pattern: str(),
        path: str('Podfolder do przeszukania (opcjonalnie).'),
        glob: str('Wzorzec nazw plików, np. *.md (opcjonalnie).'),
        regex: bool(),
        ignore_case: bool(),
      },
      ['pattern'],
    ),
  },
  {
    name: 'edit_file',
    description:
      'Zamienia dokładny fragment tekstu w pliku. old_string musi wystąpić dokładnie raz (albo replace_all=true). Najpierw przeczytaj plik.',
    input_schema: schema({ path: str(), old_string: str(), new_string: str(), replace_all: bool() }, [
      'path',
      'old_string',
      'new_string',
    ]),
  },
  {
    name: 'write_file',
    description: 'Tworzy nowy plik albo zastępuje całą treść istniejącego. Do drobnych zmian używaj edit_file.',
    input_schema: schema({ path: str(), content: str() }, ['path', 'content']),
  },
]);

const TOOLS_BY_NAME = new Map(TOOL_DEFS.map((t) => [t.name, t]));
const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k) && o[k] !== undefined;

/** Null when `input` fits the tool's catalogue entry, otherwise the reason. */
export function validateInput(name, input) {
  const def = TOOLS_BY_NAME.get(name);
  if (!def) return `nieznane narzędzie ${name}`;
  if (input === null || typeof input !== 'object' || Array.isArray(input)) {
    return 'wejście musi być obiektem JSON';
  }
  const { properties, required } = def.input_schema;
  for (const field of required) if (!has(input, field)) return `brak pola ${field}`;
  for (const field of Object.keys(input)) {
    const value = input[field];
    if (value === undefined) continue;
    const prop = Object.prototype.hasOwnProperty.call(properties, field) ? properties[field] : null;
    if (!prop) return `nieznane pole ${field}`;
    if (prop.type === 'string' && typeof value !== 'string') return `pole ${field} musi być tekstem`;
    if (prop.type === 'boolean' && typeof value !== 'boolean') return `pole ${field} musi być true/false`;
    if (prop.type === 'integer' && !(Number.isInteger(value) && value >= 0)) {
      return `pole ${field} musi być liczbą całkowitą`;
    }
  }
  return null;
}

/** Label of a tool call on its card in the chat. */
export function describeCall(name, input) {
  const inp = input && typeof input === 'object' ? input : {};
  const shown = (v) => (typeof v === 'string' && v !== '' ? v : '?');
  switch (name) {
    case 'list_files':
      return typeof inp.path === 'string' && inp.path !== '' ? `Lista plików: ${inp.path}` : 'Lista plików';
    case 'read_file':
      return `Czytam: ${shown(inp.path)}`;
    case 'glob':
      return `Szukam plików: ${shown(inp.pattern)}`;
    case 'grep':
      return `Szukam tekstu: ${shown(inp.pattern).slice(0, 60)}`;
    case 'edit_file':
      return `Edytuję: ${shown(inp.path)}`;
    case 'write_file':
      return `Zapisuję: ${shown(inp.path)}`;
    default:
      return String(name);
  }
}

// ---------------------------------------------------------------------------
// Glob patterns
//
// A pattern is compiled into a small state machine and every path is run
// through it once, keeping the set of live states per character. Work is
// bounded by path length times pattern size whatever the pattern holds, so a
// pattern the model copied from a file (dozens of stars, nested groups)
// cannot stall the page the way a backtracking regular expression does.

const MAX_PATTERN_UNITS = 200;

// State kinds. LITERAL consumes its own character, IN_SEGMENT any character
// but "/", ANYTHING any character; SPLIT consumes nothing and goes on to
// both of its exits; MATCH ends a whole-path match.
const LITERAL = 0;
const IN_SEGMENT = 1;
const ANYTHING = 2;
const SPLIT = 3;
const MATCH = 4;

/**
 * Reads a glob into a list of items, left to right: "**" + "/" matches
 * nothing or any text ending in "/", "**" elsewhere any text, "*" any text
 * without "/", "?" one character but "/", "{a,b}" alternatives (nesting);
 * "," outside a group and "}" without an open one are plain characters, and
 * so is everything else. Runs of stars collapse into one item.
 */
function parseGlob(p) {
  let i = 0;
  function sequence(depth) {
    const items = [];
    const pushStar = (kind) => {
      const last = items[items.length - 1];
      if (last && (last.kind === 'star' || last.kind === 'any')) {
        if (kind === 'any') last.kind = 'any';
        return;
      }
      items.push({ kind });
    };
    while (i < p.length) {
      const c = p[i];
      if (c === '*' && p[i + 1] === '*') {
        if (p[i + 2] === '/') {
          items.push({ kind: 'dirs' });
          i += 3;
        } else {
          pushStar('any');
          i += 2;
        }
        continue;
      }
      if (c === '*') pushStar('star');
      else if (c === '?') items.push({ kind: 'one' });
      else if (c === '{') {
        i++;
        const alternatives = [sequence(depth + 1)];
        while (p[i] === ',') {
          i++;
          alternatives.push(sequence(depth + 1));
        }
        if (p[i] !== '}') throw new PathError('niedomknięty nawias w wzorcu');
        items.push({ kind: 'group', alternatives });
      } else if ((c === ',' || c === '}') && depth > 0) {
        return items;
      } else {
        const ch = String.fromCodePoint(p.codePointAt(i));
        items.push({ kind: 'literal', ch });
        i += ch.length;
        continue;
      }
      i++;
    }
    return items;
  }
  return sequence(0);
}

/** Builds the state machine of parsed items, back to front. */
function compileGlob(items) {
  const kind = [];
  const exit1 = [];
  const exit2 = [];
  const chars = [];
  const state = (k, a = -1, b = -1, cp = -1) => {
    kind.push(k);
    exit1.push(a);
    exit2.push(b);
    chars.push(cp);
    return kind.length - 1;
  };
  // A loop: split into (consume one, back to the split) or go on.
  const loop = (consumer, next) => {
    const split = state(SPLIT, -1, next);
    exit1[split] = state(consumer, split);
    return split;
  };
  function sequence(list, next) {
    for (let j = list.length - 1; j >= 0; j--) next = item(list[j], next);
    return next;
  }
  function item(it, next) {
    switch (it.kind) {
      case 'literal':
        return state(LITERAL, next, -1, it.ch.codePointAt(0));
      case 'one':
        return state(IN_SEGMENT, next);
      case 'star':
        return loop(IN_SEGMENT, next);
      case 'any':
        return loop(ANYTHING, next);
      case 'dirs':
        // Nothing, or any text and then a "/".
        return state(SPLIT, loop(ANYTHING, state(LITERAL, next, -1, SLASH)), next);
      default: {
        const starts = it.alternatives.map((alt) => sequence(alt, next));
        let at = starts[starts.length - 1];
        for (let j = starts.length - 2; j >= 0; j--) at = state(SPLIT, starts[j], at);
        return at;
      }
    }
  }
  const start = sequence(items, state(MATCH));
  return { kind, exit1, exit2, chars, start };
}

const SLASH = 0x2f;
// Sets of live states met while matching are remembered with their moves, so
// a path usually costs one lookup per character; past this many sets the
// rest are worked out afresh each time, which keeps memory bounded.
const MAX_GLOB_SETS = 2000;

/**
 * The matcher over a compiled glob: the live states are followed through
 * the path one character at a time (no backtracking), the characters split
 * into "/", each character the pattern names, and everything else.
 */
function globRunner(m) {
  const classOf = new Map([[SLASH, 0]]);
  for (const cp of m.chars) if (cp >= 0 && !classOf.has(cp)) classOf.set(cp, classOf.size + 1);
  const OTHER = 1;
  const sample = [SLASH, -2];
  for (const [cp, cls] of classOf) if (cls > 1) sample[cls] = cp;

  const seen = new Int32Array(m.kind.length);
  let round = 0;
  const closure = (starts) => {
    round++;
    const out = [];
    const stack = [...starts];
    while (stack.length) {
      const t = stack.pop();
      if (seen[t] === round) continue;
      seen[t] = round;
      if (m.kind[t] === SPLIT) stack.push(m.exit2[t], m.exit1[t]);
      else out.push(t);
    }
    return out.sort((a, b) => a - b);
  };
  const sets = new Map();
  const setFor = (states) => {
    const key = states.join(',');
    let set = sets.get(key);
    if (set) return set;
    set = { states, match: states.some((s) => m.kind[s] === MATCH), moves: [] };
    if (sets.size < MAX_GLOB_SETS) sets.set(key, set);
    return set;
  };
  const move = (set, cls) => {
    const cp = sample[cls];
    const targets = [];
    for (const s of set.states) {
      const k = m.kind[s];
      if (k === ANYTHING || (k === IN_SEGMENT && cp !== SLASH) || (k === LITERAL && m.chars[s] === cp))
        targets.push(m.exit1[s]);
    }
    const next = setFor(closure(targets));
    if (sets.size < MAX_GLOB_SETS) set.moves[cls] = next;
    return next;
  };
  const first = setFor(closure([m.start]));

  return (path) => {
    let set = first;
    for (let i = 0; i < path.length; i++) {
      let cp = path.charCodeAt(i);
      if (cp >= 0xd800 && cp <= 0xdbff && i + 1 < path.length) {
        const low = path.charCodeAt(i + 1);
        if (low >= 0xdc00 && low <= 0xdfff) {
          cp = (cp - 0xd800) * 0x400 + (low - 0xdc00) + 0x10000;
          i++;
        }
      }
      const cls = classOf.get(cp) ?? OTHER;
      set = set.moves[cls] ?? move(set, cls);
      if (set.states.length === 0) return false;
    }
    return set.match;
  };
}

/**
 * A glob as a whole-path, case-sensitive matcher with a `test(path)`
 * method. Throws PathError for an empty, too long or unbalanced pattern.
 */
export function globMatcher(pattern) {
  if (typeof pattern !== 'string') throw new PathError('zły wzorzec');
  let p = pattern.trim();
  if (p.startsWith('./')) p = p.slice(2);
  if (p === '' || p.length > MAX_PATTERN_UNITS) throw new PathError('zły wzorzec');
  const run = globRunner(compileGlob(parseGlob(p)));
  return { test: (path) => run(String(path)) };
}

// ---------------------------------------------------------------------------
// Tool helpers

const DEFAULT_LIMITS = Object.freeze({
  maxFileBytes: 1000000,
  maxFiles: 1e9,
  maxWorkspaceBytes: 1e15,
  maxToolOutputBytes: 50000,
});
const MAX_LISTED = 1000;
const DEFAULT_READ_LINES = 2000;
const MAX_LINE_UNITS = 2000;
const MAX_GREP_FILE_BYTES = 2000000;
const MAX_HITS = 200;
const MAX_HIT_UNITS = 300;
const MAX_PROPOSAL_UNITS = 200000;
const CONFLICT = 'plik zmienił się w międzyczasie (np. w edytorze), przeczytaj go ponownie';

/** Keeps a tool's output within `maxBytes` of UTF-8, saying that it was cut. */
export function clip(text, maxBytes) {
  if (byteLength(text) <= maxBytes) return text;
  let kept = new TextDecoder().decode(new TextEncoder().encode(text).subarray(0, maxBytes));
  if (kept.endsWith('\uFFFD')) kept = kept.slice(0, -1);
  return `${kept}\n[ucięte: wynik przekroczył ${Math.round(maxBytes / 1000)} KB]`;
}

function baseOf(path) {
  if (path === undefined || path === '') return '';
  const p = normalizePath(path, { allowEmpty: true });
  return p === '' ? '' : p + '/';
}

const ok = (output) => ({ output, isError: false });
const fail = (output) => ({ output, isError: true });

// ---------------------------------------------------------------------------
// Tools

async function listFiles(ctx, input) {
  const base = baseOf(input.path);
  const files = (await ctx.store.list()).filter((f) => f.path.startsWith(base));
  if (files.length === 0) {
    const empty = base ? `Folder ${base} jest pusty albo nie istnieje.` : 'Folder jest pusty.';
    return ok([empty, ...unreadableNotes(ctx.store, base), ...limitNotes(ctx.store)].join('\n'));
  }
  const lines = files.slice(0, MAX_LISTED).map((f) => `${f.path} (${f.size} B)`);
  if (files.length > MAX_LISTED) lines.push(`[+${files.length - MAX_LISTED} plików]`);
  return ok(
    [
      clip(lines.join('\n'), ctx.limits.maxToolOutputBytes),
      ...unreadableNotes(ctx.store, base),
      ...limitNotes(ctx.store),
    ].join('\n'),
  );
}

async function readFile(ctx, input) {
  const path = normalizePath(input.path);
  const rec = await ctx.store.getFile(path);
  if (!rec) return fail(`Plik ${path} nie istnieje.`);
  const text = asText(rec.body);
  if (text === null) return fail(`Plik ${path} jest binarny (${rec.size} B), nie da się go czytać jako tekst.`);
  if (text === '') return ok(`Plik ${path} jest pusty.`);
  // A file too large to read whole comes as its beginning: its last line
  // there may be cut, so only the lines before it are given.
  const all = text.split('\n');
  const lines = rec.partial && all.length > 1 ? all.slice(0, -1) : all;
  const note = rec.partial ? `[plik ma ${rec.size} B; da się czytać tylko jego początek: ${lines.length} linii]` : null;
  if (rec.partial && (input.offset || 1) > lines.length) return fail(note);
  const first = input.offset || 1;
  const last = Math.min(first + (input.limit || DEFAULT_READ_LINES) - 1, lines.length);
  const out = [];
  for (let n = first; n <= last; n++) {
    const line = lines[n - 1];
    const shown = line.length > MAX_LINE_UNITS ? line.slice(0, MAX_LINE_UNITS) + ' [ucięta linia]' : line;
    out.push(`${String(n).padStart(6)}\t${shown}`);
  }
  if (note) out.push(note);
  else if (last < lines.length) {
    out.push(`[plik ma ${lines.length} linii; pokazano ${first}-${last}]`);
  }
  return ok(clip(out.join('\n'), ctx.limits.maxToolOutputBytes));
}

async function globFiles(ctx, input) {
  const re = globMatcher(input.pattern);
  const matches = (await ctx.store.list()).filter((f) => re.test(f.path));
  const notes = [...unreadableNotes(ctx.store), ...limitNotes(ctx.store)];
  if (matches.length === 0) return ok(['Brak plików pasujących do wzorca.', ...notes].join('\n'));
  const lines = matches.slice(0, MAX_LISTED).map((f) => f.path);
  if (matches.length > MAX_LISTED) notes.unshift(`[+${matches.length - MAX_LISTED} plików]`);
  return ok([clip(lines.join('\n'), ctx.limits.maxToolOutputBytes), ...notes].join('\n'));
}

// Lines of one text containing the needle, found by scanning the whole text
// for it instead of testing every line: the same hits in the same order as
// testing line by line (a line is a piece between "\n"s, lower-cased on its
// own when case is ignored), at a fraction of the cost on large files.
// Appends to `hits`; true once `max` are there.
function searchText(f, needle, ignoreCase, hits, max) {
  // No line contains a line break.
  if (needle.includes('\n')) return false;
  const hay = ignoreCase ? f.text.toLowerCase() : f.text;
  // Lower-casing may change lengths; then lines are looked up by number.
  const lines = hay.length === f.text.length ? null : f.text.split('\n');
  let lineNo = 1;
  let counted = 0;
  for (let at = hay.indexOf(needle); at !== -1;) {
    for (let nl = hay.indexOf('\n', counted); nl !== -1 && nl < at; nl = hay.indexOf('\n', nl + 1)) {
      lineNo++;
      counted = nl + 1;
    }
    const start = hay.lastIndexOf('\n', at - 1) + 1;
    let end = hay.indexOf('\n', at);
    if (end === -1) end = hay.length;
    const line = lines ? lines[lineNo - 1] : f.text.slice(start, end);
    hits.push(`${f.path}:${lineNo}: ${line.slice(0, MAX_HIT_UNITS)}`);
    if (hits.length >= max) return true;
    at = end < hay.length ? hay.indexOf(needle, end + 1) : -1;
  }
  return false;
}

const READ_CHUNK_FILES = 50;
const READS_AHEAD = 4;
// A search covers every file it may while it stays within this time; then
// it says how many it searched.
export const GREP_BUDGET_MS = 10000;
// Texts handed to one run of the regular-expression worker.
const REGEX_BATCH_UNITS = 4000000;

const clock = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

// Every file of `files`, in order, as { path, text } (text null for a file
// that is not text or that the filter ruled out). With a store that reads
// many files per call, a few chunks are read ahead while earlier ones are
// decoded and searched; a search that has what it needs stops early. With
// `mustContain` (a text, or { anyOf, ignoreCase }), files that cannot
// contain it may come back without their text.
async function* textsOf(store, files, mustContain) {
  const chunks = [];
  for (let i = 0; i < files.length; i += READ_CHUNK_FILES) chunks.push(files.slice(i, i + READ_CHUNK_FILES));
  const pending = [];
  const readAhead = (i) => {
    const p = store.getMany(
      chunks[i].map((f) => f.path),
      { textOnly: true, mustContain },
    );
    p.catch(() => {}); // awaited below; a search that stops early leaves it
    pending.push(p);
  };
  for (let i = 0; i < Math.min(READS_AHEAD, chunks.length); i++) readAhead(i);
  for (let i = 0; i < chunks.length; i++) {
    const recs = await pending[i];
    if (i + READS_AHEAD < chunks.length) readAhead(i + READS_AHEAD);
    for (let k = 0; k < recs.length; k++) {
      yield { path: chunks[i][k].path, text: recs[k] && !recs[k].partial ? asText(recs[k].body) : null };
    }
  }
}

// What the store may use to pass over files without their text: the
// literal itself, or for an expression the texts any match must contain;
// undefined when every file must be read.
function searchFilter(pattern, regex, ignoreCase) {
  const texts = regex ? requiredLiterals(pattern) : [pattern];
  if (!texts || !texts.every(isWellFormed)) return undefined;
  if (!ignoreCase && texts.length === 1) return texts[0];
  return { anyOf: texts, ignoreCase };
}

async function grep(ctx, input) {
  const pattern = input.pattern;
  if (pattern.length < 1 || pattern.length > MAX_PATTERN_UNITS) {
    return fail('Wzorzec musi mieć od 1 do 200 znaków.');
  }
  const base = baseOf(input.path);
  let filter = null;
  if (input.glob) filter = globMatcher(input.glob.includes('/') ? input.glob : '**/' + input.glob);
  const matching = (await ctx.store.list()).filter((f) => f.path.startsWith(base) && (!filter || filter.test(f.path)));
  const candidates = matching.filter((f) => f.size <= MAX_GREP_FILE_BYTES);
  const regex = input.regex === true;
  const ignoreCase = input.ignore_case === true;
  if (regex) {
    try {
      new RegExp(pattern);
    } catch {
      return fail('Niepoprawne wyrażenie regularne.');
    }
  }
  const now = ctx.clock ?? clock;
  const budget = ctx.grepBudgetMs ?? GREP_BUDGET_MS;
  const started = now();
  const overBudget = () => now() - started > budget;
  const texts = textsOf(ctx.store, candidates, searchFilter(pattern, regex, ignoreCase));
  let hits = [];
  let searched = 0;
  let outOfTime = false;
  if (regex) {
    // In batches, so the worker's time limit applies to a bounded amount of
    // text and the search can stop at its budget between them.
    let batch = [];
    let units = 0;
    const run = async () => {
      const found = await ctx.regexSearch(pattern, ignoreCase ? 'i' : '', batch, MAX_HITS - hits.length);
      hits = hits.concat(found);
      batch = [];
      units = 0;
    };
    for await (const f of texts) {
      if (overBudget()) {
        outOfTime = true;
        break;
      }
      searched++;
      if (!f.text) continue;
      batch.push(f);
      units += f.text.length;
      if (units >= REGEX_BATCH_UNITS) {
        await run();
        if (hits.length >= MAX_HITS) break;
      }
    }
    if (batch.length > 0 && hits.length < MAX_HITS) await run();
  } else {
    const needle = ignoreCase ? pattern.toLowerCase() : pattern;
    for await (const f of texts) {
      if (overBudget()) {
        outOfTime = true;
        break;
      }
      searched++;
      if (f.text && searchText(f, needle, ignoreCase, hits, MAX_HITS)) break;
    }
  }
  // A search cut short by a limit says how much it covered, so that "no
  // match" is never read as "nowhere in the folder".
  const notes = [];
  const big = matching.length - candidates.length;
  if (big > 0 || outOfTime) {
    notes.push(
      `[przeszukano ${outOfTime ? searched : candidates.length} z ${matching.length} plików` +
        (big > 0 ? `; pominięto ${big} ponad 2 MB` : '') +
        (outOfTime ? `; limit czasu ${Math.round(budget / 1000)} s` : '') +
        ']',
    );
  }
  notes.push(...unreadableNotes(ctx.store, base), ...limitNotes(ctx.store));
  const body = !hits || hits.length === 0 ? 'Brak trafień.' : clip(hits.join('\n'), ctx.limits.maxToolOutputBytes);
  return ok([body, ...notes].join('\n'));
}

// A folder with more entries than are indexed says so wherever the index is shown.
function limitNotes(store) {
  if (typeof store.indexLimited !== 'function' || !store.indexLimited()) return [];
  const n = String(MAX_WALK).replace(/\B(?=(\d{3})+$)/g, ' ');
  return [`[w folderze jest ponad ${n} elementów; widać tylko pierwsze ${n}]`];
}

// Folders the walk could not open, so that a listing or search does not pass
// them over in silence.
function unreadableNotes(store, base = '') {
  return (
    store
      .unreadableFolders()
      // Those inside the searched folder, or holding it.
      .filter((f) => (f.path + '/').startsWith(base) || base.startsWith(f.path + '/'))
      .map((f) => `[pominięto ${f.file ? 'plik ' : f.name ? '' : 'folder '}${f.path}: ${f.reason}]`)
  );
}

function countOccurrences(text, needle) {
  let count = 0;
  for (let at = text.indexOf(needle); at !== -1; at = text.indexOf(needle, at + needle.length)) count++;
  return count;
}

async function editFile(ctx, input) {
  const path = normalizePath(input.path);
  const { old_string: oldStr, new_string: newStr } = input;
  if (oldStr === newStr) return fail('old_string i new_string są takie same.');
  if (oldStr === '') return fail('old_string nie może być pusty (do nowego pliku użyj write_file).');
  const rec = await ctx.store.getFile(path);
  if (!rec) return fail(`Plik ${path} nie istnieje (do nowego pliku użyj write_file).`);
  if (rec.partial) return fail(`Plik ${path} jest za duży (${rec.size} B), by go edytować w czacie.`);
  const text = asText(rec.body);
  if (text === null) return fail(`Plik ${path} jest binarny, nie da się go edytować.`);
  const count = countOccurrences(text, oldStr);
  if (count === 0) {
    return fail('Nie znaleziono old_string w pliku. Przeczytaj plik i skopiuj fragment dokładnie (z wcięciami).');
  }
  if (count > 1 && input.replace_all !== true) {
    return fail(`old_string występuje ${count} razy. Dodaj więcej kontekstu albo ustaw replace_all=true.`);
  }
  // split/join and slicing insert new_string as written: no "$&" patterns.
  let next;
  if (input.replace_all === true) next = text.split(oldStr).join(newStr);
  else {
    const at = text.indexOf(oldStr);
    next = text.slice(0, at) + newStr + text.slice(at + oldStr.length);
  }
  const change = await writeChecked(ctx, path, next, rec, text);
  const output = change.applied
    ? `Zmieniono ${path}.`
    : `Zaproponowano zmianę w ${path} (czeka na akceptację użytkownika).`;
  return { output, isError: false, change };
}

async function writeFile(ctx, input) {
  const path = normalizePath(input.path);
  const rec = await ctx.store.getFile(path);
  const change = await writeChecked(ctx, path, input.content, rec);
  let output;
  if (change.applied) output = rec ? `Zastąpiono treść ${path}.` : `Utworzono ${path}.`;
  else if (rec) output = `Zaproponowano nową treść ${path} (czeka na akceptację użytkownika).`;
  else output = `Zaproponowano nowy plik ${path} (czeka na akceptację użytkownika).`;
  return { output, isError: false, change };
}

/**
 * Writes (or, in "propose" mode, only proposes) `text` as the new content of
 * `path`, guarded by size, count and space limits and by the etag the tool
 * read. `current` is the store's record of the file or null; `oldText` its
 * text (null when binary). Returns the change record.
 */
export async function writeChecked(ctx, path, text, current, oldText = current ? asText(current.body) : null) {
  const limits = ctx.limits;
  const bytes = byteLength(text);
  if (bytes > limits.maxFileBytes) {
    throw new ToolError(`plik byłby za duży (${bytes} B, limit ${limits.maxFileBytes} B)`);
  }
  // The folder's size and count: from the store's index where it has one
  // (a write then costs nothing per file of the folder), else its listing.
  let files;
  let total = 0;
  if (ctx.store.usage) {
    ({ files, bytes: total } = await ctx.store.usage());
  } else {
    const listing = await ctx.store.list();
    for (const f of listing) total += f.size;
    files = listing.length;
  }
  if (!current && files >= limits.maxFiles) {
    throw new ToolError(`limit ${limits.maxFiles} plików w folderze`);
  }
  if (total - (current ? current.size : 0) + bytes > limits.maxWorkspaceBytes) {
    throw new ToolError('folder przekroczyłby limit miejsca');
  }
  const change = {
    path,
    kind: current ? 'update' : 'create',
    diff: simpleDiff(oldText ?? '', text),
    prev_version_id: current && current.versionId != null ? current.versionId : null,
  };
  if (ctx.writeMode === 'propose') {
    change.prev_version_id = null;
    change.applied = false;
    change.base_etag = current ? current.etag : null;
    change.new_content = text.length <= MAX_PROPOSAL_UNITS ? text : null;
    return change;
  }
  let res;
  try {
    res = await ctx.store.put(path, text, current ? { ifMatch: current.etag } : { ifNoneMatch: '*' });
  } catch (err) {
    if (err instanceof ConflictError) throw new ToolError(CONFLICT);
    // The store refuses to replace a file too large to keep as a version;
    // the model can act on that (choose another file), so it is a tool
    // error it is shown, not a folder failure it is told to retry.
    if (err instanceof TooLargeError) throw new ToolError(String(err.message).replace(/\.$/, ''));
    throw err;
  }
  change.prev_version_id = current ? (res.prevVersionId ?? null) : null;
  change.applied = true;
  change.version_id = res.versionId;
  return change;
}

const RUNNERS = {
  list_files: listFiles,
  read_file: readFile,
  glob: globFiles,
  grep,
  edit_file: editFile,
  write_file: writeFile,
};

const MODEL_FACING = new Set(['PathError', 'ToolError', 'RegexError', 'RegexTimeLimitError']);

function isModelFacing(err) {
  if (err instanceof PathError || err instanceof ToolError || err instanceof RegexError) return true;
  // By class name as well, for an error made by another copy of these classes.
  return Boolean(err) && MODEL_FACING.has(err.name);
}

/**
 * Runs one tool call. Everything the model can act on (bad input, path and
 * pattern rules, tool rules, regular-expression failures) becomes an error
 * result; failures of the folder itself are thrown to the caller.
 */
export async function executeTool(ctx, name, input) {
  const problem = validateInput(name, input);
  if (problem) return fail(`Błąd wejścia: ${problem}. Wywołaj narzędzie ponownie z poprawnym JSON.`);
  const context = { ...ctx, limits: { ...DEFAULT_LIMITS, ...(ctx.limits || {}) } };
  try {
    return await RUNNERS[name](context, input);
  } catch (err) {
    if (isModelFacing(err)) return fail(`Błąd: ${err.message}.`);
    throw err;
  }
}

// ---------------------------------------------------------------------------
// First message of a conversation: folder instructions and file index

export const INSTRUCTION_FILES = Object.freeze(['claude.md', 'agents.md', 'instructions.md', 'instrukcja.md']);
export const INSTRUCTION_FALLBACK = Object.freeze(['CLAUDE.md', 'AGENTS.md', 'instructions.md', 'instrukcja.md']);
export const INSTRUCTION_MAX = 8;
const INSTRUCTION_UNITS = 30000;
const SPELLINGS_PER_NAME = 2;
const INDEX_LINES = 300;
const POINTER = /^@[\p{L}\p{N}._-]+\.md$/iu;

/**
 * Instruction files to try, in order: with a known listing the existing
 * top-level spellings (at most two per name), otherwise the usual names.
 */
export function instructionCandidates(list) {
  if (!list) return [...INSTRUCTION_FALLBACK];
  const byName = new Map();
  for (const f of list) {
    if (f.path.includes('/')) continue;
    const key = f.path.toLowerCase();
    if (!byName.has(key)) byName.set(key, []);
    byName.get(key).push(f.path);
  }
  const out = [];
  for (const name of INSTRUCTION_FILES) {
    for (const spelling of (byName.get(name) || []).slice(0, SPELLINGS_PER_NAME)) {
      if (out.length < INSTRUCTION_MAX) out.push(spelling);
    }
  }
  return out;
}

/** A file whose whole text is "@name.md" stands for that other file. */
export function pointerTarget(text) {
  const t = text.trim();
  return POINTER.test(t) ? t.slice(1) : null;
}

const usable = (text) => typeof text === 'string' && text.trim() !== '' && pointerTarget(text) === null;

const INVISIBLE = '[\\s\\u200B-\\u200D\\u2060\\uFEFF]*';
const BLOCK_TAG = new RegExp(`[<\\uFF1C]${INVISIBLE}(/?)${INVISIBLE}(instrukcje_folderu|pliki_folderu)`, 'gi');

/**
 * Turns anything that could open or close one of our blocks (also written
 * with a fullwidth bracket or with invisible characters inside) into
 * harmless text, so that a folder file cannot end its block early.
 */
export function defuseBlockTags(text) {
  return text.replace(BLOCK_TAG, (_, slash, tag) => `&lt;${slash}${tag}`);
}

/** The <instrukcje_folderu> block of the loaded instruction file. */
export function instructionsBlock(name, text, notes = []) {
  const body = defuseBlockTags(text.slice(0, INSTRUCTION_UNITS));
  let block = `<instrukcje_folderu plik="${name}">\n${body}\n</instrukcje_folderu>`;
  if (notes.length) block += `\n(${notes.join(' ')})`;
  return block;
}

function instructionNotes(candidates, list, loaded, pointer) {
  const notes = [];
  if (pointer) notes.push(`Plik ${loaded} wczytano, bo wskazuje go ${pointer}.`);
  if (list) {
    const others = [...new Set(candidates.filter((c) => c !== loaded && c !== pointer))].slice(0, INSTRUCTION_MAX);
    if (others.length) {
      notes.push(
        `W folderze są też inne pliki instrukcji, niewczytane: ${others.join(', ')}. Jeśli użytkownik mówi o innej instrukcji albo wczytana do sytuacji nie pasuje, zapytaj, który plik obowiązuje, zanim zmienisz pliki.`,
      );
    }
  }
  return notes;
}

/**
 * Picks the instruction file among `candidates` (following a pointer file one
 * step) and returns its block, or null. `readText(name)` resolves with the
 * file's text or null; `list` is the folder listing or null when unknown.
 */
export async function loadInstruction(candidates, readText, list) {
  const topLevel = list ? list.filter((f) => !f.path.includes('/')).map((f) => f.path) : null;
  for (const candidate of candidates) {
    const text = await readText(candidate);
    if (typeof text !== 'string') continue;
    if (usable(text)) return instructionsBlock(candidate, text, instructionNotes(candidates, list, candidate, null));
    const pointed = pointerTarget(text);
    if (!pointed) continue;
    const target = topLevel ? topLevel.find((n) => n.toLowerCase() === pointed.toLowerCase()) : pointed;
    if (!target || target.toLowerCase() === candidate.toLowerCase()) continue;
    const targetText = await readText(target);
    if (usable(targetText)) {
      return instructionsBlock(target, targetText, instructionNotes(candidates, list, target, candidate));
    }
  }
  return null;
}

const escapeAngles = (s) => s.replace(/</g, '&lt;').replace(/>/g, '&gt;');

/** The <pliki_folderu> index of the folder, or null for an empty folder. */
export function fileIndex(list) {
  if (!list || list.length === 0) return null;
  const lines = list.slice(0, INDEX_LINES).map((f) => `${escapeAngles(f.path)} (${f.size} B)`);
  if (list.length > INDEX_LINES) lines.push(`(+${list.length - INDEX_LINES} plików)`);
  return `<pliki_folderu liczba="${list.length}">\n${lines.join('\n')}\n</pliki_folderu>`;
}

/** Extra parts of a conversation's first user message. */
export async function firstMessageParts(store) {
  let list = null;
  try {
    list = await store.list();
  } catch {
    list = null;
  }
  const readText = async (name) => {
    try {
      const rec = await store.getFile(name);
      return rec && !rec.partial ? asText(rec.body) : null;
    } catch {
      return null;
    }
  };
  const parts = [];
  const block = await loadInstruction(instructionCandidates(list), readText, list);
  if (block) parts.push({ type: 'text', text: block });
  const index = fileIndex(list);
  if (index) parts.push({ type: 'text', text: index });
  return parts;
}

/** "[Dzisiejsza data: YYYY-MM-DD]" in UTC; every user message carries it. */
export function dateMessagePart(now = new Date()) {
  return { type: 'text', text: `[Dzisiejsza data: ${now.toISOString().slice(0, 10)}]` };
}

export function userMessage(text, extraParts = []) {
  return { role: 'user', parts: [...extraParts, { type: 'text', text }], ts: new Date().toISOString() };
}

/** One tool message answering the calls of a step; results carry call_id, output, is_error. */
export function toolMessage(results) {
  return {
    role: 'tool',
    parts: results.map((r) => ({
      type: 'tool_result',
      call_id: r.call_id ?? r.callId,
      output: r.output,
      is_error: Boolean(r.is_error ?? r.isError),
    })),
    ts: new Date().toISOString(),
  };
}
