// HTML handling for the site build: a small scanner that knows just enough
// of HTML (comments, tags with quoted attributes, raw-text elements) to find
// the head, the character-set declaration and the inline scripts without
// being fooled by markup inside comments or script text.
import { createHash } from 'node:crypto';

// The three desktop elements every full page loads first, with nothing
// between them.
export const DESKTOP_CONTRACT =
  '<link rel="stylesheet" href="/__desktop/desktop.css">' +
  '<script src="/__desktop/bridge.js"></script>' +
  '<script type="module" src="/__desktop/folder.js"></script>';

const RAW_TEXT = new Set(['script', 'style', 'textarea', 'title']);
const TAG_START = /<(\/?)(!doctype|[a-zA-Z][a-zA-Z0-9:-]*)/y;

// Returns the tokens of interest in document order:
// { kind: 'comment' | 'open' | 'close', name, start, end, attrs, bodyStart, bodyEnd }
// bodyStart/bodyEnd delimit the text of raw-text elements (script, style…).
export function scanHtml(text) {
  const tokens = [];
  let i = 0;
  while (i < text.length) {
    const lt = text.indexOf('<', i);
    if (lt < 0) break;
    if (text.startsWith('<!--', lt)) {
      const close = text.indexOf('-->', lt + 4);
      const end = close < 0 ? text.length : close + 3;
      tokens.push({ kind: 'comment', start: lt, end });
      i = end;
      continue;
    }
    TAG_START.lastIndex = lt;
    const m = TAG_START.exec(text);
    if (!m) {
      i = lt + 1;
      continue;
    }
    const closing = m[1] === '/';
    const name = m[2].toLowerCase();
    const afterName = lt + m[0].length;
    const tagEnd = findTagEnd(text, afterName);
    const token = {
      kind: closing ? 'close' : 'open',
      name,
      start: lt,
      end: tagEnd,
      attrs: text.slice(afterName, Math.max(afterName, tagEnd - 1)),
    };
    i = tagEnd;
    if (!closing && RAW_TEXT.has(name)) {
      const closeAt = indexOfEndTag(text, name, tagEnd);
      token.bodyStart = tagEnd;
      token.bodyEnd = closeAt < 0 ? text.length : closeAt;
      if (closeAt >= 0) {
        const gt = text.indexOf('>', closeAt);
        i = gt < 0 ? text.length : gt + 1;
      } else {
        i = text.length;
      }
    }
    tokens.push(token);
  }
  return tokens;
}

function findTagEnd(text, from) {
  let quote = null;
  for (let k = from; k < text.length; k++) {
    const c = text[k];
    if (quote) {
      if (c === quote) quote = null;
    } else if (c === '"' || c === "'") {
      quote = c;
    } else if (c === '>') {
      return k + 1;
    }
  }
  return text.length;
}

// Where the end tag of raw-text element `name` starts: "</name" in ASCII
// letters of any case, followed by white space, "/" or ">" as the HTML
// tokenizer requires ("</scriptx>" inside a script is text). Matched in the
// text itself: a lower-cased copy can be longer ("İ" becomes two code
// units), and its positions would then miss the text's.
const END_TAGS = new Map([...RAW_TEXT].map((name) => [name, new RegExp(`</${name}(?=[\\t\\n\\f\\r />]|$)`, 'gi')]));

function indexOfEndTag(text, name, from) {
  const re = END_TAGS.get(name);
  re.lastIndex = from;
  const m = re.exec(text);
  return m ? m.index : -1;
}

// Script text as the HTML parser hands it to the policy check: the input
// stream's CRLF and lone CR become LF, and the tokenizer turns NUL into
// U+FFFD. Character references are not decoded in script text.
export function parsedScriptText(raw) {
  return raw.replace(/\r\n?/g, '\n').replaceAll('\0', '\uFFFD');
}

const REFERS_TO_DESKTOP = /(?:src|href)\s*=\s*["']?\/__desktop\//i;
const HAS_SRC = /(?:^|\s)src\s*=/i;
const DECLARES_CHARSET = /(?:^|\s|;|")charset\s*=/i;

// CSP hash sources ('sha256-…') of the inline scripts: the text between
// <script …> and </script> of every script element without src, as the
// parser delivers it, hashed as UTF-8. Repeated scripts give one source.
export function inlineScriptHashes(html) {
  const hashes = [];
  for (const t of scanHtml(html)) {
    if (t.kind !== 'open' || t.name !== 'script' || HAS_SRC.test(t.attrs)) continue;
    const body = parsedScriptText(html.slice(t.bodyStart, t.bodyEnd));
    const source = `'sha256-${createHash('sha256').update(body, 'utf8').digest('base64')}'`;
    if (!hashes.includes(source)) hashes.push(source);
  }
  return hashes;
}

// Puts the desktop contract directly after the character-set declaration of
// a full page. A text without <head> is a fragment and comes back unchanged.
// Returns { html, fragment } or { error }.
export function insertDesktopContract(html) {
  const tokens = scanHtml(html);
  const head = tokens.find((t) => t.kind === 'open' && t.name === 'head');
  if (!head) return { html, fragment: true };

  if (REFERS_TO_DESKTOP.test(html)) {
    return { error: 'the page already refers to /__desktop/ itself; the site build inserts the desktop files, remove them from the source' };
  }
  const charset = tokens.find((t) => t.kind === 'open' && t.name === 'meta' && DECLARES_CHARSET.test(t.attrs));
  if (!charset) {
    return { error: 'full page (it has a <head>) without a character-set declaration such as <meta charset="utf-8">' };
  }
  if (charset.start < head.end) {
    return { error: 'the character-set declaration comes before <head>' };
  }
  const headEnd = tokens.find((t) => t.start > head.end && (
    (t.kind === 'close' && t.name === 'head') || (t.kind === 'open' && t.name === 'body')));
  if (headEnd && charset.start > headEnd.start) {
    return { error: 'the character-set declaration is not inside <head>' };
  }
  const earlyScript = tokens.find((t) => t.kind === 'open' && t.name === 'script' && t.start < charset.start);
  if (earlyScript) {
    return { error: 'a script comes before the character-set declaration, so it would run before the desktop bridge' };
  }
  return {
    html: html.slice(0, charset.end) + DESKTOP_CONTRACT + html.slice(charset.end),
    fragment: false,
  };
}
