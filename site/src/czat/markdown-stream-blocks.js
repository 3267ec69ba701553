// The streamed renderer's reading between top-level blocks: where a line
// surely begins a new block the text before it is kept, and a line that
// opens a list or a table hands reading over to its reader.

import {
  ATX,
  BLANK,
  HR,
  TABLE_DELIMITER,
  closesFence,
  fenceOpen,
  lineCount,
  listMarker,
  paragraphLine,
} from './markdown-lines.js';
import { followDisplayMath } from './markdown-math.js';
import { startList } from './markdown-stream-list.js';
import { keepBlock } from './markdown-stream-state.js';
import { startTable } from './markdown-stream-table.js';

// One complete line [at, next) of text `line` between blocks.
export function readBlockLine(s, at, next, line) {
  if (s.fence) {
    if (closesFence(line, s.fence)) {
      s.fence = null;
      s.blockEnded = true;
    }
    s.blankBefore = false;
    s.prevLine = null;
    return true;
  }
  if (BLANK.test(line)) {
    s.blankBefore = true;
    s.blockEnded = false;
    s.inQuote = false;
    s.math = null;
    s.prevLine = null;
    return true;
  }
  const atStart = at === s.pieceStart;
  const m = listMarker(line);
  // After a blank line or at a cut an item surely begins a list; after
  // other lines (a paragraph it may or may not interrupt, a quote it
  // ends or continues) the parse of the block so far decides.
  if (m && at !== s.notListAt && (s.blankBefore || atStart || beginsAt(s, at, next, /_list_open$/))) {
    keepBlock(s, s.pieceStart, at);
    s.pieceStart = at;
    startList(s, at, m);
    s.blankBefore = false;
    return true;
  }
  // A heading's line over a delimiter row is a table's header ("# |"
  // over "---"): no cut between them.
  const { prevLine } = s;
  const underHeader = prevLine && TABLE_DELIMITER.test(line) && prevLine.text.includes('|');
  if ((s.blankBefore || (s.blockEnded && !underHeader)) && !/^[ \t]/.test(line)) {
    keepBlock(s, s.pieceStart, at);
    s.pieceStart = at;
  }
  if (underHeader && beginsAt(s, prevLine.start, next, /^table_open$/)) {
    if (startTable(s, prevLine.start, next)) {
      s.pieceStart = next;
      return true;
    }
  }
  s.fence = fenceOpen(line);
  // A heading or a rule ends its block (and so does an underline, but
  // telling one needs the paragraph above: those are left uncut), and
  // so does a display formula's closing line.
  s.blockEnded = !s.fence && (ATX.test(line) || HR.test(line));
  s.inQuote = /^ {0,3}>/.test(line) || (s.inQuote && paragraphLine(line));
  const formula = followDisplayMath(s.math, line, { fenced: Boolean(s.fence), quote: s.inQuote });
  s.math = formula.open;
  if (formula.ended) s.blockEnded = true;
  s.prevLine = s.fence ? null : { start: at, text: line };
  s.blankBefore = false;
  return true;
}

// Whether, in the parse of the text kept back so far up to `next`, a
// top-level block whose opening token matches `type` begins at the line
// that starts at `at`.
function beginsAt(s, at, next, type) {
  const text = s.src.slice(s.pieceStart, next);
  const line = lineCount(s.src.slice(s.pieceStart, at));
  const { tokens } = s.parser.parse(text);
  return tokens.some((t) => t.level === 0 && t.map && t.map[0] === line && type.test(t.type));
}

// The block still arriving, rendered as it stands (null when nothing is).
export function renderPendingBlock(s) {
  const text = s.src.slice(s.pieceStart);
  if (!text) return null;
  const { tokens, env } = s.parser.parse(text);
  if (s.fence) env.openFence = tokens.findLast((t) => t.type === 'fence' && t.level === 0);
  // `openFence`: the piece ends in that fence, so that more text only
  // adds to its code.
  return {
    kind: 'block',
    html: s.parser.html(tokens, env),
    openFence: Boolean(env.openFence) && env.openFence === tokens.at(-1),
  };
}
