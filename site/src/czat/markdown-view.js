// Assistant text on the page: a block that renders its Markdown once per
// animation frame while the text streams in, code blocks with their language
// and a copy button, and links that leave the page the way the desktop
// bridge opens them (system browser or mail program).

import markdownit from './vendor/markdown-it.js';
import { createMarkdown, stableCut } from './markdown.js';
import { el } from './dom.js';

const render = createMarkdown(markdownit);
// The parser's first run compiles its rules; done while the page starts,
// that cost is not paid by the first streamed frame of the first answer.
render('# a\n\n- [ ] *b* `c`\n\n| d |\n|---|\n| e |\n\n```\nf\n```\n');
const COPIED_MS = 1500;
const EXACT_FINISH_UNITS = 20000;

// Each copy button names its block (language and first line), so a list of
// the page's buttons tells them apart.
export function copyLabel(lang, text) {
  const first = String(text).split('\n').find((l) => l.trim()) ?? '';
  const chars = [...first.trim()];
  const line = chars.length > 40 ? `${chars.slice(0, 40).join('')}…` : chars.join('');
  return `Kopiuj kod ${lang || ''}`.trim() + (line ? `: ${line}` : '');
}

// Code blocks get a head with the language and a copy button; links open
// outside the page. The HTML comes from the parser with raw HTML switched
// off, and a template keeps it inert until it is placed.
function toNodes(source) {
  const tpl = document.createElement('template');
  tpl.innerHTML = render(source);
  for (const code of tpl.content.querySelectorAll('pre > code')) {
    const pre = code.parentElement;
    const lang = /(?:^|\s)language-(\S+)/.exec(code.className)?.[1] || '';
    const head = el(
      'div',
      { class: 'cz-code-head' },
      el('span', { class: 'cz-code-lang' }, lang || 'kod'),
      el('button', { type: 'button', class: 'cz-btn cz-btn-small', 'data-cz-copy': true, 'aria-label': copyLabel(lang, code.textContent) }, 'Kopiuj'),
    );
    const box = el('figure', { class: 'cz-code', dataset: lang ? { lang } : null });
    pre.replaceWith(box);
    box.append(head, pre);
  }
  for (const a of tpl.content.querySelectorAll('a[href]')) {
    a.target = '_blank';
    a.rel = 'noopener noreferrer';
  }
  // The line breaks the renderer puts between blocks carry nothing.
  for (const node of [...tpl.content.childNodes]) {
    if (node.nodeType === Node.TEXT_NODE && !node.data.trim()) node.remove();
  }
  return tpl.content;
}

// One text block of an answer. `append` adds streamed text; the block
// re-renders at most once per frame, and only its unfinished tail: the part
// before the last safe cut (markdown.js) is rendered once and kept.
export function createMarkdownBlock({ text = '', onRender } = {}) {
  const element = el('div', { class: 'cz-text cz-md' });
  let source = text;
  let frozenAt = 0;
  let frozen = null;
  let tail = null;
  let frame = 0;

  function renderWhole() {
    element.replaceChildren(toNodes(source));
    frozen = null;
    tail = null;
    frozenAt = 0;
  }

  function renderStreaming() {
    frame = 0;
    if (!frozen) {
      frozen = el('div', { class: 'cz-md-done' });
      tail = el('div', { class: 'cz-md-tail' });
      element.replaceChildren(frozen, tail);
    }
    const cut = stableCut(source, frozenAt);
    if (cut > frozenAt) {
      frozen.append(toNodes(source.slice(frozenAt, cut)));
      frozenAt = cut;
    }
    tail.replaceChildren(toNodes(source.slice(frozenAt)));
    onRender?.();
  }

  function append(piece) {
    source += piece;
    if (!frame) frame = requestAnimationFrame(renderStreaming);
  }

  // The pending frame's render, now (for measuring it).
  function flush() {
    if (!frame) return;
    cancelAnimationFrame(frame);
    renderStreaming();
  }

  // A short answer is rendered once more as a whole, so that what a cut
  // split (a list around a blank line) is exact; a long one keeps its
  // finished parts and renders only the rest, so the end of a long answer
  // costs no more than a frame.
  function finish() {
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
    if (!frozen || source.length <= EXACT_FINISH_UNITS) renderWhole();
    else renderStreaming();
    onRender?.();
  }

  if (source) renderWhole();
  return { element, append, flush, finish, get text() { return source; } };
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
