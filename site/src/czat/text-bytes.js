// Bytes as text and the UTF-8 size of a text, by the folder's rules: what
// is binary is never shown or edited as text, and sizes are counted the way
// the file will be written.

import { hasEarlyZero } from './folder-rules.js';

function toBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return new Uint8Array(0);
}

/**
 * The bytes as text, or null for binary content: a zero byte among the first
 * 8000 bytes, or anything that is not valid UTF-8. A byte-order mark is kept
 * so that an edited file is written back with the bytes it had.
 */
export function asText(bytes) {
  const b = toBytes(bytes);
  if (hasEarlyZero(b)) return null;
  try {
    return new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(b);
  } catch {
    return null;
  }
}

/** UTF-8 length of a text (a lone surrogate counts as the 3 bytes of U+FFFD). */
export function byteLength(text) {
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        n += 4;
        i++;
      } else n += 3;
    } else n += 3;
  }
  return n;
}
