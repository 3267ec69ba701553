// Formulas in the assistant's answers: `$…$` and `\(…\)` inside a line,
// `$$…$$` and `\[…\]` as display math, typeset by the typesetter the caller
// gives (the page bundles KaTeX). A formula never spans a blank line, so the
// streamed renderer's cuts (which fall only after blank lines) never split
// one, and an unclosed display block stays text until its closing line
// arrives.
//
// The typesetter runs with `trust` off (no \href, \url, \includegraphics,
// \html…: they come out as error text), a bounded macro expansion (a \def
// loop stops) and a bounded size; a formula it cannot typeset, and one too
// long to be worth typesetting, is shown as its source.

// Longer formulas are shown as source: typesetting them would block the page
// for a long time and a model does not write such formulas on purpose.
export const MAX_FORMULA = 20000;
const CACHE_LIMIT = 2000;

const isSpaceCode = (c) => c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d;
const isDigitCode = (c) => c >= 0x30 && c <= 0x39;

// The first unescaped occurrence of `close` in src from `from`, looking at
// most MAX_FORMULA units ahead; -1 when there is none.
function findClose(src, from, close, limit) {
  const end = Math.min(limit, from + MAX_FORMULA + close.length);
  for (let i = from; i < end; i++) {
    const c = src.charCodeAt(i);
    if (c === 0x5c /* \ */) {
      if (src.startsWith(close, i)) return i;
      i++;
      continue;
    }
    if (src.startsWith(close, i)) return i;
  }
  return -1;
}

// `$…$` follows the usual rule that keeps prices text: the opening `$` is
// followed by a non-space, the closing one (the next unescaped `$`) is
// preceded by a non-space and not followed by a digit. "$40 i $50" and
// "kosztuje $40" stay text.
function dollarInline(state, silent) {
  const src = state.src;
  const start = state.pos;
  if (src.charCodeAt(start) !== 0x24) return false;
  const max = state.posMax;
  if (src.charCodeAt(start + 1) === 0x24) {
    const close = findClose(src, start + 2, '$$', max);
    if (close < 0) return false;
    const tex = src.slice(start + 2, close);
    if (!tex.trim()) return false;
    if (!silent) push(state, tex, true);
    state.pos = close + 2;
    return true;
  }
  const first = src.charCodeAt(start + 1);
  if (start + 1 >= max || isSpaceCode(first)) return false;
  const close = findClose(src, start + 1, '$', max);
  if (close < 0) return false;
  if (isSpaceCode(src.charCodeAt(close - 1)) || isDigitCode(src.charCodeAt(close + 1))) return false;
  if (!silent) push(state, src.slice(start + 1, close), false);
  state.pos = close + 1;
  return true;
}

// `\(…\)` and `\[…\]` inside a paragraph (before the escape rule, which
// would otherwise take the backslash).
function bracketInline(state, silent) {
  const src = state.src;
  const start = state.pos;
  if (src.charCodeAt(start) !== 0x5c) return false;
  const kind = src.charCodeAt(start + 1);
  if (kind !== 0x28 /* ( */ && kind !== 0x5b /* [ */) return false;
  const display = kind === 0x5b;
  const close = findClose(src, start + 2, display ? '\\]' : '\\)', state.posMax);
  if (close < 0) return false;
  const tex = src.slice(start + 2, close);
  if (!tex.trim()) return false;
  if (!silent) push(state, tex, display);
  state.pos = close + 2;
  return true;
}

function push(state, tex, display) {
  const token = state.push('math_inline', 'math', 0);
  token.content = tex;
  token.meta = { display };
}

const BLOCK_OPEN = [
  ['$$', '$$'],
  ['\\[', '\\]'],
];

// A line that would begin a block of its own (a list item, a heading, a
// quote, a fence, a rule, a table's delimiter row) is never inside a
// display block: the block is not math then. This keeps a formula from
// swallowing the structure around it when its closing line never comes.
const BLOCK_START =
  /^ {0,3}(?:[-+*](?:[ \t]|$)|\d{1,9}[.)](?:[ \t]|$)|#{1,6}(?:[ \t]|$)|>|`{3,}|~{3,}|([-*_])(?:[ \t]*\1){2,}[ \t]*$|\|?[ \t]*:?-+:?[ \t]*\|)/;
export function startsBlock(line) {
  return BLOCK_START.test(line);
}

// The closing delimiter of a display block that `line` opens, or null.
export function displayOpen(line) {
  const text = line.replace(/^ {0,3}/, '');
  return BLOCK_OPEN.find(([open]) => text.startsWith(open))?.[1] ?? null;
}

