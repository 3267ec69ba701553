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

import { readBlockLine, renderPendingBlock } from './markdown-stream-blocks.js';
import { closeList, finishItem, readListLine, renderPendingItem } from './markdown-stream-list.js';
import { createStreamState, keepBlock, restartBlocksAt } from './markdown-stream-state.js';
import { closeTable, keepRows, readTableLine, renderPendingRows } from './markdown-stream-table.js';

// One complete line [at, next) of text `line`. Returns false when reading
// was moved (scanPos set).
function readLine(s, at, next, line) {
  if (s.mode === 'list') return readListLine(s, at, line);
  if (s.mode === 'table') return readTableLine(s, at, next, line);
  return readBlockLine(s, at, next, line);
}

// Reads complete lines until `deadline()` says the time is up. Returns
// true when everything given so far has been read.
function read(s, deadline) {
  const { src } = s;
  let n = 0;
  while (s.scanPos < src.length) {
    if ((++n & 15) === 0 && deadline()) return false;
    const m = src.lineBreak(s.scanPos);
    let end;
    let next;
    if (m) {
      // A "\r" at the end may be the first half of "\r\n".
      if (m.text === '\r' && m.index === src.length - 1 && !s.finished) break;
      end = m.index;
      next = m.index + m.text.length;
    } else {
      if (!s.finished) break;
      end = src.length;
      next = src.length;
    }
    const at = s.scanPos;
    s.scanPos = next;
    readLine(s, at, next, src.slice(at, end));
  }
  if (s.mode === 'table' && s.scanPos > s.table.rowsStart) {
    // The complete rows read so far are kept.
    const stop = keepRows(s, s.scanPos);
    if (stop >= 0) {
      closeTable(s);
      restartBlocksAt(s, stop);
      return read(s, deadline);
    }
  }
  return true;
}

// The piece still arriving, rendered as it stands.
function renderPending(s) {
  if (s.mode === 'list') return renderPendingItem(s);
  if (s.mode === 'table') return renderPendingRows(s);
  return renderPendingBlock(s);
}

// Where the text still to be read again begins: the piece being kept.
function readFrom(s) {
  if (s.mode === 'list') return s.list.itemStart;
  if (s.mode === 'table') return s.table.rowsStart;
  return s.mode === 'done' ? s.src.length : s.pieceStart;
}

// The answer is finished: keeps the piece still arriving.
function wrapUp(s) {
  const { src } = s;
  if (s.mode === 'list') {
    finishItemAtEnd(s);
  } else if (s.mode === 'table') {
    const stop = keepRows(s, src.length);
    closeTable(s);
    if (stop >= 0) {
      restartBlocksAt(s, stop);
      read(s, () => false);
      wrapUp(s);
      return;
    }
  } else {
    keepBlock(s, s.pieceStart, src.length);
    s.pieceStart = src.length;
  }
}

function finishItemAtEnd(s) {
  if (s.list.itemStart < s.src.length && finishItem(s, s.src.length, false) >= 0) {
    read(s, () => false);
    wrapUp(s);
    return;
  }
  closeList(s);
}

export function createMarkdownStream(md) {
  const s = createStreamState(md);
  const { src, book } = s;
  return {
    append(text) {
      if (s.finished) throw new Error('the answer is finished');
      src.append(text);
    },
    finish() {
      s.finished = true;
    },
    // Reads and keeps what it can before the deadline; then, when all is
    // read, renders the piece still arriving (or, once finished, keeps it).
    // Returns true when done with what it was given.
    update(deadline = () => false) {
      if (!read(s, deadline)) {
        s.pending = null;
        src.forget(readFrom(s));
        return false;
      }
      if (s.finished) {
        if (s.mode !== 'done') {
          wrapUp(s);
          s.mode = 'done';
        }
        s.pending = null;
      } else {
        s.pending = renderPending(s);
      }
      src.forget(readFrom(s));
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
      return s.pending;
    },
    get text() {
      return src.text;
    },
    // The whole rendering as one HTML text (what the view shows).
    toHtml() {
      return book.toHtml() + (s.pending ? s.pending.html : '');
    },
  };
}
