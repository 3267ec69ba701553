// Assistant text on the page: a block that shows its Markdown as the text
// streams in, code blocks with their language and a copy button, typeset
// formulas, and links that leave the page the way the desktop bridge opens
// them (system browser or mail program).
//
// The block keeps what markdown-stream.js has finished and redraws only the
// piece still arriving. Its work runs in short slices (a frame's append, or
// a long answer being reopened) so that the page never waits long on it.

import markdownit from './vendor/markdown-it.js';
import katex from './vendor/katex/katex.js';
import hljs from './vendor/highlight.js';
import { createMarkdown } from './markdown.js';
import { createMarkdownStream } from './markdown-stream.js';
import { el } from './dom.js';

const { md, render } = createMarkdown({ markdownit, katex, hljs });
// The parser's first run compiles its rules; done while the page starts,
// that cost is not paid by the first streamed frame of the first answer.
render('# a\n\n- [ ] *b* `c` $x$\n\n| d |\n|---|\n| e |\n\n```js\nf\n```\n');
const COPIED_MS = 1500;
// The longest stretch of work a block does before it lets the page go on.
const SLICE_MS = 8;
const CHANGES_PER_TURN = 8;

// Each copy button names its block (language and first line), so a list of
// the page's buttons tells them apart.
export function copyLabel(lang, text) {
  const first =
    String(text)
      .split('\n')
      .find((l) => l.trim()) ?? '';
  const chars = [...first.trim()];
  const line = chars.length > 40 ? `${chars.slice(0, 40).join('')}…` : chars.join('');
  return `Kopiuj kod ${lang || ''}`.trim() + (line ? `: ${line}` : '');
}

// Code blocks get a head with the language and a copy button; links open
// outside the page. The HTML comes from the parser with raw HTML switched
// off, and a template keeps it inert until it is placed. `top`: the nodes
// go straight into the block (the line breaks between blocks are dropped).
function toNodes(html, top) {
  const tpl = document.createElement('template');
  tpl.innerHTML = html;
  for (const code of tpl.content.querySelectorAll('pre > code')) {
    const pre = code.parentElement;
    const lang = /(?:^|\s)language-(\S+)/.exec(code.className)?.[1] || '';
    const head = el(
      'div',
      { class: 'cz-code-head' },
      el('span', { class: 'cz-code-lang' }, lang || 'kod'),
      el(
        'button',
        {
          type: 'button',
          class: 'cz-btn cz-btn-small',
          'data-cz-copy': true,
          'aria-label': copyLabel(lang, code.textContent),
        },
        'Kopiuj',
      ),
    );
    const box = el('figure', { class: 'cz-code', dataset: lang ? { lang } : null });
    pre.replaceWith(box);
    box.append(head, pre);
  }
  for (const a of tpl.content.querySelectorAll('a[href]')) {
    a.target = '_blank';
    a.rel = 'noopener noreferrer';
  }
  if (top) {
    for (const node of [...tpl.content.childNodes]) {
      if (node.nodeType === Node.TEXT_NODE && !node.data.trim()) node.remove();
    }
  }
  return tpl.content;
}

// The whole of `source` rendered at once, as the block would show it when
// done (for whoever needs the finished form in one go).
export function markdownFragment(source) {
  return toNodes(render(source), true);
}

// A block's content without the groups it is kept in (see below): what
// rendering the whole text at once gives, for comparing and copying.
export function plainForm(blockElement) {
  const copy = blockElement.cloneNode(true);
  for (const part of [...copy.querySelectorAll('.cz-md-part')].reverse()) part.replaceWith(...part.childNodes);
  for (const cont of copy.querySelectorAll('table.cz-md-cont')) {
    let first = cont.previousElementSibling;
    while (first?.matches('table.cz-md-cont')) first = first.previousElementSibling;
    const body = first.querySelector('tbody') || first.appendChild(document.createElement('tbody'));
    body.append(...cont.querySelectorAll('tr'));
    cont.remove();
  }
  return copy;
}

// ----- the work queue shared by every block of the page -----

const queue = new Set();
let frameAsked = false;
let taskAsked = false;
let spentInTask = 0;
let taskMarked = false;

// Time this task has already given to blocks; reset when the task ends.
function spent() {
  if (!taskMarked) {
    taskMarked = true;
    spentInTask = 0;
    setTimeout(() => {
      taskMarked = false;
    }, 0);
  }
  return spentInTask;
}

function runQueue() {
  frameAsked = false;
  taskAsked = false;
  const start = performance.now();
  const deadline = () => spent() + performance.now() - start > SLICE_MS;
  for (const block of queue) {
    if (block.work(deadline)) queue.delete(block);
    if (deadline()) break;
  }
  spentInTask += performance.now() - start;
  // What is left goes on in the next task, after the page has had its turn.
  if (queue.size && !taskAsked) {
    taskAsked = true;
    setTimeout(runQueue, 0);
  }
}

