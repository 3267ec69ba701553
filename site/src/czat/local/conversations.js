// The conversations kept under the hidden store folder: for each one a
// document of its messages and a small record of its title, times and costs.

import { CONV_DIR, CONV_RE } from './constants.js';
import { isNotFound } from './errors.js';
import { comparePathUnits, hiddenDir, writeWholeAt } from './disk.js';
import { isMessageRecord, toolMessage } from '../agent-core.js';
import { isActiveRecord } from './records.js';
import { parseSummary, readBound, stillHolds, summaryBytes, SUMMARY_NAME } from './conversation-summary.js';

const encoder = new TextEncoder();

function isRecord(value) {
  return Boolean(value) && typeof value === 'object' && !Array.isArray(value);
}

async function readJson(dir, name) {
  try {
    const handle = await dir.getFileHandle(name);
    return JSON.parse(await (await handle.getFile()).text());
  } catch {
    return undefined;
  }
}

// The document of a conversation as read: { missing } when there is none
// yet, { damaged } when its bytes cannot be read as a document (cut short,
// not JSON, `messages` not a list), otherwise its messages and the fields
// this version of the page does not know, which the next save keeps.
async function readDocument(dir, name) {
  let text;
  try {
    text = await (await (await dir.getFileHandle(name)).getFile()).text();
  } catch (err) {
    if (isNotFound(err)) return { missing: true };
    return { damaged: true };
  }
  let doc;
  try {
    doc = JSON.parse(text);
  } catch {
    return { damaged: true };
  }
  if (!isRecord(doc) || !Array.isArray(doc.messages)) return { damaged: true };
  const { version: _v, conversation_id: _c, messages, ...extra } = doc;
  return { messages, extra };
}

export const INTERRUPTED_TOOL =
  'Przerwano: aplikacja została zamknięta, zanim to narzędzie skończyło. Sprawdź plik, zanim spróbujesz ponownie.';

// A conversation cut off while its tools ran (the app closed or crashed)
// ends with the model's tool calls and not all of their results; the step
// service refuses such a history. Every call of the last assistant message
// without a result gets one saying it was interrupted, merged into the
// tool message that follows it or in a new one.
export function closeDangling(messages) {
  let at = messages.length - 1;
  while (at >= 0 && !(isActiveRecord(messages[at]) && messages[at].role === 'assistant')) at--;
  if (at < 0) return messages;
  const calls = messages[at].parts.filter((p) => p && p.type === 'tool_call');
  if (calls.length === 0) return messages;
  const answered = new Set();
  let toolAt = -1;
  for (let i = at + 1; i < messages.length; i++) {
    const m = messages[i];
    if (!isMessageRecord(m) || m.role !== 'tool') continue;
    if (toolAt < 0) toolAt = i;
    for (const p of m.parts) if (p && p.type === 'tool_result') answered.add(p.call_id);
  }
  const missing = calls
    .filter((c) => !answered.has(c.id))
    .map((c) => ({ call_id: c.id, output: INTERRUPTED_TOOL, is_error: true }));
  if (missing.length === 0) return messages;
  const out = messages.slice();
  if (toolAt >= 0) {
    out[toolAt] = { ...out[toolAt], parts: [...out[toolAt].parts, ...toolMessage(missing).parts] };
  } else {
    out.splice(at + 1, 0, toolMessage(missing));
  }
  return out;
}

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

