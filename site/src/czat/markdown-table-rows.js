// A top-level table rendered batch by batch: its header once, and each
// batch of rows parsed under the header so that the rows render as they
// would in the whole table, with the parse telling where the table ended.

import { ensureEol } from './markdown-lines.js';

// The parser ends a table once its rows, counted from the first, lack
// more than this many cells in all (a row with more cells than the header
// counts against the ones missing). The count runs over the whole table,
// so rows parsed in batches are counted here, across the batches.
export const MAX_MISSING_CELLS = 65536;

// How many cells a row line holds, counted as the parser splits it: at
// each "|" not just after a backslash, with an empty first and last cell
// (the line's outer pipes) left out.
export function cellCount(line) {
  const text = line.trim();
  let cells = 1;
  for (let i = text.indexOf('|'); i >= 0; i = text.indexOf('|', i + 1)) {
    if (i === 0 || text.charCodeAt(i - 1) !== 0x5c) cells++;
  }
  if (text.charCodeAt(0) === 0x7c) cells--;
  const last = text.length - 1;
  if (cells > 0 && text.charCodeAt(last) === 0x7c && text.charCodeAt(last - 1) !== 0x5c) cells--;
  return cells;
}

// The header of a table: its HTML up to the end of the head, and how many
// columns it has. `ok` is false when the text is no table's header.
export function tableHead(parser, text) {
  const { tokens, env, defined } = parser.parse(text);
  const end = tokens.findIndex((t) => t.type === 'thead_close');
  const columns = tokens.slice(0, end + 1).filter((t) => t.type === 'th_open').length;
  return {
    html: parser.html(tokens.slice(0, end + 1), env),
    columns,
    defined,
    env,
    ok: tokens[0]?.type === 'table_open' && end > 0,
  };
}

// Rows under the header `head`: their HTML and how many lines the table
// took.
export function tableRows(parser, head, rows) {
  const { tokens, env, defined } = parser.parse(ensureEol(head) + rows);
  const open = tokens.findIndex((t) => t.type === 'tbody_open');
  const close = tokens.findIndex((t) => t.type === 'tbody_close');
  const tableEnd = tokens[0]?.type === 'table_open' ? tokens[0].map[1] : 0;
  return {
    html: open < 0 ? '' : parser.html(tokens.slice(open + 1, close), env),
    lines: Math.max(0, tableEnd - 2),
    defined,
    env,
  };
}
