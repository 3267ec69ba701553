// The summary of the conversation records (`spis.json` beside them): each
// record's meta as last read, with the size and modification time its file
// had then. Opening the list reads the folder's listing and this one file
// instead of a thousand records. An entry is taken instead of its record
// only while the file still has that size and time, and only when that time
// is safely older than a moment known to precede the entry's reading (its
// `bound`, by the folder's clock): a record rewritten within the file
// system's time granularity keeps its size and time, and is read again
// rather than believed. A summary that cannot be read is rebuilt from the
// records, never believed.

const encoder = new TextEncoder();

export const SUMMARY_NAME = 'spis.json';
const SUMMARY_VERSION = 1;
// Coarser than any file system's modification times (FAT keeps 2 s).
export const RACY_MS = 3000;

const isRecord = (v) => Boolean(v) && typeof v === 'object' && !Array.isArray(v);

// The entries of a summary's text by record file name, or an empty map when
// the text is no summary of this version (cut short, not JSON, another
// shape). Entries of another shape are left out and read again.
export function parseSummary(text, validMeta) {
  const out = new Map();
  let doc;
  try {
    doc = JSON.parse(text);
  } catch {
    return out;
  }
  if (!isRecord(doc) || doc.version !== SUMMARY_VERSION || !isRecord(doc.records)) return out;
  for (const [name, e] of Object.entries(doc.records)) {
    if (!isRecord(e) || ![e.size, e.mtime, e.bound].every(Number.isFinite) || !validMeta(e.meta)) continue;
    if (name !== `${e.meta.conv}.meta.json`) continue;
    out.set(name, e);
  }
  return out;
}

export function summaryBytes(entries) {
  const records = {};
  for (const [name, e] of entries) records[name] = { size: e.size, mtime: e.mtime, bound: e.bound, meta: e.meta };
  return encoder.encode(JSON.stringify({ version: SUMMARY_VERSION, records }));
}

// Whether the summary's entry still stands for the record file `file`
// (its File, as listed).
export function stillHolds(entry, file) {
  return (
    !!entry &&
    !!file &&
    entry.size === file.size &&
    entry.mtime === file.lastModified &&
    file.lastModified < entry.bound - RACY_MS
  );
}

// A moment, by the folder's clock, known to come before any record read
// after a listing: the newest time the listing shows (the old summary's
// included), but never later than the page's clock when it began (a file
// dated in the future proves nothing).
export function readBound(listedTimes, startedAt) {
  let newest = -Infinity;
  for (const t of listedTimes) if (Number.isFinite(t) && t > newest) newest = t;
  return Math.min(newest, startedAt);
}
