// An answer's Markdown rendered as it streams in, in pieces that are each
// rendered once and kept: the text is read line by line and cut where what
// comes before can no longer change, and only the piece still arriving is
// rendered again. The result is the same as rendering the whole text at
// once (the tests hold it to that for any text cut anywhere):
//
// - between top-level blocks the cut falls at a line that begins a new
//   block for certain (after a blank line or a heading, outside a fence,
//   not indented, not continuing a list);
// - a top-level list is kept as one list element that grows item by item
//   (markdown-list-items.js): an item is finished when the next item of
//   the same list begins; the list's looseness (paragraphs in its items or
//   not) is decided by all its items, so when a later item makes it loose
//   the earlier ones are rendered again, once;
// - a table is kept as one table element that grows row by row, each batch
//   of rows rendered under the table's header (markdown-table-rows.js);
// - a reference definition applies to the whole text, so a piece that may
//   use a label defined later is rendered again when the definition comes
//   (markdown-references.js).
//
// A piece whose parse shows that the guess about its shape was wrong (a
// list that ended inside an item, a line that ended a table) is cut where
// the parse says the block ended, and reading goes on from there.
//
// The model knows no DOM: it gives HTML per piece and a list of changes for
// the view to apply (markdown-view.js), so its rule is tested in node.

import {
  ATX,
  BLANK,
  HR,
  TABLE_DELIMITER,
  closesFence,
  fenceOpen,
  lineCount,
  listMarker,
  offsetOfLine,
  paragraphLine,
} from './markdown-lines.js';
import { renderItem } from './markdown-list-items.js';
import { followDisplayMath } from './markdown-math.js';
import { createPieceBook } from './markdown-pieces.js';
import { createPieceParser } from './markdown-references.js';
import { createSource } from './markdown-source.js';
import { MAX_MISSING_CELLS, cellCount, tableHead, tableRows } from './markdown-table-rows.js';

const ROW_BATCH = 8192;

