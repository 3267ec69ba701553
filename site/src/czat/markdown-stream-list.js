// The streamed renderer's top-level list: kept as one list element that
// grows item by item, an item finished when the next item of the same list
// begins (its rendering rule is in markdown-list-items.js).

import { BLANK, listMarker } from './markdown-lines.js';
import { renderItem } from './markdown-list-items.js';
import { keepBlock, moveTo, restartBlocksAt } from './markdown-stream-state.js';

export function startList(s, at, marker) {
  s.mode = 'list';
  s.list = { container: null, type: marker.type, itemStart: at };
}

export function closeList(s) {
  s.mode = 'blocks';
  s.list = null;
}

// The item from list.itemStart to `end` is finished. Returns -1 when the
// list goes on; otherwise the list is closed and the offset from which
// reading goes on in blocks (where the list turned out to end).
export function finishItem(s, end, followed) {
  const { list, parser, book, md } = s;
  const start = list.itemStart;
  const text = s.src.slice(start, end);
  const first = !list.container;
  const container = list.container || { kind: 'list', type: list.type, loose: false, items: [], open: '', close: '' };
  const wasLoose = container.loose;
  const r = renderItem(parser, text, container, followed, { decide: true, first });
  if (r.bad) return endListAt(s, start, end, r.end);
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
function endListAt(s, start, end, listEnd) {
  const stop = start + listEnd;
  if (listEnd < 0) {
    // Its first line is no list item after all ("- |" over "---" is a
    // table's head): read again from there, as blocks.
    closeList(s);
    restartBlocksAt(s, start);
    s.notListAt = start;
    return start;
  }
  if (stop > start && stop < end) {
    if (finishItem(s, stop, false) < 0) closeList(s);
  } else {
    closeList(s);
    keepBlock(s, start, end);
    restartBlocksAt(s, end);
    return end;
  }
  restartBlocksAt(s, stop);
  return stop;
}

// One complete line [at, …) of text `line` inside the list. Returns false
// when reading was moved.
export function readListLine(s, at, line) {
  const blank = BLANK.test(line);
  const m = blank ? null : listMarker(line);
  if (m && m.indent === 0 && m.type === s.list.type) {
    const again = finishItem(s, at, true);
    if (again >= 0) return moveTo(s, again);
    s.blankBefore = false;
    return true;
  }
  const zeroIndent = !blank && !/^[ \t]/.test(line);
  if (zeroIndent && (s.blankBefore || m)) {
    // The list ended: after a blank line, by a line that does not go on
    // with it; or by an item of another kind of list.
    const again = finishItem(s, at, false);
    if (again >= 0) return moveTo(s, again);
    closeList(s);
    restartBlocksAt(s, at);
    return false;
  }
  s.blankBefore = blank;
  return true;
}

// The list still arriving, rendered as it stands (null when nothing is).
export function renderPendingItem(s) {
  const { list, parser } = s;
  const text = s.src.slice(list.itemStart);
  if (!text) return null;
  if (list.container) {
    const r = renderItem(parser, text, list.container, false);
    if (!r.bad) return { kind: 'item', html: r.html, container: list.container };
  }
  const { tokens, env } = parser.parse(text);
  return { kind: 'block', html: parser.html(tokens, env) };
}