// Follows display formulas over the lines of a block, as the streamed
// renderer reads them: `open` is the formula begun on an earlier line
// ({ close, body }) or null. Returns the formula still open after `line`,
// and `ended` when `line` closed one (its closing line ends a block as a
// fence's does). A formula is math only with something inside and no
// closing delimiter before its end, as the block rule has it; one is not
// looked for in a fence, indented code or what may be a quote's lazy line.
export function followDisplayMath(open, line, { fenced, quote }) {
  if (open && (startsBlock(line.replace(/^[ \t]+/, '')) || quote)) open = null;
  if (open) {
    const text = line.trim();
    if (!text.endsWith(open.close)) {
      open.body += '\n' + text;
      return { open, ended: false };
    }
    const body = open.body + '\n' + text.slice(0, -open.close.length);
    return { open: null, ended: Boolean(body.trim()) && !body.includes(open.close) };
  }
  if (fenced || quote || /^(?: {4}|\t)/.test(line)) return { open: null, ended: false };
  const close = displayOpen(line);
  if (!close) return { open: null, ended: false };
  const rest = line.trim().slice(close.length);
  if (!rest.trimEnd().endsWith(close)) return { open: { close, body: rest }, ended: false };
  const body = rest.trimEnd().slice(0, -close.length);
  return { open: null, ended: Boolean(body.trim()) && !body.includes(close) };
}

// A display block: a line that begins with `$$` (or `\[`), up to the line
// that ends with `$$` (or `\]`), with no blank line between. Without its
// closing line it is not math (the lines stay a paragraph).
function mathBlock(state, startLine, endLine, silent) {
  if (state.sCount[startLine] - state.blkIndent >= 4) return false;
  const begin = state.bMarks[startLine] + state.tShift[startLine];
  const firstLine = state.src.slice(begin, state.eMarks[startLine]);
  const pair = BLOCK_OPEN.find(([open]) => firstLine.startsWith(open));
  if (!pair) return false;
  const [open, close] = pair;
  let body = firstLine.slice(open.length);
  let line = startLine;
  let found = false;
  let size = 0;
  for (;;) {
    const trimmed = body.trimEnd();
    if (trimmed.endsWith(close) && (line > startLine || trimmed.length >= close.length)) {
      body = trimmed.slice(0, trimmed.length - close.length);
      found = true;
      break;
    }
    line++;
    if (line >= endLine || state.isEmpty(line)) break;
    if (state.sCount[line] < state.blkIndent) break;
    const text = state.src.slice(state.bMarks[line] + state.tShift[line], state.eMarks[line]);
    if (startsBlock(text)) break;
    size += text.length;
    if (size > MAX_FORMULA) break;
    body += '\n' + text;
  }
  if (!found) return false;
  const tex = body.trim();
  // "$$a$$ b" and a later line ending in "$$" are two formulas in a
  // paragraph, not one block.
  if (!tex || tex.includes(close)) return false;
  if (silent) return true;
  const token = state.push('math_block', 'math', 0);
  token.block = true;
  token.content = tex;
  token.map = [startLine, line + 1];
  state.line = line + 1;
  return true;
}

// `katex` is the typesetter module (its renderToString). Results are kept
// by source, so a paragraph that is rendered again while an answer streams
// does not typeset its formulas again.
export function mathPlugin(md, katex) {
  const cache = new Map();
  const escape = md.utils.escapeHtml;
  function typeset(tex, display) {
    const key = (display ? 'D' : 'I') + tex;
    const hit = cache.get(key);
    if (hit !== undefined) return hit;
    let html;
    if (tex.length > MAX_FORMULA) {
      html = `<code class="cz-math-source">${escape(tex)}</code>`;
    } else {
      try {
        html = katex.renderToString(tex, {
          displayMode: display,
          throwOnError: false,
          trust: false,
          strict: 'ignore',
          maxSize: 20,
          maxExpand: 1000,
          output: 'htmlAndMathml',
        });
      } catch {
        // Not a syntax error (those come out as error text): too deep a
        // nesting, for one. The source is shown instead.
        html = `<code class="cz-math-source">${escape(tex)}</code>`;
      }
    }
    if (cache.size >= CACHE_LIMIT) cache.delete(cache.keys().next().value);
    cache.set(key, html);
    return html;
  }
  md.inline.ruler.before('escape', 'math_bracket', bracketInline);
  md.inline.ruler.before('escape', 'math_dollar', dollarInline);
  // A formula may end a paragraph or a list, not a table row or a quote's
  // lazy line: those would depend on a closing line yet to come.
  md.block.ruler.before('fence', 'math_block', mathBlock, { alt: ['paragraph', 'reference', 'list'] });
  md.renderer.rules.math_inline = (tokens, idx) => {
    const { content, meta } = tokens[idx];
    return meta.display ? `<span class="cz-math-display">${typeset(content, true)}</span>` : typeset(content, false);
  };
  md.renderer.rules.math_block = (tokens, idx) =>
    `<div class="cz-math-display">${typeset(tokens[idx].content, true)}</div>\n`;
}
