// The texts that every match of a regular expression must contain, so that
// the desktop application can pass over, without sending them, the files
// that hold none of them; the page's own engine still makes every match, so
// the expression means exactly what it means in the browser. Syntax as
// RegExp reads it without the "u" flag (web compatibility included: a "{"
// that starts no quantifier is a character).
//
// requiredLiterals(pattern) -> array of texts (a match contains at least one
// of them), or null when nothing can be said (then every file is read).
// Whatever is unsure counts as "anything here", which only makes the filter
// let more files through.

const MAX_SET = 16; // alternatives kept in one set
const SYNTAX = new Set(['^', '$', '\\', '.', '*', '+', '?', '(', ')', '[', ']', '{', '}', '|', '/', '-']);
const CONTROL_ESCAPES = { t: '\t', n: '\n', v: '\v', f: '\f', r: '\r' };

class Parser {
  constructor(src) {
    this.src = src;
    this.at = 0;
  }

  peek() {
    return this.src[this.at];
  }

  // alternation := sequence ("|" sequence)*  -> node
  alternation() {
    const alts = [this.sequence()];
    while (this.peek() === '|') {
      this.at++;
      alts.push(this.sequence());
    }
    return alternativesOf(alts);
  }

  // sequence := (atom quantifier?)*
  sequence() {
    const seq = new SequenceBuilder();
    while (this.at < this.src.length && this.peek() !== '|' && this.peek() !== ')') {
      let node = this.atom();
      node = this.quantified(node);
      seq.add(node);
    }
    return seq.finish();
  }

  atom() {
    const c = this.src[this.at++];
    switch (c) {
      case '.':
        return UNKNOWN;
      case '^':
      case '$':
        return BREAK;
      case '\\':
        return this.escape();
      case '[':
        this.skipClass();
        return UNKNOWN;
      case '(':
        return this.group();
      case '{': {
        // A "{" that starts no quantifier is a character here.
        return exact(['{']);
      }
      default:
        return exact([c]);
    }
  }

  escape() {
    const c = this.src[this.at++];
    if (c === undefined) throw new SyntaxError('\\ at end of pattern');
    if (SYNTAX.has(c)) return exact([c]);
    if (c in CONTROL_ESCAPES) return exact([CONTROL_ESCAPES[c]]);
    if (c === 'x' && /^[0-9a-fA-F]{2}/.test(this.src.slice(this.at))) {
      const ch = String.fromCharCode(parseInt(this.src.slice(this.at, this.at + 2), 16));
      this.at += 2;
      return exact([ch]);
    }
    if (c === 'u' && /^[0-9a-fA-F]{4}/.test(this.src.slice(this.at))) {
      const ch = String.fromCharCode(parseInt(this.src.slice(this.at, this.at + 4), 16));
      this.at += 4;
      return exact([ch]);
    }
    // Classes (\d \w \s …), assertions (\b \B), back references, named
    // references and every other escape: unsure.
    if (c === 'k' && this.peek() === '<') {
      const end = this.src.indexOf('>', this.at);
      if (end !== -1) this.at = end + 1;
    }
    while (/[0-9]/.test(c) && /[0-9]/.test(this.peek() ?? '')) this.at++;
    return c === 'b' || c === 'B' ? BREAK : UNKNOWN;
  }

  skipClass() {
    // "]" right after "[" or "[^" closes the class at once ("[]" matches nothing, "[^]" anything).
    if (this.peek() === '^') this.at++;
    while (this.at < this.src.length) {
      const c = this.src[this.at++];
      if (c === '\\') this.at++;
      else if (c === ']') return;
    }
    throw new SyntaxError('unterminated class');
  }

  group() {
    let lookaround = false;
    if (this.peek() === '?') {
      const rest = this.src.slice(this.at, this.at + 3);
      if (rest.startsWith('?:')) this.at += 2;
      else if (rest.startsWith('?=') || rest.startsWith('?!')) {
        this.at += 2;
        lookaround = true;
      } else if (rest.startsWith('?<=') || rest.startsWith('?<!')) {
        this.at += 3;
        lookaround = true;
      } else if (rest.startsWith('?<')) {
        const end = this.src.indexOf('>', this.at);
        if (end === -1) throw new SyntaxError('bad group name');
        this.at = end + 1;
      } else throw new SyntaxError('bad group');
    }
    const inner = this.alternation();
    if (this.peek() !== ')') throw new SyntaxError('unterminated group');
    this.at++;
    // A look-around consumes nothing: whatever it needs may lie outside the match.
    return lookaround ? BREAK : inner;
  }

