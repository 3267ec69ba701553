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
      el('button', { type: 'button', class: 'cz-btn cz-btn-small', 'data-cz-copy': true }, 'Kopiuj'),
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

// One text block of an answer. `append` adds streamed text; the block
// redraws at most once per frame. `text` (an answer reopened) is shown as
// far as a slice allows at once and the rest in slices after.
export function createMarkdownBlock({ text = '', onRender } = {}) {
  const element = el('div', { class: 'cz-text cz-md' });
  const stream = createMarkdownStream(md);
  const nodesOf = new Map(); // piece → its nodes
  const elementOf = new Map(); // list or table → its element
  const bodyOf = new Map(); // table → its tbody
  let pendingNodes = [];
  let pendingBody = null; // a tbody made only for rows still arriving

  function place(parent, html, top, before = null) {
    const frag = toNodes(html, top);
    const nodes = [...frag.childNodes];
    if (!nodes.length) {
      // An empty piece (only reference definitions) keeps an empty text
      // node as its place, for when it is rendered again.
      nodes.push(document.createTextNode(''));
      frag.append(nodes[0]);
    }
    parent.insertBefore(frag, before);
    return nodes;
  }

  function tableBody(table, temporary) {
    let body = bodyOf.get(table);
    if (body) return body;
    body = document.createElement('tbody');
    body.append('\n');
    const after = document.createTextNode('\n');
    elementOf.get(table).append(body, after);
    if (temporary) {
      pendingBody = { table, body, after };
    } else {
      bodyOf.set(table, body);
    }
    return body;
  }

  function parentOf(piece) {
    if (piece.kind === 'block') return element;
    if (piece.kind === 'item') return elementOf.get(piece.container);
    return tableBody(piece.container, false);
  }

  function apply() {
    for (const node of pendingNodes) node.remove();
    pendingNodes = [];
    if (pendingBody) {
      if (!bodyOf.has(pendingBody.table)) {
        pendingBody.body.remove();
        pendingBody.after.remove();
      }
      pendingBody = null;
    }
    for (const change of stream.takeChanges()) {
      if (change.op === 'container') {
        const c = change.container;
        const html = c.kind === 'list' ? c.open + c.close : c.head.html + '</table>';
        const node = toNodes(html, true).firstElementChild;
        elementOf.set(c, node);
        element.append(node);
        if (c.kind === 'table') nodesOf.set(c.head, [node.querySelector('thead')]);
      } else if (change.op === 'add') {
        const { piece } = change;
        nodesOf.set(piece, place(parentOf(piece), piece.html, piece.kind === 'block'));
      } else {
        const { piece } = change;
        const old = nodesOf.get(piece);
        if (piece.kind === 'head') {
          const thead = toNodes(piece.html + '</table>', true).firstElementChild.querySelector('thead');
          old[0].replaceWith(thead);
          nodesOf.set(piece, [thead]);
          continue;
        }
        nodesOf.set(piece, place(old[0].parentNode, piece.html, piece.kind === 'block', old[0]));
        for (const node of old) node.remove();
      }
    }
    const p = stream.pending;
    if (p) {
      const parent = p.kind === 'block' ? element : p.kind === 'item' ? elementOf.get(p.container) : tableBody(p.container, !bodyOf.has(p.container));
      pendingNodes = place(parent, p.html, p.kind === 'block');
    }
  }

  const block = {
    work(deadline) {
      const done = stream.update(deadline);
      apply();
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
    if (left > 0 && block.work(() => performance.now() - start > left)) {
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
async function copyText(text) {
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
