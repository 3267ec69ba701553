// Ids, entity tags and small values of the store.

const VERSION_ID_RE = /^[0-9a-z]{9}-[0-9a-f]{6}$/;

function randomHex(bytes, random) {
  const buf = new Uint8Array(bytes);
  (random || ((b) => globalThis.crypto.getRandomValues(b)))(buf);
  let out = '';
  for (const b of buf) out += b.toString(16).padStart(2, '0');
  return out;
}

// Version ids sort as plain strings in time order: the timestamp part only
// ever grows within one sequence, even when the clock stands still or steps
// back. `floorMs` lifts one id above a folder's newest version (written by a
// clock that ran ahead) without moving the sequence itself there. Every
// store keeps a sequence of its own.
export function versionIdSequence() {
  let lastMs = 0;
  return function nextVersionId(nowMs = Date.now(), random, floorMs = 0) {
    let ms = Math.floor(nowMs);
    if (ms <= lastMs) ms = lastMs + 1;
    lastMs = ms;
    if (ms < floorMs) ms = floorMs;
    return `${ms.toString(36).padStart(9, '0')}-${randomHex(3, random)}`;
  };
}

// Largest timestamp an id can carry in its nine digits; a newest id close to
// it (a corrupted clock) is not followed there, so ids keep their form.
export const VERSION_MS_CAP = 36 ** 9 - 1 - 1e12;

export function versionMs(vid) {
  return parseInt(vid.slice(0, 9), 36);
}

export function isVersionId(text) {
  return typeof text === 'string' && VERSION_ID_RE.test(text);
}

export function vidTime(vid) {
  return new Date(parseInt(String(vid).slice(0, 9), 36)).toISOString();
}

export function newConversationId(nowMs = Date.now(), random) {
  return `${Math.floor(nowMs).toString(36)}-${randomHex(5, random)}`;
}

export async function etagOf(bytes) {
  const digest = new Uint8Array(await globalThis.crypto.subtle.digest('SHA-256', bytes));
  let hex = '';
  for (const b of digest.subarray(0, 10)) hex += b.toString(16).padStart(2, '0');
  return `"${hex}"`;
}

export function largeEtag(size, mtimeMs) {
  return `"duzy-${size}-${mtimeMs}"`;
}

export function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

export function conversationTitle(message) {
  return String(message).replace(/\s+/g, ' ').slice(0, 60);
}

export function round6(x) {
  return Math.round(x * 1e6) / 1e6;
}

// A sequence for callers outside a store; every store keeps its own.
export const newVersionId = versionIdSequence();
