// What the streamed renderer tells from one line of Markdown on its own:
// the kinds of line that begin, end or continue a block, and the counting
// of lines in a text. Only cheap, certain signs are read here; anything a
// line's neighbours decide is left to the parser.

export const NEWLINE = /\r\n?|\n/g;
export const BLANK = /^[ \t]*$/;
export const HR = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
export const ATX = /^ {0,3}#{1,6}(?:[ \t]|$)/;
export const TABLE_DELIMITER = /^ {0,3}\|?[ \t]*:?-+:?[ \t]*(?:\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*$/;
const LIST_MARKER = /^( {0,3})(?:([-+*])|(\d{1,9})([.)]))([ \t]|$)/;
const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})(.*)$/;
const FENCE_CLOSE = /^ {0,3}(`{3,}|~{3,})[ \t]*$/;
const ENDS_WITH_EOL = /(?:\r\n?|\n)$/;

// The list marker that opens `line`, or null (a rule such as "- - -" is
// no item).
export function listMarker(line) {
  const m = LIST_MARKER.exec(line);
  if (!m || HR.test(line)) return null;
  const rest = line.slice(m[0].length);
  return {
    indent: m[1].length,
    type: m[2] || m[4],
    ordered: !m[2],
    number: m[3] ? Number(m[3]) : 0,
    empty: BLANK.test(rest),
  };
}

// The marker of the fence that `line` opens, or null (a backtick fence's
// info may not hold a backtick).
export function fenceOpen(line) {
  const open = FENCE_OPEN.exec(line);
  return open && !(open[1][0] === '`' && open[2].includes('`')) ? open[1] : null;
}

// Whether `line` closes the fence opened with `marker`.
export function closesFence(line, marker) {
  const close = FENCE_CLOSE.exec(line);
  return Boolean(close && close[1][0] === marker[0] && close[1].length >= marker.length);
}

// A line of a paragraph that a following line may continue or interrupt.
export function paragraphLine(line) {
  return !BLANK.test(line) && !ATX.test(line) && !HR.test(line) && !fenceOpen(line);
}

export function endsWithEol(text) {
  return ENDS_WITH_EOL.test(text);
}

export function ensureEol(text) {
  return endsWithEol(text) ? text : text + '\n';
}

export function withoutTrailingBlanks(text) {
  const lines = text.split(NEWLINE);
  while (lines.length > 1 && BLANK.test(lines.at(-1))) lines.pop();
  return lines.join('\n');
}

// How many lines `text` has (a last line without its line break counts).
export function lineCount(text) {
  let n = 0;
  NEWLINE.lastIndex = 0;
  while (NEWLINE.exec(text)) n++;
  return n + (endsWithEol(text) || !text ? 0 : 1);
}

// The offset in `text` where its line number `line` (from 0) begins; the
// text's length when it has fewer lines.
export function offsetOfLine(text, line) {
  let at = 0;
  for (let i = 0; i < line; i++) {
    NEWLINE.lastIndex = at;
    const m = NEWLINE.exec(text);
    if (!m) return text.length;
    at = m.index + m[0].length;
  }
  return at;
}
