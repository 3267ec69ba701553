// The record of a file too large to read whole: its beginning only, read
// straight from the file or through the batched reads.

import { largeEtag } from './ids.js';

// How much of a file over MAX_READ is read: its beginning, enough to tell
// text from binary, to show and to read from. The record says `partial`, and
// nothing is ever written from it.
export const LARGE_HEAD_BYTES = 256 * 1024;

// The bytes up to the last whole UTF-8 character: a head cut inside one
// would read as binary.
export function wholeCharacters(bytes) {
  let end = bytes.length;
  let back = 0;
  while (back < 3 && end - back - 1 >= 0 && (bytes[end - back - 1] & 0xc0) === 0x80) back++;
  const lead = end - back - 1;
  if (lead < 0) return bytes;
  const b = bytes[lead];
  const need = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
  return need > back + 1 ? bytes.subarray(0, lead) : bytes;
}

// The record of a file too large to read whole: its head (a single zero
// byte, which reads as binary, when no head could be read).
export function placeholder(size, mtime, head) {
  return {
    body: head ? wholeCharacters(head) : new Uint8Array(1),
    size,
    etag: largeEtag(size, mtime),
    versionId: null,
    lastModified: new Date(mtime).toISOString(),
    partial: true,
  };
}

export async function headOfFile(file) {
  if (typeof file.slice !== 'function') return null;
  return new Uint8Array(await file.slice(0, LARGE_HEAD_BYTES).arrayBuffer());
}

export async function headThroughBatch(batch, handle) {
  const [a] = await batch.read([handle], { maxBytes: LARGE_HEAD_BYTES });
  return a && !a.error && a.bytes ? a.bytes.slice() : null;
}
