// Glob patterns
//
// A pattern is compiled into a small state machine and every path is run
// through it once, keeping the set of live states per character. Work is
// bounded by path length times pattern size whatever the pattern holds, so a
// pattern the model copied from a file (dozens of stars, nested groups)
// cannot stall the page the way a backtracking regular expression does.

import { PathError } from './folder-path.js';

/** Longest glob or search pattern, in UTF-16 units. */
export const MAX_PATTERN_UNITS = 200;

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