  quantified(node) {
    const c = this.peek();
    let min = null;
    if (c === '*' || c === '?') {
      min = 0;
      this.at++;
    } else if (c === '+') {
      min = 1;
      this.at++;
    } else if (c === '{') {
      const m = /^\{(\d+)(,\d*)?\}/.exec(this.src.slice(this.at));
      if (!m) return node;
      min = Number(m[1]);
      this.at += m[0].length;
    } else {
      return node;
    }
    if (this.peek() === '?') this.at++; // lazy
    if (min === 0) return UNKNOWN;
    // At least once: what one repetition needs is needed, but where the
    // repetitions end is unknown. An exact atom repeated ends one run with
    // its first repetition and starts the next with its last ("fo+d": "fo"
    // and "od").
    if (node.exact && !node.breaks) return { exact: node.exact, required: null, breaks: false, repeated: true };
    return { exact: null, required: node.exact ?? node.required, breaks: true };
  }
}

// Nodes: { exact: texts the node matches, one of them exactly (or null),
//          required: texts one of which any match of it contains (or null),
//          breaks: nothing can be joined to it on either side }.
const UNKNOWN = Object.freeze({ exact: null, required: null, breaks: true });
const BREAK = UNKNOWN;

function exact(texts) {
  return { exact: texts, required: null, breaks: false };
}

function alternativesOf(alts) {
  if (alts.length === 1) return alts[0];
  let ex = [];
  for (const a of alts) {
    if (!a.exact) {
      ex = null;
      break;
    }
    ex.push(...a.exact);
  }
  if (ex && new Set(ex).size <= MAX_SET) return { exact: [...new Set(ex)], required: null, breaks: false };
  let req = [];
  for (const a of alts) {
    const r = a.exact ?? a.required;
    if (!r) return UNKNOWN;
    req.push(...r);
  }
  req = [...new Set(req)];
  return { exact: null, required: req.length <= MAX_SET ? req : null, breaks: true };
}

// Joins consecutive exact atoms into runs and keeps the best set any match
// of the sequence must contain.
class SequenceBuilder {
  constructor() {
    this.run = ['']; // texts the run so far matches, one of them exactly
    this.runExact = true; // the whole sequence so far is this run
    this.best = null;
  }

  offer(set) {
    if (set && better(set, this.best)) this.best = set;
  }

  endRun() {
    this.offer(this.run);
    this.run = [''];
  }

  add(node) {
    if (node.repeated) {
      this.add(exact(node.exact));
      this.add(BREAK);
      this.run = node.exact.slice();
      return;
    }
    if (node.exact && !node.breaks) {
      const joined = [];
      for (const a of this.run) for (const b of node.exact) joined.push(a + b);
      if (joined.length <= MAX_SET) {
        this.run = [...new Set(joined)];
        return;
      }
      this.endRun();
      this.runExact = false;
      this.run = node.exact.slice();
      return;
    }
    this.runExact = false;
    this.endRun();
    this.offer(node.exact ?? node.required);
  }

  finish() {
    if (this.runExact) return exact(this.run);
    this.endRun();
    return { exact: null, required: this.best, breaks: true };
  }
}

function shortest(set) {
  return Math.min(...set.map((t) => t.length));
}

// A set is worth more when its shortest text is longer, then when it has fewer texts.
function better(set, than) {
  if (set.length === 0 || set.includes('')) return false;
  if (!than) return true;
  const a = shortest(set);
  const b = shortest(than);
  return a > b || (a === b && set.length < than.length);
}

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

export function requiredLiterals(pattern) {
  let node;
  try {
    const p = new Parser(String(pattern));
    node = p.alternation();
    if (p.at !== p.src.length) return null;
  } catch {
    return null;
  }
  const set = node.exact ?? node.required;
  if (!set || set.length === 0 || set.includes('')) return null;
  // The filter compares UTF-8: a text with half a surrogate pair has none.
  if (set.some((t) => LONE_SURROGATE.test(t))) return null;
  return set;
}
