// Markdown of the assistant's answers: CommonMark with GitHub's tables,
// strikethrough and task lists. The parser never passes raw HTML through
// (`html: false`), links are made only for web and mail addresses, and
// images become plain links so an answer cannot make the page fetch
// anything. The parser is given by the caller (the page bundles its own
// copy; node tests use the package).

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
    if (inline.type !== 'inline' || tokens[i - 1].type !== 'paragraph_open' || tokens[i - 2].type !== 'list_item_open') continue;
    const first = inline.children?.[0];
    const m = first && first.type === 'text' ? TASK_RE.exec(first.content) : null;
    if (!m) continue;
    first.content = first.content.slice(m[0].length);
    const box = new state.Token('task_checkbox', 'input', 0);
    // The item's own words name its box for a screen reader.
    const label = inline.children.map((t) => (t.type === 'text' || t.type === 'code_inline' ? t.content : '')).join('').trim();
    box.meta = { checked: m[1] !== ' ', label };
    inline.children.unshift(box);
    tokens[i - 2].attrJoin('class', 'cz-task');
  }
}

export function createMarkdown(markdownit) {
  const md = markdownit({ html: false, linkify: true, typographer: false });
  md.validateLink = isAllowedLink;
  md.core.ruler.after('inline', 'task_list', taskListRule);
  md.renderer.rules.task_checkbox = (tokens, idx) =>
    `<input type="checkbox" disabled${tokens[idx].meta.checked ? ' checked' : ''} aria-label="${md.utils.escapeHtml(tokens[idx].meta.label || 'Zadanie')}">`;
  // An image is shown as a link to it: loading it would reach a foreign host.
  md.renderer.rules.image = (tokens, idx, options, env, self) => {
    const token = tokens[idx];
    const src = md.utils.escapeHtml(token.attrGet('src') || '');
    const alt = self.renderInlineAsText(token.children || [], options, env) || src;
    return `<a href="${src}">${md.utils.escapeHtml(alt)}</a>`;
  };
  return (source) => md.render(String(source ?? ''));
}

// A line that opens a list item. After a blank line it may continue the
// list above (which then becomes a loose one), so no cut is made before it.
const LIST_ITEM = /^(?:[-+*]|\d{1,9}[.)])(?:[ \t]|$)/;

// Where a streamed text may be cut so that the part before it renders the
// same alone as inside the whole:
// the start of the last whole line (a line still arriving may yet turn into
// a list item) that follows a blank line, begins without
// indentation (so it does not continue the block above), opens no list item
// (so it does not continue a list above) and lies outside a fenced code
// block. `from` (0 when there is none yet) must itself be such
// a cut, or 0: the scan starts there, so a growing text is read once.
export function stableCut(source, from = 0) {
  let fence = null;
  let cut = from;
  let blankBefore = false;
  let at = from;
  while (at < source.length) {
    const end = source.indexOf('\n', at);
    const line = end < 0 ? source.slice(at) : source.slice(at, end);
    if (fence) {
      const close = /^ {0,3}(`{3,}|~{3,})[ \t]*$/.exec(line);
      if (end >= 0 && close && close[1][0] === fence[0] && close[1].length >= fence.length) fence = null;
      blankBefore = false;
    } else {
      if (blankBefore && end >= 0 && line.length > 0 && !/^[ \t]/.test(line) && !LIST_ITEM.test(line)) cut = at;
      const open = /^ {0,3}(`{3,}|~{3,})/.exec(line);
      if (open && end >= 0) fence = open[1];
      blankBefore = end >= 0 && line.trim() === '';
    }
    if (end < 0) break;
    at = end + 1;
  }
  return cut;
}