export function createConversations(folder) {
  // Conversations whose last save the folder refused, by id.
  const unsaved = new Map();
  // Titles the user gave in this page, by conversation.
  const renamed = new Map();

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
  function rewriteSummary(dir, entries) {
    return folder
      .withLock('rozmowy:spis', async () => writeWholeAt(folder.root, dir, SUMMARY_NAME, summaryBytes(entries)))
      .catch(() => {});
  }

  async function listConversations() {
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
    if (stale.length || entries.size !== summary.entries.size) rewriteSummary(dir, entries);
    const out = [...entries.values()].map((e) => ({ ...e.meta }));
    const when = (r) => String(r.updated_at ?? r.created_at ?? '');
    out.sort((a, b) => comparePathUnits(when(b), when(a)));
    return out;
  }

  async function loadConversation(id) {
    if (typeof id !== 'string' || !CONV_RE.test(id)) return null;
    const held = unsaved.get(id);
    if (held) return { meta: { ...held.meta }, messages: held.messages.slice(), extra: held.extra, damaged: false };
    const dir = await hiddenDir(folder.root, CONV_DIR, false);
    if (!dir) return null;
    const meta = await readJson(dir, `${id}.meta.json`);
    if (!meta || typeof meta !== 'object' || Array.isArray(meta)) return null;
    const doc = await readDocument(dir, `${id}.json`);
    // A document that cannot be read is never written over: the caller is
    // told, and the file stays as it is for the user (or a later version of
    // the page) to recover.
    if (doc.damaged) return { meta, messages: [], extra: {}, damaged: true };
    // Values that are no record at all (a null stored from a broken step
    // answer) carry nothing and are dropped; records of other shapes are kept
    // as they are, and only message records are shown or sent to the model.
    const messages = doc.missing ? [] : closeDangling(doc.messages.filter(isRecord));
    return { meta, messages, extra: doc.extra ?? {}, damaged: false };
  }

  // `extra`: the document's fields this page does not know, kept as read.
  async function writeConversation(meta, messages, extra = {}) {
    const dir = await hiddenDir(folder.root, CONV_DIR, true);
    // A turn that was running while the user renamed its conversation
    // saves with the record it started from; the new title wins.
    if (renamed.has(meta.conv)) meta.title = renamed.get(meta.conv);
    const doc = encoder.encode(JSON.stringify({ ...extra, version: 1, conversation_id: meta.conv, messages }));
    await writeWholeAt(folder.root, dir, `${meta.conv}.json`, doc);
    meta.bytes = doc.length;
    await writeWholeAt(folder.root, dir, `${meta.conv}.meta.json`, encoder.encode(JSON.stringify(meta)));
    return doc.length;
  }

  // A save the folder refuses (read-only, full) keeps the conversation in
  // memory for the life of the page, so it can still be continued; the
  // error still reaches the caller, which says so.
  function saveConversation(meta, messages, extra = {}) {
    const keep = () => unsaved.set(meta.conv, { meta: { ...meta }, messages: messages.slice(), extra });
    return folder
      .withLock(`rozmowa:${meta.conv}`, () => writeConversation(meta, messages, extra))
      .then(
        (n) => {
          unsaved.delete(meta.conv);
          return n;
        },
        (err) => {
          keep();
          throw err;
        },
      );
  }

  // What the user did later with a change the turn recorded (undid it,
  // applied a proposal) goes into that change's own record, so a reopened
  // conversation tells the same. Readers that know nothing of these fields
  // pass over them. False when the conversation or the change is not there,
  // or the document cannot be read (it is never written over).
  function updateChange(id, callId, path, fields) {
    return folder.withLock(`rozmowa:${id}`, async () => {
      const loaded = await loadConversation(id);
      if (!loaded || loaded.damaged) return false;
      const change = loaded.messages
        .flatMap((m) => (m.role === 'tool' && Array.isArray(m.changes) ? m.changes : []))
        .find((c) => isRecord(c) && String(c.call_id) === String(callId) && String(c.path) === String(path));
      if (!change) return false;
      Object.assign(change, fields);
      await writeConversation(loaded.meta, loaded.messages, loaded.extra);
      return true;
    });
  }

  // The title the user gave (checked by the caller). Only the record is
  // rewritten: the messages stay as stored, even in a document this page
  // cannot read. False when the conversation is not there.
  function renameConversation(id, title) {
    return folder.withLock(`rozmowa:${id}`, async () => {
      const loaded = await loadConversation(id);
      if (!loaded) return false;
      const dir = await hiddenDir(folder.root, CONV_DIR, true);
      const meta = { ...loaded.meta, title };
      await writeWholeAt(folder.root, dir, `${id}.meta.json`, encoder.encode(JSON.stringify(meta)));
      renamed.set(id, title);
      const held = unsaved.get(id);
      if (held) held.meta.title = title;
      return true;
    });
  }

  async function deleteConversation(id) {
    const dir = await hiddenDir(folder.root, CONV_DIR, false);
    if (!dir) return;
    for (const name of [`${id}.json`, `${id}.meta.json`]) {
      try {
        await dir.removeEntry(name);
      } catch (err) {
        if (!isNotFound(err)) throw err;
      }
    }
  }

  return {
    listConversations,
    loadConversation,
    saveConversation,
    updateChange,
    renameConversation,
    deleteConversation,
  };
}
