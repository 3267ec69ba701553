// An answer's Markdown rendered as it streams in, in pieces that are each
// rendered once and kept: the text is read line by line and cut where what
// comes before can no longer change, and only the piece still arriving is
// rendered again. The result is the same as rendering the whole text at
// once (the tests hold it to that for any text cut anywhere):
//
// - between top-level blocks the cut falls at a line that begins a new
//   block for certain (after a blank line or a heading, outside a fence,
//   not indented, not continuing a list);
// - a top-level list is kept as one list element that grows item by item:
//   an item is finished when the next item of the same list begins; the
//   list's looseness (paragraphs in its items or not) is decided by all its
//   items, so when a later item makes it loose the earlier ones are
//   rendered again, once;
// - a table is kept as one table element that grows row by row, each batch
//   of rows rendered under the table's header;
// - a reference definition applies to the whole text, so a piece that may
//   use a label defined later is rendered again when the definition comes.
//
// A piece whose parse shows that the guess about its shape was wrong (a
// list that ended inside an item, a line that ended a table) is cut where
// the parse says the block ended, and reading goes on from there.
//
// The model knows no DOM: it gives HTML per piece and a list of changes for
// the view to apply (markdown-view.js), so its rule is tested in node.

import { displayOpen, startsBlock } from './markdown-math.js';

