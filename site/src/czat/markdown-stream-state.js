// The streamed renderer's reading state: one plain record that the list,
// table and block readers share, with the two moves they all make (keeping
// a block, going back to reading blocks at an offset).

import { createPieceBook } from './markdown-pieces.js';
import { createPieceParser } from './markdown-references.js';
import { createSource } from './markdown-source.js';

export function createStreamState(md) {
  const parser = createPieceParser(md);
  return {
    md,
    parser,
    book: createPieceBook(parser),
    src: createSource(),
    scanPos: 0, // start of the first line not yet read
    finished: false,
    pieceStart: 0, // start of the text not yet kept (blocks mode)
    mode: 'blocks',
    fence: null,
    blankBefore: false,
    blockEnded: false,
    inQuote: false,
    notListAt: -1, // a line found to open no list, read again
    math: null, // a display formula begun: { close, body }
    prevLine: null, // { start, text } of the line before, in blocks mode
    list: null, // { container, type, itemStart }
    table: null, // { container, rowsStart, columns, missing, batchMissing }
    pending: null,
  };
}

export function keepBlock(s, start, end) {
  if (end > start) s.book.keepBlock(s.src.slice(start, end));
}

export function restartBlocksAt(s, at) {
  s.mode = 'blocks';
  s.pieceStart = at;
  s.scanPos = at;
  s.fence = null;
  s.blankBefore = false;
  s.blockEnded = false;
  s.inQuote = false;
  s.math = null;
  s.prevLine = null;
}

// Reading was moved to `at`: the line reader returns false.
export function moveTo(s, at) {
  s.scanPos = at;
  return false;
}
