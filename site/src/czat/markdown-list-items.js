// A top-level list rendered item by item: each finished item is parsed as
// an item of its list (behind a stand-in item when it is not the first,
// and before one when another item follows), so that it renders as it
// would inside the whole list, and the parse tells when the text was not
// just items of one list after all.

import { NEWLINE, ensureEol, listMarker, offsetOfLine, withoutTrailingBlanks } from './markdown-lines.js';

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
function endOfFirstList(parser, lead, text) {
  const { tokens } = parser.parse(lead + text);
  const shape = firstList(tokens);
  if (!shape) return -1;
  return offsetOfLine(text, shape.open.map[1] - (lead ? 1 : 0));
}

// Renders the list item(s) in `text` as part of `container`'s list.
// `followed`: another item of the list comes after it (then blank lines
// at its end make the list loose). An item after the first is parsed
// behind a stand-in item, so that it is read as the list's next item (on
// its own, "- |" above "---" would be a table). Returns `bad` when the
// text is not just items of one list, with `end`: the offset in `text`
// where the list ended (-1 when it is no list at all). `decide`: the
// item's looseness is the list's (a loose item makes the whole list
// loose).
export function renderItem(parser, text, container, followed, { decide = false, first = false } = {}) {
  const lead = first ? '' : standIn(container.type) + '\n';
  const skip = first ? 0 : 1;
  const probe = parser.parse(
    lead + (followed ? ensureEol(text) : withoutTrailingBlanks(text) + '\n') + standIn(container.type) + '\n',
  );
  const shape = firstList(probe.tokens);
  const itemLines = countItemsIn(text, container.type);
  if (!shape || !shape.alone || shape.items.length < skip + Math.max(1, itemLines) + 1) {
    return { bad: true, end: endOfFirstList(parser, lead, text) };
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
    source = parser.parse(lead + text);
    const own = firstList(source.tokens);
    if (!own || own.items.length <= skip) return { bad: true, end: endOfFirstList(parser, lead, text) };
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
    out.push(parser.html(tokens.slice(item.open, item.close + 1), source.env));
  }
  return { html: out.join(''), open, loose, defined: source.defined, env: source.env };
}