export function createMarkdownStream(md) {
  const parser = createPieceParser(md);
  const { parse, html } = parser;
  const book = createPieceBook(parser);

  const src = createSource();
  let scanPos = 0; // start of the first line not yet read
  let finished = false;
  let pieceStart = 0; // start of the text not yet kept (blocks mode)
  let mode = 'blocks';
  let fence = null;
  let blankBefore = false;
  let blockEnded = false;
  let inQuote = false;
  let notListAt = -1; // a line found to open no list, read again
  let math = null; // a display formula begun: { close, body }
  let prevLine = null; // { start, text } of the line before, in blocks mode
  let list = null; // { container, type, itemStart }
  let table = null; // { container, rowsStart, columns, missing, batchMissing }
  let pending = null;

  function keepBlock(start, end) {
    if (end > start) book.keepBlock(src.slice(start, end));
  }

  // ----- lists -----

  function startList(at, marker) {
    mode = 'list';
    list = { container: null, type: marker.type, itemStart: at };
  }

  // The item from list.itemStart to `end` is finished. Returns -1 when the
  // list goes on; otherwise the list is closed and the offset from which
  // reading goes on in blocks (where the list turned out to end).
  function finishItem(end, followed) {
    const start = list.itemStart;
    const text = src.slice(start, end);
    const first = !list.container;
    const container = list.container || { kind: 'list', type: list.type, loose: false, items: [], open: '', close: '' };
    const wasLoose = container.loose;
    const r = renderItem(parser, text, container, followed, { decide: true, first });
    if (r.bad) return endListAt(start, end, r.end);
    if (first) {
      list.container = container;
      const openToken = r.open;
      container.open = md.renderer.renderToken([openToken], 0, md.options);
      container.close = openToken.type === 'ordered_list_open' ? '</ol>\n' : '</ul>\n';
      book.open(container);
    }
    const piece = { kind: 'item', text, html: r.html, container, followed };
    if (!wasLoose && container.loose) {
      for (const item of container.items) book.rerender(item);
    }
    container.items.push(piece);
    book.keep(piece, r.defined, r.env);
    list.itemStart = end;
    return -1;
  }

  // The text [start, end) of what was taken for an item turned out not to
  // be just items of the list: the list ended at `start + listEnd` (-1: at
  // `start`, where the line opens no list after all). Keeps what belongs to
  // the list, closes it and returns where reading goes on in blocks.
  function endListAt(start, end, listEnd) {
    const stop = start + listEnd;
    if (listEnd < 0) {
      // Its first line is no list item after all ("- |" over "---" is a
      // table's head): read again from there, as blocks.
      closeList();
      restartBlocksAt(start);
      notListAt = start;
      return start;
    }
    if (stop > start && stop < end) {
      if (finishItem(stop, false) < 0) closeList();
    } else {
      closeList();
      keepBlock(start, end);
      restartBlocksAt(end);
      return end;
    }
    restartBlocksAt(stop);
    return stop;
  }

  function closeList() {
    mode = 'blocks';
    list = null;
  }

  // ----- tables -----

  function startTable(headStart, at) {
    const text = src.slice(headStart, at);
    const head = tableHead(parser, text);
    if (!head.ok) return false;
    keepBlock(pieceStart, headStart);
    const container = { kind: 'table', head: null, rows: [] };
    container.head = { kind: 'head', text, html: head.html, container };
    book.open(container);
    book.keep(container.head, head.defined, head.env);
    mode = 'table';
    table = { container, rowsStart: at, columns: head.columns, missing: 0, batchMissing: 0 };
    return true;
  }

  // Keeps the complete rows up to `end`. Returns the offset where the table
  // ended when a line among them ended it, or -1.
  function keepRows(end) {
    const start = table.rowsStart;
    if (end <= start) return -1;
    const text = src.slice(start, end);
    const wanted = lineCount(text);
    const head = table.container.head.text;
    const r = tableRows(parser, head, text);
    let stop = -1;
    let kept = text;
    if (r.lines < wanted) {
      stop = start + offsetOfLine(text, r.lines);
      kept = src.slice(start, stop);
    }
    if (kept) {
      const rows = stop < 0 ? r : tableRows(parser, head, kept);
      const piece = { kind: 'rows', text: kept, html: rows.html, container: table.container };
      table.container.rows.push(piece);
      book.keep(piece, rows.defined, rows.env);
    }
    table.rowsStart = stop < 0 ? end : stop;
    table.batchMissing = 0;
    return stop;
  }

  function closeTable() {
    mode = 'blocks';
    table = null;
  }

  // ----- reading -----

  function restartBlocksAt(at) {
    mode = 'blocks';
    pieceStart = at;
    scanPos = at;
    fence = null;
    blankBefore = false;
    blockEnded = false;
    inQuote = false;
    math = null;
    prevLine = null;
  }

  function moveTo(at) {
    scanPos = at;
    return false;
  }

  // One line [at, next) of text `line`, complete. Returns false when reading
  // was moved (scanPos set).
  function readLine(at, next, line) {
    if (mode === 'list') return readListLine(at, line);
    if (mode === 'table') return readTableLine(at, next, line);
    return readBlockLine(at, next, line);
  }

  function readListLine(at, line) {
    const blank = BLANK.test(line);
    const m = blank ? null : listMarker(line);
    if (m && m.indent === 0 && m.type === list.type) {
      const again = finishItem(at, true);
      if (again >= 0) return moveTo(again);
      blankBefore = false;
      return true;
    }
    const zeroIndent = !blank && !/^[ \t]/.test(line);
    if (zeroIndent && (blankBefore || m)) {
      // The list ended: after a blank line, by a line that does not go on
      // with it; or by an item of another kind of list.
      const again = finishItem(at, false);
      if (again >= 0) return moveTo(again);
      closeList();
      restartBlocksAt(at);
      return false;
    }
    blankBefore = blank;
    return true;
  }

  function readTableLine(at, next, line) {
    const blank = BLANK.test(line);
    if (!blank) {
      // The cells the rows lack count over the whole table: the row that
      // brings them over the parser's limit ends it, and a batch is kept
      // before its own count (all its parse sees) could reach the limit.
      const lacking = table.columns - cellCount(line);
      if (table.missing + lacking > MAX_MISSING_CELLS) return endTableAt(keepRows(at), at);
      if (table.batchMissing + lacking > MAX_MISSING_CELLS) {
        const stop = keepRows(at);
        if (stop >= 0) return endTableAt(stop, at);
      }
      table.missing += lacking;
      table.batchMissing += lacking;
    }
    // Rows are kept in batches, so that a long table read at once is not
    // parsed as one text.
    if (!blank && next - table.rowsStart < ROW_BATCH) return true;
    const stop = keepRows(blank ? at : next);
    if (stop < 0 && !blank) return true;
    return endTableAt(stop, at);
  }

  // The table ended at `stop` (where a line among the rows kept last ended
  // it) or, when that is -1, at `at`; reading goes on there in blocks.
  function endTableAt(stop, at) {
    closeTable();
    restartBlocksAt(stop >= 0 ? stop : at);
    return false;
  }

  function readBlockLine(at, next, line) {
    if (fence) {
      if (closesFence(line, fence)) {
        fence = null;
        blockEnded = true;
      }
      blankBefore = false;
      prevLine = null;
      return true;
    }
    if (BLANK.test(line)) {
      blankBefore = true;
      blockEnded = false;
      inQuote = false;
      math = null;
      prevLine = null;
      return true;
    }
    const atStart = at === pieceStart;
    const m = listMarker(line);
    // After a blank line or at a cut an item surely begins a list; after
    // other lines (a paragraph it may or may not interrupt, a quote it
    // ends or continues) the parse of the block so far decides.
    if (m && at !== notListAt && (blankBefore || atStart || beginsAt(at, next, /_list_open$/))) {
      keepBlock(pieceStart, at);
      pieceStart = at;
      startList(at, m);
      blankBefore = false;
      return true;
    }
    // A heading's line over a delimiter row is a table's header ("# |"
    // over "---"): no cut between them.
    const underHeader = prevLine && TABLE_DELIMITER.test(line) && prevLine.text.includes('|');
    if ((blankBefore || (blockEnded && !underHeader)) && !/^[ \t]/.test(line)) {
      keepBlock(pieceStart, at);
      pieceStart = at;
    }
    if (underHeader && beginsAt(prevLine.start, next, /^table_open$/)) {
      if (startTable(prevLine.start, next)) {
        pieceStart = next;
        return true;
      }
    }
    fence = fenceOpen(line);
    // A heading or a rule ends its block (and so does an underline, but
    // telling one needs the paragraph above: those are left uncut), and
    // so does a display formula's closing line.
    blockEnded = !fence && (ATX.test(line) || HR.test(line));
    inQuote = /^ {0,3}>/.test(line) || (inQuote && paragraphLine(line));
    const formula = followDisplayMath(math, line, { fenced: Boolean(fence), quote: inQuote });
    math = formula.open;
    if (formula.ended) blockEnded = true;
    prevLine = fence ? null : { start: at, text: line };
    blankBefore = false;
    return true;
  }

  // Whether, in the parse of the text kept back so far up to `next`, a
  // top-level block whose opening token matches `type` begins at the line
  // that starts at `at`.
  function beginsAt(at, next, type) {
    const text = src.slice(pieceStart, next);
    const line = lineCount(src.slice(pieceStart, at));
    const { tokens } = parse(text);
    return tokens.some((t) => t.level === 0 && t.map && t.map[0] === line && type.test(t.type));
  }

  // Reads complete lines until `deadline()` says the time is up. Returns
  // true when everything given so far has been read.
  function read(deadline) {
    let n = 0;
    while (scanPos < src.length) {
      if ((++n & 15) === 0 && deadline()) return false;
      const m = src.lineBreak(scanPos);
      let end;
      let next;
      if (m) {
        // A "\r" at the end may be the first half of "\r\n".
        if (m.text === '\r' && m.index === src.length - 1 && !finished) break;
        end = m.index;
        next = m.index + m.text.length;
      } else {
        if (!finished) break;
        end = src.length;
        next = src.length;
      }
      const at = scanPos;
      scanPos = next;
      readLine(at, next, src.slice(at, end));
    }
    if (mode === 'table' && scanPos > table.rowsStart) {
      // The complete rows read so far are kept.
      const stop = keepRows(scanPos);
      if (stop >= 0) {
        closeTable();
        restartBlocksAt(stop);
        return read(deadline);
      }
    }
    return true;
  }

  // The piece still arriving, rendered as it stands.
  function renderPending() {
    if (mode === 'list') {
      const text = src.slice(list.itemStart);
      if (!text) return null;
      if (list.container) {
        const r = renderItem(parser, text, list.container, false);
        if (!r.bad) return { kind: 'item', html: r.html, container: list.container };
      }
      const { tokens, env } = parse(text);
      return { kind: 'block', html: html(tokens, env) };
    }
    if (mode === 'table') {
      const text = src.slice(table.rowsStart);
      if (!text) return null;
      const r = tableRows(parser, table.container.head.text, text);
      if (r.lines >= 1) return { kind: 'rows', html: r.html, container: table.container };
      const { tokens, env } = parse(text);
      return { kind: 'block', html: html(tokens, env) };
    }
    const text = src.slice(pieceStart);
    if (!text) return null;
    const { tokens, env } = parse(text);
    if (fence) env.openFence = tokens.findLast((t) => t.type === 'fence' && t.level === 0);
    // `openFence`: the piece ends in that fence, so that more text only
    // adds to its code.
    return {
      kind: 'block',
      html: html(tokens, env),
      openFence: Boolean(env.openFence) && env.openFence === tokens.at(-1),
    };
  }

  // Where the text still to be read again begins: the piece being kept.
  function readFrom() {
    if (mode === 'list') return list.itemStart;
    if (mode === 'table') return table.rowsStart;
    return mode === 'done' ? src.length : pieceStart;
  }

  function wrapUp() {
    if (mode === 'list') {
      finishItemAtEnd();
    } else if (mode === 'table') {
      const stop = keepRows(src.length);
      closeTable();
      if (stop >= 0) {
        restartBlocksAt(stop);
        read(() => false);
        wrapUp();
        return;
      }
    } else {
      keepBlock(pieceStart, src.length);
      pieceStart = src.length;
    }
  }

  function finishItemAtEnd() {
    if (list.itemStart < src.length && finishItem(src.length, false) >= 0) {
      read(() => false);
      wrapUp();
      return;
    }
    closeList();
  }

  return {
    append(text) {
      if (finished) throw new Error('the answer is finished');
      src.append(text);
    },
    finish() {
      finished = true;
    },
    // Reads and keeps what it can before the deadline; then, when all is
    // read, renders the piece still arriving (or, once finished, keeps it).
    // Returns true when done with what it was given.
    update(deadline = () => false) {
      if (!read(deadline)) {
        pending = null;
        src.forget(readFrom());
        return false;
      }
      if (finished) {
        if (mode !== 'done') {
          wrapUp();
          mode = 'done';
        }
        pending = null;
      } else {
        pending = renderPending();
      }
      src.forget(readFrom());
      return true;
    },
    // How many changes wait for the view.
    get changeCount() {
      return book.changeCount;
    },
    takeChanges() {
      return book.takeChanges();
    },
    get pending() {
      return pending;
    },
    get text() {
      return src.text;
    },
    // The whole rendering as one HTML text (what the view shows).
    toHtml() {
      return book.toHtml() + (pending ? pending.html : '');
    },
  };
}
