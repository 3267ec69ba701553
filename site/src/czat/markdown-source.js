// The text of an answer as the streamed renderer reads it: appended piece
// by piece, read by absolute offsets, and forgotten up to where nothing
// will be read again. Holding only that tail keeps each update's work to
// the tail (not the whole answer: searching a string that has just grown
// copies it whole), and the kept pieces' texts, cut from the tail, never
// hold a copy of the whole answer each.

import { NEWLINE } from './markdown-lines.js';

export function createSource() {
  const parts = [];
  let whole = '';
  let base = 0; // offset of the tail's first unit in the whole text
  let tail = '';
  return {
    append(text) {
      parts.push(text);
      tail += text;
    },
    get length() {
      return base + tail.length;
    },
    slice(start, end = base + tail.length) {
      return tail.slice(start - base, end - base);
    },
    // The first line break at or after `at`: { index, text }, or null.
    lineBreak(at) {
      NEWLINE.lastIndex = at - base;
      const m = NEWLINE.exec(tail);
      return m && { index: m.index + base, text: m[0] };
    },
    // The text before `at` will not be read again.
    forget(at) {
      if (at <= base) return;
      tail = tail.slice(at - base);
      base = at;
    },
    // The whole text, joined when asked for.
    get text() {
      if (parts.length) {
        whole += parts.join('');
        parts.length = 0;
      }
      return whole;
    },
  };
}