function schedule(block, { frame = false } = {}) {
  queue.add(block);
  if (frame) {
    if (!frameAsked && !taskAsked) {
      frameAsked = true;
      requestAnimationFrame(runQueue);
    }
  } else if (!taskAsked) {
    taskAsked = true;
    setTimeout(runQueue, 0);
  }
}

// ----- one block -----

// Long answers are kept in groups: finished blocks, and a long list's
// items, go into parts of PART_SIZE (plain wrappers, no box of their own
// to see), and a long table goes on in a new table every TABLE_PART rows,
// its columns as wide as the first one's. Adding to the end then lays out
// the last group, not thousands of siblings, in both engines.
const PART_SIZE = 50;
const TABLE_PART = 100;

// Groups the finished nodes put into `parent` once there are more than
// PART_SIZE of them (a short answer keeps the plain form). A list's items
// stay its own children: a wrapper between a list and its items is not a
// list any more to a screen reader (nor to `ul > li`), so lists grow item
// by item instead.
function grouper(parent) {
  const flat = parent.tagName === 'UL' || parent.tagName === 'OL';
  let part = null;
  let count = 0;
  let loose = 0; // nodes put straight into the parent
  return {
    add(nodes) {
      for (const node of nodes) {
        if (!flat && node.nodeType === Node.ELEMENT_NODE) {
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

// A table's rows, spread over the table and the tables that go on from it.
function tableRows(first) {
  let chunk = first;
  let body = null;
  let rows = 0;
  let temporary = null;
  const unsized = [];
  // The first table's column widths given to a further one; while the block
  // is not on the page yet (a reopened answer's first slice) there are none
  // to measure, and the table waits for them.
  function size(table) {
    const widths = [...first.querySelectorAll('thead th')].map((th) => th.getBoundingClientRect().width);
    const total = widths.reduce((a, b) => a + b, 0);
    if (!total) return false;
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
  function newChunk() {
    const next = el('table', { class: 'cz-md-cont' });
    if (!size(next)) unsized.push(next);
    chunk.after(next);
    chunk = next;
    body = null;
    rows = 0;
  }
  function bodyOf() {
    if (!body) {
      body = document.createElement('tbody');
      chunk.append(body);
    }
    return body;
  }
  return {
    settle() {
      while (unsized.length && first.isConnected && size(unsized[0])) unsized.shift();
      return unsized.length === 0;
    },
    add(trs) {
      this.settle();
      for (const tr of trs) {
        if (rows >= TABLE_PART) newChunk();
        bodyOf().append(tr);
        rows++;
      }
    },
    // Rows still arriving: placed at the end, taken away again before the
    // next render.
    addPending(trs) {
      const hadBody = Boolean(body);
      bodyOf().append(...trs);
      if (!hadBody) temporary = body;
    },
    dropPending(nodes) {
      for (const node of nodes) node.remove();
      if (temporary && rows === 0) {
        temporary.remove();
        body = null;
      }
      temporary = null;
    },
  };
}

// One text block of an answer. `append` adds streamed text; the block
// redraws at most once per frame. `text` (an answer reopened) is shown as
// far as a slice allows at once and the rest in slices after.
export function createMarkdownBlock({ text = '', onRender } = {}) {
  const element = el('div', { class: 'cz-text cz-md' });
  const stream = createMarkdownStream(md);
  const top = grouper(element);
  const nodesOf = new Map(); // piece → its nodes
  const viewOf = new Map(); // list or table → { element, group | rows }
  const tables = new Set(); // tables whose further parts may wait for widths
  let pending = null; // { nodes, table }

  function nodesFrom(html, isTop) {
    const frag = toNodes(html, isTop);
    const nodes = [...frag.childNodes];
    // An empty piece (only reference definitions) keeps an empty text node
    // as its place, for when it is rendered again.
    if (!nodes.length) nodes.push(document.createTextNode(''));
    return nodes;
  }
  const rowsOf = (nodes) => nodes.filter((n) => n.nodeType === Node.ELEMENT_NODE);

  function add(piece) {
    const nodes = nodesFrom(piece.html, piece.kind === 'block');
    if (piece.kind === 'block') top.add(nodes);
    else if (piece.kind === 'item') viewOf.get(piece.container).group.add(nodes);
    else viewOf.get(piece.container).rows.add(rowsOf(nodes));
    nodesOf.set(piece, piece.kind === 'rows' ? rowsOf(nodes) : nodes);
  }

  function update(piece) {
    const old = nodesOf.get(piece);
    if (piece.kind === 'head') {
      const thead = toNodes(piece.html + '</table>', true).firstElementChild.querySelector('thead');
      old[0].replaceWith(thead);
      nodesOf.set(piece, [thead]);
      return;
    }
    let nodes = nodesFrom(piece.html, piece.kind === 'block');
    if (piece.kind === 'rows') nodes = rowsOf(nodes);
    if (nodes.length === old.length) {
      old.forEach((node, i) => node.replaceWith(nodes[i]));
    } else {
      for (const node of nodes) old[0].before(node);
      for (const node of old) node.remove();
    }
    nodesOf.set(piece, nodes);
  }

  function apply() {
    if (pending) {
      if (pending.table) pending.table.dropPending(pending.nodes);
      else for (const node of pending.nodes) node.remove();
      pending = null;
    }
    for (const change of stream.takeChanges()) {
      if (change.op === 'container') {
        const c = change.container;
        const html = c.kind === 'list' ? c.open + c.close : c.head.html + '</table>';
        const node = toNodes(html, true).firstElementChild;
        top.add([node]);
        const view =
          c.kind === 'list' ? { element: node, group: grouper(node) } : { element: node, rows: tableRows(node) };
        viewOf.set(c, view);
        if (view.rows) tables.add(view.rows);
        if (c.kind === 'table') nodesOf.set(c.head, [node.querySelector('thead')]);
      } else if (change.op === 'add') {
        add(change.piece);
      } else {
        update(change.piece);
      }
    }
    const p = stream.pending;
    if (p) {
      const nodes = nodesFrom(p.html, p.kind === 'block');
      if (p.kind === 'rows') {
        const table = viewOf.get(p.container).rows;
        const trs = rowsOf(nodes);
        table.addPending(trs);
        pending = { nodes: trs, table };
      } else {
        (p.kind === 'block' ? element : viewOf.get(p.container).element).append(...nodes);
        pending = { nodes, table: null };
      }
    }
  }

  let shown = false;
  const block = {
    work(deadline) {
      // A block taken off the page (another conversation opened) is dropped.
      if (element.isConnected) shown = true;
      else if (shown) return true;
      // Reading and placing take turns, a few pieces at a time, so that
      // the placing (the dearer part) is held to the deadline too.
      let done;
      do {
        done = stream.update(() => deadline() || stream.changeCount >= CHANGES_PER_TURN);
        apply();
      } while (!done && !deadline());
      if (element.isConnected) for (const t of tables) if (t.settle()) tables.delete(t);
      onRender?.();
      return done;
    },
  };

  function append(piece) {
    if (!piece) return;
    stream.append(piece);
    schedule(block, { frame: true });
  }

  // The work waiting for this block, done now (for measuring it).
  function flush() {
    queue.delete(block);
    block.work(() => false);
  }

  // The answer is complete: its last piece is kept like the others (in
  // slices when much of it is still unread).
  function finish() {
    stream.finish();
    const start = performance.now();
    const left = SLICE_MS - spent();
    // (A long table's further parts may still wait for the block to be on
    // the page to take their widths: one more turn, then.)
    if (left > 0 && block.work(() => performance.now() - start > left) && !tables.size) {
      spentInTask += performance.now() - start;
      queue.delete(block);
      return;
    }
    spentInTask += performance.now() - start;
    schedule(block);
  }

  if (text) {
    stream.append(text);
    finish();
  }
  return {
    element,
    append,
    flush,
    finish,
    get text() {
      return stream.text;
    },
    // True while part of the text is not on the page yet.
    get busy() {
      return queue.has(block);
    },
  };
}

// Older engines and pages outside a secure context have no asynchronous
// clipboard; a selected, off-screen text area and the copy command serve.
export async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const area = el('textarea', { class: 'cz-offscreen', readonly: true });
    area.value = text;
    document.body.append(area);
    area.select();
    let ok = false;
    try {
      ok = document.execCommand('copy');
    } catch {
      ok = false;
    }
    area.remove();
    return ok;
  }
}

// One listener for every copy button inside `root`, so re-rendered blocks
// need no wiring of their own.
export function wireCopyButtons(root) {
  root.addEventListener('click', async (e) => {
    const btn = e.target.closest?.('[data-cz-copy]');
    if (!btn || !root.contains(btn)) return;
    const code = btn.closest('.cz-code')?.querySelector('pre > code');
    if (!code) return;
    const ok = await copyText(code.textContent);
    btn.textContent = ok ? 'Skopiowano' : 'Nie udało się skopiować';
    setTimeout(() => {
      btn.textContent = 'Kopiuj';
    }, COPIED_MS);
  });
}
