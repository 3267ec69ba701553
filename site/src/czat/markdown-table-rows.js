// A top-level table rendered batch by batch: its header once, and each
// batch of rows parsed under the header so that the rows render as they
// would in the whole table, with the parse telling where the table ended.

import { ensureEol } from './markdown-lines.js';

// The header of a table: its HTML up to the end of the head. `ok` is
// false when the text is no table's header.
export function tableHead(parser, text) {
  const { tokens, env, defined } = parser.parse(text);
  const end = tokens.findIndex((t) => t.type === 'thead_close');
  return {
    html: parser.html(tokens.slice(0, end + 1), env),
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
