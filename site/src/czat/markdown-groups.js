// How a long answer's nodes are kept on the page: in groups, so that
// adding to the end lays out the last group, not thousands of siblings
// (in both engines a parent with very many children costs time on every
// change of any of them). Finished blocks go into parts of PART_SIZE
// (plain wrappers, no box of their own to see); a long list goes on in a
// further list every LIST_PART items (numbered on from the first) and a
// long table in a further table every TABLE_PART rows, its columns as wide
// as the first one's (those further ones grouped in parts again).
// `plainForm` undoes the grouping.

import { el } from './dom.js';

const PART_SIZE = 20;
const LIST_PART = 25;
const TABLE_PART = 25;
// The one element that ends the block, marked so that its bottom margin
// goes (marking it is cheaper than a rule on the last child: the last
// child changes on every streamed frame, and with it the style of the
// whole group before it).
const LAST = 'cz-md-last';
// A list or table that goes on in a further one (its bottom margin goes;
// a class, as a rule that looks at the next sibling costs every insertion
// into the block a check of its neighbours).
const GOES_ON = 'cz-md-goes-on';

// Groups the finished nodes put into `parent` once there are more than
// PART_SIZE of them (a short answer keeps the plain form).
export function grouper(parent) {
  let part = null;
  let count = 0;
  let loose = 0; // nodes put straight into the parent
  return {
    add(nodes) {
      for (const node of nodes) {
        if (node.nodeType === Node.ELEMENT_NODE) {
          if (!part && loose < PART_SIZE) {
            loose++;
            parent.append(node);
            continue;
          }
          if (!part || count >= PART_SIZE) {
            part = el('div', { class: 'cz-md-part' });
            parent.append(part);
            count = 0;
          }
          count++;
        }
        (part || parent).append(node);
      }
    },
  };
}

// Children put into a chunk of a list or table (its further chunks made
// by `next`, every `size` children; a table's rows go into its body, made
// when the first row comes), and the children still arriving, placed at
// the end and taken away again before the next render.
function chunked(first, size, next, { inBody = false } = {}) {
  let chunk = first;
  let holder = inBody ? null : first;
  let count = 0;
  // The further chunks go into parts of PART_SIZE themselves: hundreds of
  // sibling chunks would cost every layout a walk over all of them.
  let part = null;
  let chunks = 0;
  function place(further) {
    chunk.classList.add(GOES_ON);
    if (!part || chunks >= PART_SIZE) {
      const fresh = el('div', { class: 'cz-md-part' });
      (part || first).after(fresh);
      part = fresh;
      chunks = 0;
    }
    part.append(further);
    chunks++;
  }
  let temporary = [];
  let heldForPending = false;
  function hold() {
    if (!holder) holder = chunk.appendChild(document.createElement('tbody'));
    return holder;
  }
  return {
    add(nodes) {
      for (const node of nodes) {
        if (node.nodeType === Node.ELEMENT_NODE) {
          if (count >= size) {
            const further = next(chunk, count);
            place(further);
            chunk = further;
            holder = inBody ? null : further;
            count = 0;
          }
          count++;
        }
        hold().append(node);
      }
    },
    addPending(nodes) {
      heldForPending = !holder;
      hold().append(...nodes);
      temporary = nodes;
    },
    dropPending() {
      for (const node of temporary) node.remove();
      temporary = [];
      if (heldForPending && count === 0) {
        holder.remove();
        holder = null;
      }
      heldForPending = false;
    },
  };
}

// A list's items, spread over the list and the lists that go on from it.
// A list's items stay the list's own children (a wrapper between a list
// and its items is not a list any more to a screen reader, nor to
// `ul > li`).
export function listParts(first) {
  const ordered = first.tagName === 'OL';
  let number = ordered ? first.start : 0;
  return chunked(first, LIST_PART, (chunk, count) => {
    const further = el(first.tagName.toLowerCase(), { class: 'cz-md-cont' });
    if (ordered) {
      number += count;
      further.start = number;
    }
    return further;
  });
}

// A table's rows, spread over the table and the tables that go on from it.
export function tableParts(first) {
  const unsized = [];
  // The first table's column widths given to a further one; while the block
  // is not on the page yet (a reopened answer's first slice) there are none
  // to measure, and the table waits for them. They are measured once (the
  // first table is complete by the time a further one begins), as each
  // measuring asks the engine for a layout.
  let widths = null;
  let total = 0;
  function size(table) {
    if (!widths) {
      const measured = [...first.querySelectorAll('thead th')].map((th) => th.getBoundingClientRect().width);
      total = measured.reduce((a, b) => a + b, 0);
      if (!total) return false;
      widths = measured;
    }
    table.style.width = `${total}px`;
    const cols = el('colgroup');
    for (const w of widths) {
      const col = el('col');
      col.style.width = `${w}px`;
      cols.append(col);
    }
    table.prepend(cols);
    return true;
  }
  const rows = chunked(
    first,
    TABLE_PART,
    () => {
      const further = el('table', { class: 'cz-md-cont' });
      if (!size(further)) unsized.push(further);
      return further;
    },
    { inBody: true },
  );
  return {
    ...rows,
    // Whether every further table has its widths.
    settle() {
      while (unsized.length && first.isConnected && size(unsized[0])) unsized.shift();
      return unsized.length === 0;
    },
    add(trs) {
      this.settle();
      rows.add(trs);
    },
  };
}

// Marks the element that ends the block (the last of its last part).
export function markLast(block, marked) {
  let last = block.lastElementChild;
  while (last?.classList.contains('cz-md-part')) last = last.lastElementChild;
  if (last === marked) return marked;
  if (marked) unmark(marked, LAST);
  last?.classList.add(LAST);
  return last;
}

// Takes the view's own classes off `node`, leaving it as the parser made it.
function unmark(node, ...classes) {
  node.classList.remove(...classes);
  if (!node.classList.length) node.removeAttribute('class');
}

// A block's content without the groups it is kept in: what rendering the
// whole text at once gives, for comparing and copying.
export function plainForm(blockElement) {
  const copy = blockElement.cloneNode(true);
  for (const part of [...copy.querySelectorAll('.cz-md-part')].reverse()) part.replaceWith(...part.childNodes);
  for (const cont of copy.querySelectorAll('.cz-md-cont')) {
    let first = cont.previousElementSibling;
    while (first?.matches('.cz-md-cont')) first = first.previousElementSibling;
    if (cont.tagName === 'TABLE') {
      const body = first.querySelector('tbody') || first.appendChild(document.createElement('tbody'));
      body.append(...cont.querySelectorAll('tr'));
    } else {
      first.append(...cont.childNodes);
    }
    cont.remove();
  }
  for (const marked of copy.querySelectorAll(`.${LAST}, .${GOES_ON}`)) unmark(marked, LAST, GOES_ON);
  return copy;
}
