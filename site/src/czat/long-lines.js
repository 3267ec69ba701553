// Lines too long to lay out. The window's engine lays out a line of
// millions of characters for tens of seconds with nothing else answering,
// and nobody reads such a line on screen (a minified file, a base64 blob,
// a one-line data dump), so what is shown keeps the beginning of each line
// and says how much was left out. The stored text is never changed.

export const DISPLAY_LINE_CHARS = 10_000;

// `text` with every line over `max` UTF-16 units cut to `max`, followed by a
// note; the same string when no line is that long. Linear in the text.
export function cutLongLines(text, max = DISPLAY_LINE_CHARS) {
  const s = String(text ?? '');
  if (s.length <= max) return s;
  let out = '';
  let from = 0;
  let changed = false;
  while (from <= s.length) {
    let end = s.indexOf('\n', from);
    if (end < 0) end = s.length;
    if (end - from > max) {
      let stop = from + max;
      // Never between the halves of a character outside the basic plane.
      const unit = s.charCodeAt(stop - 1);
      if (unit >= 0xd800 && unit <= 0xdbff) stop -= 1;
      out += s.slice(from, stop) + ` … [wiersz skrócony w widoku, pominięte znaki: ${end - stop}]`;
      changed = true;
    } else {
      out += s.slice(from, end);
    }
    if (end < s.length) out += '\n';
    from = end + 1;
  }
  return changed ? out : s;
}
