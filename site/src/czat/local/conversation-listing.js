// The list of kept conversations: their records read through the summary,
// which stands in for every record whose file has not changed since.

import { CONV_DIR, CONV_RE } from './constants.js';
import { comparePathUnits, hiddenDir, writeWholeAt } from './disk.js';
import { parseSummary, readBound, stillHolds, summaryBytes, SUMMARY_NAME } from './conversation-summary.js';

const LIST_READS_AT_ONCE = 16;

// `fn` over `items` with at most `limit` calls running; the results in order.
export async function inParallel(items, limit, fn) {
  const out = new Array(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const i = next++;
      out[i] = await fn(items[i]);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
  return out;
}

export function isRecord(value) {
  return Boolean(value) && typeof value === 'object' && !Array.isArray(value);
}

const validMeta = (rec) => isRecord(rec) && typeof rec.conv === 'string' && CONV_RE.test(rec.conv);

async function readMeta(file) {
  try {
    const rec = JSON.parse(await file.text());
    return validMeta(rec) ? rec : null;
  } catch {
    return null;
  }
}

// The summary as it is on disk: its entries and when it was written.
async function readSummary(handle) {
  if (!handle) return { entries: new Map(), writtenAt: -Infinity };
  try {
    const file = await handle.getFile();
    return { entries: parseSummary(await file.text(), validMeta), writtenAt: file.lastModified };
  } catch {
    return { entries: new Map(), writtenAt: -Infinity };
  }
}

// Each record's File (its size and time), null for one that went away.
function statAll(handles) {
  return inParallel(handles, LIST_READS_AT_ONCE, async (h) => {
    try {
      return await h.getFile();
    } catch {
      return null;
    }
  });
}

// A summary that no longer matches the records is written anew; it is
// only ever a shortcut, so a write the folder refuses changes nothing.
function rewriteSummary(folder, dir, entries) {
  return folder
    .withLock('rozmowy:spis', async () => writeWholeAt(folder.root, dir, SUMMARY_NAME, summaryBytes(entries)))
    .catch(() => {});
}

// The records of the conversations kept in `folder`, newest first.
export async function listConversations(folder) {
  const startedAt = Date.now();
  const dir = await hiddenDir(folder.root, CONV_DIR, false);
  if (!dir) return [];
  const handles = [];
  let summaryHandle = null;
  for await (const handle of dir.values()) {
    if (handle.kind !== 'file') continue;
    if (handle.name === SUMMARY_NAME) summaryHandle = handle;
    else if (handle.name.endsWith('.meta.json')) handles.push(handle);
  }
  const summary = await readSummary(summaryHandle);
  // The listing's own metadata (the desktop folder hands it over with the
  // names) tells which records changed since their entries were read.
  // Each read waits on the folder (a round trip through the window's
  // bridge): several in flight at once make a long list open fast.
  const files = await statAll(handles);
  const entries = new Map();
  const stale = [];
  handles.forEach((h, i) => {
    const known = summary.entries.get(h.name);
    if (stillHolds(known, files[i])) entries.set(h.name, known);
    else if (files[i]) stale.push(i);
  });
  const bound = readBound([summary.writtenAt, ...files.map((f) => f?.lastModified)], startedAt);
  const read = await inParallel(stale, LIST_READS_AT_ONCE, (i) => readMeta(files[i]));
  stale.forEach((i, k) => {
    const f = files[i];
    if (read[k]) entries.set(handles[i].name, { size: f.size, mtime: f.lastModified, bound, meta: read[k] });
  });
  if (stale.length || entries.size !== summary.entries.size) rewriteSummary(folder, dir, entries);
  const out = [...entries.values()].map((e) => ({ ...e.meta }));
  const when = (r) => String(r.updated_at ?? r.created_at ?? '');
  out.sort((a, b) => comparePathUnits(when(b), when(a)));
  return out;
}
