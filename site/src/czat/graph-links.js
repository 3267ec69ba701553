// The links of the diagram: A -> B when A's text mentions B by path, by
// unique name, as an @assistant or as a /skill. The literals are found by
// one automaton pass per text; the neighbours around each hit then decide.

import { isWellFormed } from './folder-rules.js';
import { labelOf } from './graph-rules.js';
import { createLiteralMatcher } from './graph-matcher.js';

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