const NEWLINE = /\r\n?|\n/g;
const ROW_BATCH = 8192;
const BLANK = /^[ \t]*$/;
const LIST_MARKER = /^( {0,3})(?:([-+*])|(\d{1,9})([.)]))([ \t]|$)/;
const HR = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const ATX = /^ {0,3}#{1,6}(?:[ \t]|$)/;
const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})(.*)$/;
const FENCE_CLOSE = /^ {0,3}(`{3,}|~{3,})[ \t]*$/;
const TABLE_DELIMITER = /^ {0,3}\|?[ \t]*:?-+:?[ \t]*(?:\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*$/;
// Innermost bracketed texts: every reference label is one of them.
const LABEL = /\[((?:[^[\]\\]|\\[\s\S]){1,999})\]/g;

function listMarker(line) {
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
function fenceOpen(line) {
  const open = FENCE_OPEN.exec(line);
  return open && !(open[1][0] === '`' && open[2].includes('`')) ? open[1] : null;
}

// A line of a paragraph that a following line may continue or interrupt.
function paragraphLine(line) {
  return !BLANK.test(line) && !ATX.test(line) && !HR.test(line) && !fenceOpen(line);
}

export function createMarkdownStream(md) {
  const normalize = md.utils.normalizeReference;
  const references = Object.create(null);
  const labelUsers = new Map(); // normalized label → pieces whose text has it
  const entries = []; // top level: block pieces and list/table containers
  let changes = [];

  let src = '';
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
  let table = null; // { container, head, rowsStart }
  let pending = null;

  // Parses `text` with the references known so far; the definitions it
  // adds are returned apart, so that text still arriving never leaves one
  // behind.
  function parse(text) {
    const env = { references: Object.create(references) };
    return { tokens: md.parse(text, env), env, defined: Object.keys(env.references) };
  }
  const html = (tokens, env) => md.renderer.render(tokens, md.options, env);

  function noteLabels(piece) {
    LABEL.lastIndex = 0;
    for (let m; (m = LABEL.exec(piece.text));) {
      const key = normalize(m[1]);
      if (!key) continue;
      let users = labelUsers.get(key);
      if (!users) labelUsers.set(key, (users = new Set()));
      users.add(piece);
    }
  }

  // Keeps the definitions of a finished piece and renders again the pieces
  // that may use them.
  function define(labels) {
    const fresh = [];
    for (const [label, ref] of labels) {
      if (label in references) continue;
      references[label] = ref;
      fresh.push(label);
    }
    for (const label of fresh) {
      for (const piece of labelUsers.get(label) || []) rerender(piece);
    }
  }

  function keep(piece, defined, env) {
    noteLabels(piece);
    if (piece.kind !== 'head') changes.push({ op: 'add', piece });
    define(defined.map((k) => [k, env.references[k]]));
  }

  function rerender(piece) {
    piece.html = renderPiece(piece);
    changes.push({ op: 'update', piece });
  }

  function renderPiece(piece) {
    if (piece.kind === 'block') {
      const { tokens, env } = parse(piece.text);
      return html(tokens, env);
    }
    if (piece.kind === 'item')
      return renderItem(piece.text, piece.container, piece.followed, { first: piece === piece.container.items[0] })
        .html;
    if (piece.kind === 'head') return tableHead(piece.text).html;
    return tableRows(piece.container.head.text, piece.text).html;
  }

  // ----- blocks -----

  function keepBlock(start, end) {
    if (end <= start) return;
    const text = src.slice(start, end);
    const { tokens, env, defined } = parse(text);
    const piece = { kind: 'block', text, html: html(tokens, env) };
    entries.push(piece);
    keep(piece, defined, env);
  }

  // ----- lists -----

  // The tokens of the first top-level list of `tokens`, and whether it is
  // all there is.
  function firstList(tokens) {
    const open = tokens[0];
    if (!open || (open.type !== 'bullet_list_open' && open.type !== 'ordered_list_open')) return null;
    let close = 1;
    while (
      close < tokens.length &&
      !(tokens[close].level === 0 && tokens[close].type === open.type.replace('_open', '_close'))
    )
      close++;
    const items = [];
    for (let i = 1; i < close; i++) {
      if (tokens[i].level !== 1) continue;
      if (tokens[i].type === 'list_item_open') items.push({ open: i });
      else if (tokens[i].type === 'list_item_close') items.at(-1).close = i;
    }
    return { open, close, items, alone: close === tokens.length - 1 };
  }

  function ensureEol(text) {
    return /(?:\r\n?|\n)$/.test(text) ? text : text + '\n';
  }

  function withoutTrailingBlanks(text) {
    const lines = text.split(NEWLINE);
    while (lines.length > 1 && BLANK.test(lines.at(-1))) lines.pop();
    return lines.join('\n');
  }

  // Renders the list item(s) in `text` as part of `container`'s list.
  // `followed`: another item of the list comes after it (then blank lines
  // at its end make the list loose). An item after the first is parsed
  // behind a stand-in item, so that it is read as the list's next item (on
  // its own, "- |" above "---" would be a table). Returns `bad` when the
  // text is not just items of one list, with `end`: the offset in `text`
  // where the list ended (-1 when it is no list at all).
  function renderItem(text, container, followed, { decide = false, first = false } = {}) {
    const lead = first ? '' : standIn(container.type) + '\n';
    const skip = first ? 0 : 1;
    const probe = parse(
      lead + (followed ? ensureEol(text) : withoutTrailingBlanks(text) + '\n') + standIn(container.type) + '\n',
    );
    const shape = firstList(probe.tokens);
    const itemLines = countItemsIn(text, container.type);
    if (!shape || !shape.alone || shape.items.length < skip + Math.max(1, itemLines) + 1) {
      return { bad: true, end: endOfFirstList(lead, text) };
    }
    const sentinel = shape.items.at(-1);
    const loose = !probe.tokens[sentinel.open + 1]?.hidden;
    if (decide && loose && !container.loose) container.loose = true;
    let source = probe;
    let items = shape.items.slice(skip, -1);
    let open = shape.open;
    if (!followed) {
      // The end of the last item is the end of its list (or of the text):
      // its blank lines, or a missing line break, may belong to a fence in
      // it, so it is rendered from its own parse.
      source = parse(lead + text);
      const own = firstList(source.tokens);
      if (!own || own.items.length <= skip) return { bad: true, end: endOfFirstList(lead, text) };
      items = own.items.slice(skip);
      open = own.open;
    }
    const tokens = source.tokens;
    const out = [];
    for (const item of items) {
      for (let i = item.open; i <= item.close; i++) {
        const t = tokens[i];
        if ((t.type === 'paragraph_open' || t.type === 'paragraph_close') && t.level === 2) t.hidden = !container.loose;
      }
      out.push(html(tokens.slice(item.open, item.close + 1), source.env));
    }
    return { html: out.join(''), open, loose, defined: source.defined, env: source.env };
  }

  // A one-line item of a list of `type`.
  function standIn(type) {
    return /[.)]/.test(type) ? `1${type} x` : `${type} x`;
  }

  // How many lines of `text` open a top-level item of the list (a lower
  // bound for the items its parse must have).
  function countItemsIn(text, type) {
    let n = 0;
    for (const line of text.split(NEWLINE)) {
      const m = listMarker(line);
      if (m && m.indent === 0 && m.type === type) n++;
    }
    return n;
  }

  // The offset in `text` (parsed behind `lead`) where its first top-level
  // list ends; -1 when it does not begin with one.
  function endOfFirstList(lead, text) {
    const { tokens } = parse(lead + text);
    const shape = firstList(tokens);
    if (!shape) return -1;
    return offsetOfLine(text, shape.open.map[1] - (lead ? 1 : 0));
  }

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
    const r = renderItem(text, container, followed, { decide: true, first });
    if (r.bad) {
      const stop = start + r.end;
      if (r.end < 0) {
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
    if (first) {
      list.container = container;
      const openToken = r.open;
      container.open = md.renderer.renderToken([openToken], 0, md.options);
      container.close = openToken.type === 'ordered_list_open' ? '</ol>\n' : '</ul>\n';
      entries.push(container);
      changes.push({ op: 'container', container });
    }
    const piece = { kind: 'item', text, html: r.html, container, followed };
    if (!wasLoose && container.loose) {
      for (const item of container.items) rerender(item);
    }
    container.items.push(piece);
    keep(piece, r.defined, r.env);
    list.itemStart = end;
    return -1;
  }

  function closeList() {
    mode = 'blocks';
    list = null;
  }

  // ----- tables -----

  function tableHead(text) {
    const { tokens, env, defined } = parse(text);
    const end = tokens.findIndex((t) => t.type === 'thead_close');
    return { html: html(tokens.slice(0, end + 1), env), defined, env, ok: tokens[0]?.type === 'table_open' && end > 0 };
  }

  // Rows under the header `head`: their HTML and how many lines the table
  // took.
  function tableRows(head, rows) {
    const { tokens, env, defined } = parse(ensureEol(head) + rows);
    const open = tokens.findIndex((t) => t.type === 'tbody_open');
    const close = tokens.findIndex((t) => t.type === 'tbody_close');
    const tableEnd = tokens[0]?.type === 'table_open' ? tokens[0].map[1] : 0;
    return {
      html: open < 0 ? '' : html(tokens.slice(open + 1, close), env),
      lines: Math.max(0, tableEnd - 2),
      defined,
      env,
    };
  }

  function startTable(headStart, at) {
    const text = src.slice(headStart, at);
    const head = tableHead(text);
    if (!head.ok) return false;
    keepBlock(pieceStart, headStart);
    const container = { kind: 'table', head: null, rows: [] };
    container.head = { kind: 'head', text, html: head.html, container };
    entries.push(container);
    changes.push({ op: 'container', container });
    keep(container.head, head.defined, head.env);
    mode = 'table';
    table = { container, rowsStart: at };
    return true;
  }

  // Keeps the complete rows up to `end`. Returns the offset where the table
  // ended when a line among them ended it, or -1.
  function keepRows(end) {
    const start = table.rowsStart;
    if (end <= start) return -1;
    const text = src.slice(start, end);
    const wanted = lineCount(text);
    const r = tableRows(table.container.head.text, text);
    let stop = -1;
    let kept = text;
    if (r.lines < wanted) {
      stop = start + offsetOfLine(text, r.lines);
      kept = src.slice(start, stop);
    }
    if (kept) {
      const rows = stop < 0 ? r : tableRows(table.container.head.text, kept);
      const piece = { kind: 'rows', text: kept, html: rows.html, container: table.container };
      table.container.rows.push(piece);
      keep(piece, rows.defined, rows.env);
    }
    table.rowsStart = stop < 0 ? end : stop;
    return stop;
  }

  function lineCount(text) {
    let n = 0;
    NEWLINE.lastIndex = 0;
    while (NEWLINE.exec(text)) n++;
    return n + (/(?:\r\n?|\n)$/.test(text) || !text ? 0 : 1);
  }

  function offsetOfLine(text, line) {
    let at = 0;
    for (let i = 0; i < line; i++) {
      NEWLINE.lastIndex = at;
      const m = NEWLINE.exec(text);
      if (!m) return text.length;
      at = m.index + m[0].length;
    }
    return at;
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

  // One line [at, next) of text `line`, complete. Returns false when reading
  // was moved (scanPos set).
  function readLine(at, next, line) {
    if (mode === 'list') {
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
    if (mode === 'table') {
      const blank = BLANK.test(line);
      // Rows are kept in batches, so that a long table read at once is not
      // parsed as one text.
      if (!blank && next - table.rowsStart < ROW_BATCH) return true;
      const stop = keepRows(blank ? at : next);
      if (stop < 0 && !blank) return true;
      closeTable();
      restartBlocksAt(stop >= 0 ? stop : at);
      return false;
    }
    // blocks
    if (fence) {
      const close = FENCE_CLOSE.exec(line);
      if (close && close[1][0] === fence[0] && close[1].length >= fence.length) {
        fence = null;
        blockEnded = true;
      }
      blankBefore = false;
      prevLine = null;
      return true;
    }
    const blank = BLANK.test(line);
    if (blank) {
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
    // telling one needs the paragraph above: those are left uncut).
    blockEnded = !fence && (ATX.test(line) || HR.test(line));
    // A display formula's closing line ends a block as a fence's does (it
    // is math only with something inside and no closing delimiter before
    // its end, as the formula rule has it). A formula is not looked for in
    // what may be a quote's lazy line.
    const quoteLine = /^ {0,3}>/.test(line);
    inQuote = quoteLine || (inQuote && paragraphLine(line));
    if (math && (startsBlock(line.replace(/^[ \t]+/, '')) || inQuote)) math = null;
    if (math) {
      const text = line.trim();
      if (text.endsWith(math.close)) {
        const body = math.body + '\n' + text.slice(0, -math.close.length);
        if (body.trim() && !body.includes(math.close)) blockEnded = true;
        math = null;
      } else {
        math.body += '\n' + text;
      }
    } else if (!fence && !inQuote && !/^(?: {4}|\t)/.test(line)) {
      const close = displayOpen(line);
      const rest = close ? line.trim().slice(close.length) : '';
      if (close && rest.trimEnd().endsWith(close)) {
        const body = rest.trimEnd().slice(0, -close.length);
        if (body.trim() && !body.includes(close)) blockEnded = true;
      } else if (close) {
        math = { close, body: rest };
      }
    }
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

  function moveTo(at) {
    scanPos = at;
    return false;
  }

  // Reads complete lines until `deadline()` says the time is up. Returns
  // true when everything given so far has been read.
  function read(deadline) {
    let n = 0;
    while (scanPos < src.length) {
      if ((++n & 15) === 0 && deadline()) return false;
      NEWLINE.lastIndex = scanPos;
      const m = NEWLINE.exec(src);
      let end;
      let next;
      if (m) {
        // A "\r" at the end may be the first half of "\r\n".
        if (m[0] === '\r' && m.index === src.length - 1 && !finished) break;
        end = m.index;
        next = m.index + m[0].length;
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
        const r = renderItem(text, list.container, false);
        if (!r.bad) return { kind: 'item', html: r.html, container: list.container };
      }
      const { tokens, env } = parse(text);
      return { kind: 'block', html: html(tokens, env) };
    }
    if (mode === 'table') {
      const text = src.slice(table.rowsStart);
      if (!text) return null;
      const r = tableRows(table.container.head.text, text);
      if (r.lines >= 1) return { kind: 'rows', html: r.html, container: table.container };
      const { tokens, env } = parse(text);
      return { kind: 'block', html: html(tokens, env) };
    }
    const text = src.slice(pieceStart);
    if (!text) return null;
    const { tokens, env } = parse(text);
    if (fence) env.openFence = tokens.findLast((t) => t.type === 'fence' && t.level === 0);
    return { kind: 'block', html: html(tokens, env) };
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
      src += text;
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
      return true;
    },
    // How many changes wait for the view.
    get changeCount() {
      return changes.length;
    },
    takeChanges() {
      const out = changes;
      changes = [];
      return out;
    },
    get pending() {
      return pending;
    },
    get text() {
      return src;
    },
    // The whole rendering as one HTML text (what the view shows).
    toHtml() {
      let out = '';
      for (const e of entries) {
        if (e.kind === 'block') out += e.html;
        else if (e.kind === 'list') out += e.open + e.items.map((i) => i.html).join('') + e.close;
        else
          out +=
            e.head.html +
            (e.rows.some((r) => r.html) ? '<tbody>\n' + e.rows.map((r) => r.html).join('') + '</tbody>\n' : '') +
            '</table>\n';
      }
      if (pending) out += pending.html;
      return out;
    },
  };
}
