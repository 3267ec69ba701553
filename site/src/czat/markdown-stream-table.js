// The streamed renderer's table: kept as one table element that grows row
// by row, each batch of rows rendered under the table's header (the
// rendering rule is in markdown-table-rows.js).

import { BLANK, lineCount, offsetOfLine } from './markdown-lines.js';
import { keepBlock, restartBlocksAt } from './markdown-stream-state.js';
import { MAX_MISSING_CELLS, cellCount, tableHead, tableRows } from './markdown-table-rows.js';

const ROW_BATCH = 8192;

export function startTable(s, headStart, at) {
  const text = s.src.slice(headStart, at);
  const head = tableHead(s.parser, text);
  if (!head.ok) return false;
  keepBlock(s, s.pieceStart, headStart);
  const container = { kind: 'table', head: null, rows: [] };
  container.head = { kind: 'head', text, html: head.html, container };
  s.book.open(container);
  s.book.keep(container.head, head.defined, head.env);
  s.mode = 'table';
  s.table = { container, rowsStart: at, columns: head.columns, missing: 0, batchMissing: 0 };
  return true;
}

export function closeTable(s) {
  s.mode = 'blocks';
  s.table = null;
}

// Keeps the complete rows up to `end`. Returns the offset where the table
// ended when a line among them ended it, or -1.
export function keepRows(s, end) {
  const { table, parser } = s;
  const start = table.rowsStart;
  if (end <= start) return -1;
  const text = s.src.slice(start, end);
  const wanted = lineCount(text);
  const head = table.container.head.text;
  const r = tableRows(parser, head, text);
  let stop = -1;
  let kept = text;
  if (r.lines < wanted) {
    stop = start + offsetOfLine(text, r.lines);
    kept = s.src.slice(start, stop);
  }
  if (kept) {
    const rows = stop < 0 ? r : tableRows(parser, head, kept);
    const piece = { kind: 'rows', text: kept, html: rows.html, container: table.container };
    table.container.rows.push(piece);
    s.book.keep(piece, rows.defined, rows.env);
  }
  table.rowsStart = stop < 0 ? end : stop;
  table.batchMissing = 0;
  return stop;
}

// One complete line [at, next) of text `line` among the rows. Returns false
// when reading was moved.
export function readTableLine(s, at, next, line) {
  const { table } = s;
  const blank = BLANK.test(line);
  if (!blank) {
    // The cells the rows lack count over the whole table: the row that
    // brings them over the parser's limit ends it, and a batch is kept
    // before its own count (all its parse sees) could reach the limit.
    const lacking = table.columns - cellCount(line);
    if (table.missing + lacking > MAX_MISSING_CELLS) return endTableAt(s, keepRows(s, at), at);
    if (table.batchMissing + lacking > MAX_MISSING_CELLS) {
      const stop = keepRows(s, at);
      if (stop >= 0) return endTableAt(s, stop, at);
    }
    table.missing += lacking;
    table.batchMissing += lacking;
  }
  // Rows are kept in batches, so that a long table read at once is not
  // parsed as one text.
  if (!blank && next - table.rowsStart < ROW_BATCH) return true;
  const stop = keepRows(s, blank ? at : next);
  if (stop < 0 && !blank) return true;
  return endTableAt(s, stop, at);
}

// The table ended at `stop` (where a line among the rows kept last ended
// it) or, when that is -1, at `at`; reading goes on there in blocks.
function endTableAt(s, stop, at) {
  closeTable(s);
  restartBlocksAt(s, stop >= 0 ? stop : at);
  return false;
}

// The rows still arriving, rendered as they stand (null when none are).
export function renderPendingRows(s) {
  const { table, parser } = s;
  const text = s.src.slice(table.rowsStart);
  if (!text) return null;
  const r = tableRows(parser, table.container.head.text, text);
  if (r.lines >= 1) return { kind: 'rows', html: r.html, container: table.container };
  const { tokens, env } = parser.parse(text);
  return { kind: 'block', html: parser.html(tokens, env) };
}
