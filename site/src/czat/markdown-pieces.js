// What the streamed renderer has kept: the top-level entries (block pieces
// and the list and table containers that hold their own pieces), each
// piece's HTML, and the changes the view has still to apply. A piece is
// rendered once when kept, and again only when a reference it may use is
// defined later or its list turns loose.

import { renderItem } from './markdown-list-items.js';
import { tableHead, tableRows } from './markdown-table-rows.js';

export function createPieceBook(parser) {
  const entries = []; // top level: block pieces and list/table containers
  let changes = [];

  function renderPiece(piece) {
    if (piece.kind === 'block') {
      const { tokens, env } = parser.parse(piece.text);
      return parser.html(tokens, env);
    }
    if (piece.kind === 'item') {
      const first = piece === piece.container.items[0];
      return renderItem(parser, piece.text, piece.container, piece.followed, { first }).html;
    }
    if (piece.kind === 'head') return tableHead(parser, piece.text).html;
    return tableRows(parser, piece.container.head.text, piece.text).html;
  }

  function rerender(piece) {
    piece.html = renderPiece(piece);
    changes.push({ op: 'update', piece });
  }

  // Keeps a finished piece (already placed in its entry or container) with
  // the definitions its parse added (`defined`, names in `env.references`).
  function keep(piece, defined, env) {
    parser.noteLabels(piece);
    if (piece.kind !== 'head') changes.push({ op: 'add', piece });
    for (const user of parser.define(defined, env)) rerender(user);
  }

  return {
    keep,
    rerender,
    // A finished top-level block of `text` (nothing when empty).
    keepBlock(text) {
      if (!text) return;
      const { tokens, env, defined } = parser.parse(text);
      const piece = { kind: 'block', text, html: parser.html(tokens, env) };
      entries.push(piece);
      keep(piece, defined, env);
    },
    // A list or table begins: its container is a top-level entry.
    open(container) {
      entries.push(container);
      changes.push({ op: 'container', container });
    },
    get changeCount() {
      return changes.length;
    },
    takeChanges() {
      const out = changes;
      changes = [];
      return out;
    },
    toHtml() {
      let out = '';
      for (const e of entries) out += entryHtml(e);
      return out;
    },
  };
}

function entryHtml(e) {
  if (e.kind === 'block') return e.html;
  if (e.kind === 'list') return e.open + e.items.map((i) => i.html).join('') + e.close;
  const body = e.rows.some((r) => r.html) ? '<tbody>\n' + e.rows.map((r) => r.html).join('') + '</tbody>\n' : '';
  return e.head.html + body + '</table>\n';
}
