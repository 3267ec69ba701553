// Markdown of the assistant's answers: CommonMark with GitHub's tables,
// strikethrough and task lists. The parser never passes raw HTML through
// (`html: false`), links are made only for web and mail addresses, and
// images become plain links so an answer cannot make the page fetch
// anything. Formulas are typeset and code is coloured when the caller
// gives the libraries for it. The libraries are given by the caller (the
// page bundles its own copies; node tests use the packages).

import { mathPlugin } from './markdown-math.js';

const LINK_SCHEMES = ['http:', 'https:', 'mailto:'];

// True for an absolute http, https or mailto address; everything else
// (javascript:, data:, file:, relative paths) stays text.
export function isAllowedLink(url) {
  let parsed;
  try {
    parsed = new URL(String(url).trim());
  } catch {
    return false;
  }
  return LINK_SCHEMES.includes(parsed.protocol);
}

const TASK_RE = /^\[([ xX])\][ \t]/;

// "- [ ] text" and "- [x] text" become disabled check boxes.
function taskListRule(state) {
  const tokens = state.tokens;
  for (let i = 2; i < tokens.length; i++) {
    const inline = tokens[i];
    if (inline.type !== 'inline' || tokens[i - 1].type !== 'paragraph_open' || tokens[i - 2].type !== 'list_item_open')
      continue;
    const first = inline.children?.[0];
    const m = first && first.type === 'text' ? TASK_RE.exec(first.content) : null;
    if (!m) continue;
    first.content = first.content.slice(m[0].length);
    const box = new state.Token('task_checkbox', 'input', 0);
    // The item's own words name its box for a screen reader.
    const label = inline.children
      .map((t) => (t.type === 'text' || t.type === 'code_inline' ? t.content : ''))
      .join('')
      .trim();
    box.meta = { checked: m[1] !== ' ', label };
    inline.children.unshift(box);
    tokens[i - 2].attrJoin('class', 'cz-task');
  }
}

// Longer code blocks are shown without colours: highlighting them would
// cost the page more than it gives.
export const MAX_HIGHLIGHT = 100000;

// Code in a fence with a language the highlighter knows is coloured (its
// output is escaped text in spans); any other name, or none, leaves plain
// escaped text. The name only ever picks a grammar: it is never a path or
// a module to load.
function highlighter(hljs) {
  return (code, lang) => {
    if (!hljs || !lang || code.length > MAX_HIGHLIGHT || !hljs.getLanguage(lang)) return '';
    try {
      return hljs.highlight(code, { language: lang, ignoreIllegals: true }).value;
    } catch {
      return '';
    }
  };
}

// `libs`: the parser (markdown-it) and, optionally, the math typesetter
// (KaTeX) and the code highlighter (highlight.js). Returns the configured
// parser and `render(source)`.
export function createMarkdown({ markdownit, katex = null, hljs = null }) {
  const md = markdownit({ html: false, linkify: true, typographer: false, highlight: highlighter(hljs) });
  md.validateLink = isAllowedLink;
  if (katex) mathPlugin(md, katex);
  md.core.ruler.after('inline', 'task_list', taskListRule);
  // A fence still being written (its closing line not yet streamed in) is
  // shown plain and coloured once closed: colouring it again on every
  // frame would cost more than it shows.
  const fence = md.renderer.rules.fence;
  md.renderer.rules.fence = (tokens, idx, options, env, self) =>
    fence(tokens, idx, env?.openFence === tokens[idx] ? { ...options, highlight: null } : options, env, self);
  md.renderer.rules.task_checkbox = (tokens, idx) =>
    `<input type="checkbox" disabled${tokens[idx].meta.checked ? ' checked' : ''} aria-label="${md.utils.escapeHtml(tokens[idx].meta.label || 'Zadanie')}">`;
  // An image is shown as a link to it: loading it would reach a foreign host.
  md.renderer.rules.image = (tokens, idx, options, env, self) => {
    const token = tokens[idx];
    const src = md.utils.escapeHtml(token.attrGet('src') || '');
    const alt = self.renderInlineAsText(token.children || [], options, env) || src;
    return `<a href="${src}">${md.utils.escapeHtml(alt)}</a>`;
  };
  return { md, render: (source) => md.render(String(source ?? '')) };
}
