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
import { grouper, listParts, markLast, plainForm, tableParts } from './markdown-groups.js';
import { SLICE_MS, charge, isScheduled, schedule, spent, unschedule } from './markdown-queue.js';
import { el } from './dom.js';

export { plainForm };

const { md, render } = createMarkdown({ markdownit, katex, hljs });
// The parser's first run compiles its rules; done while the page starts,
// that cost is not paid by the first streamed frame of the first answer.
render('# a\n\n- [ ] *b* `c` $x$\n\n| d |\n|---|\n| e |\n\n```js\nf\n```\n');
const COPIED_MS = 1500;
// How the parser ends a fence's code block.
const FENCE_END = '</code></pre>\n';
const ENTITIES = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"' };
// Code text as the parser escaped it (only these four), as text again.
const unescapeHtml = (html) => html.replace(/&(?:amp|lt|gt|quot);/g, (e) => ENTITIES[e]);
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

// One text block of an answer. `append` adds streamed text; the block
// redraws at most once per frame. `text` (an answer reopened) is shown as
// far as a slice allows at once and the rest in slices after.
export function createMarkdownBlock({ text = '', onRender } = {}) {
  const element = el('div', { class: 'cz-text cz-md' });
  const stream = createMarkdownStream(md);
  const top = grouper(element);
  const nodesOf = new Map(); // piece → its nodes
  const viewOf = new Map(); // list or table → its parts (markdown-groups.js)
  const tables = new Set(); // tables whose further parts may wait for widths
  let pending = null; // { nodes, parts }: the piece still arriving
  let last = null; // the element marked as the block's end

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
    else if (piece.kind === 'item') viewOf.get(piece.container).add(nodes);
    else viewOf.get(piece.container).add(rowsOf(nodes));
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

  // The piece still arriving ends in a fence not yet closed and only its
  // code grew: the new code is added to the code shown, instead of the
  // whole block being made again on every frame (the view of a long code
  // block being written would cost more with each line).
  function growFence(p) {
    if (!p.openFence || !pending?.openFence || stream.changeCount) return false;
    const old = pending.html;
    const shown = old.length - FENCE_END.length;
    if (!old.endsWith(FENCE_END) || !p.html.endsWith(FENCE_END) || p.html.length < old.length) return false;
    if (!p.html.startsWith(old.slice(0, shown))) return false;
    const box = pending.nodes.at(-1);
    const code = box?.nodeType === Node.ELEMENT_NODE ? box.querySelector('pre > code') : null;
    if (!code) return false;
    const added = p.html.slice(shown, -FENCE_END.length);
    if (added) code.append(unescapeHtml(added));
    if (!pending.labelled) {
      const text = code.textContent;
      box.querySelector('[data-cz-copy]')?.setAttribute('aria-label', copyLabel(box.dataset.lang, text));
      pending.labelled = /\S[^\n]*\n/.test(text);
    }
    pending.html = p.html;
    return true;
  }

  function apply() {
    const p = stream.pending;
    if (p && growFence(p)) return;
    if (pending) {
      if (pending.parts) pending.parts.dropPending();
      else for (const node of pending.nodes) node.remove();
      pending = null;
    }
    for (const change of stream.takeChanges()) {
      if (change.op === 'container') {
        const c = change.container;
        const html = c.kind === 'list' ? c.open + c.close : c.head.html + '</table>';
        const node = toNodes(html, true).firstElementChild;
        top.add([node]);
        const parts = c.kind === 'list' ? listParts(node) : tableParts(node);
        viewOf.set(c, parts);
        if (c.kind === 'table') {
          tables.add(parts);
          nodesOf.set(c.head, [node.querySelector('thead')]);
        }
      } else if (change.op === 'add') {
        add(change.piece);
      } else {
        update(change.piece);
      }
    }
    if (p) {
      let nodes = nodesFrom(p.html, p.kind === 'block');
      if (p.kind === 'block') {
        element.append(...nodes);
        pending = { nodes, parts: null, html: p.html, openFence: p.openFence };
      } else {
        const parts = viewOf.get(p.container);
        if (p.kind === 'rows') nodes = rowsOf(nodes);
        parts.addPending(nodes);
        pending = { nodes, parts };
      }
    }
    last = markLast(element, last);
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
    unschedule(block);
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
    const done = left > 0 && block.work(() => performance.now() - start > left) && !tables.size;
    charge(performance.now() - start);
    if (done) unschedule(block);
    else schedule(block);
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
      return isScheduled(block);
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
