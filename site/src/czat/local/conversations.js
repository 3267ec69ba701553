// The conversations kept under the hidden store folder: for each one a
// document of its messages and a small record of its title, times and costs.

import { CONV_DIR, CONV_RE } from './constants.js';
import { isNotFound } from './errors.js';
import { comparePathUnits, hiddenDir, writeWhole } from './disk.js';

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

export function createConversations(folder) {
  async function listConversations() {
    const dir = await hiddenDir(folder.root, CONV_DIR, false);
    if (!dir) return [];
    const out = [];
    for await (const handle of dir.values()) {
      if (handle.kind !== 'file' || !handle.name.endsWith('.meta.json')) continue;
      let rec;
      try {
        rec = JSON.parse(await (await handle.getFile()).text());
      } catch {
        continue;
      }
      if (!rec || typeof rec !== 'object' || typeof rec.conv !== 'string' || !CONV_RE.test(rec.conv)) continue;
      out.push(rec);
    }
    const when = (r) => String(r.updated_at ?? r.created_at ?? '');
    out.sort((a, b) => comparePathUnits(when(b), when(a)));
    return out;
  }

  async function loadConversation(id) {
    if (typeof id !== 'string' || !CONV_RE.test(id)) return null;
    const dir = await hiddenDir(folder.root, CONV_DIR, false);
    if (!dir) return null;
    const meta = await readJson(dir, `${id}.meta.json`);
    if (!meta || typeof meta !== 'object' || Array.isArray(meta)) return null;
    const doc = await readJson(dir, `${id}.json`);
    // Values that are no record at all (a null stored from a broken step
    // answer) carry nothing and are dropped; records of other shapes are kept
    // as they are, and only message records are shown or sent to the model.
    const messages = doc && Array.isArray(doc.messages) ? doc.messages.filter(isRecord) : [];
    return { meta, messages };
  }

  async function writeConversation(meta, messages) {
    const dir = await hiddenDir(folder.root, CONV_DIR, true);
    const doc = encoder.encode(JSON.stringify({ version: 1, conversation_id: meta.conv, messages }));
    await writeWhole(await dir.getFileHandle(`${meta.conv}.json`, { create: true }), doc);
    meta.bytes = doc.length;
    await writeWhole(await dir.getFileHandle(`${meta.conv}.meta.json`, { create: true }), encoder.encode(JSON.stringify(meta)));
    return doc.length;
  }

  function saveConversation(meta, messages) {
    return folder.withLock(`rozmowa:${meta.conv}`, () => writeConversation(meta, messages));
  }

  // What the user did later with a change the turn recorded (undid it,
  // applied a proposal) goes into that change's own record, so a reopened
  // conversation tells the same. Readers that know nothing of these fields
  // pass over them. False when the conversation or the change is not there.
  function updateChange(id, callId, path, fields) {
    return folder.withLock(`rozmowa:${id}`, async () => {
      const loaded = await loadConversation(id);
      if (!loaded) return false;
      const change = loaded.messages
        .flatMap((m) => (m.role === 'tool' && Array.isArray(m.changes) ? m.changes : []))
        .find((c) => isRecord(c) && String(c.call_id) === String(callId) && String(c.path) === String(path));
      if (!change) return false;
      Object.assign(change, fields);
      await writeConversation(loaded.meta, loaded.messages);
      return true;
    });
  }

  // The title the user gave (checked by the caller). False when the
  // conversation is not there.
  function renameConversation(id, title) {
    return folder.withLock(`rozmowa:${id}`, async () => {
      const loaded = await loadConversation(id);
      if (!loaded) return false;
      loaded.meta.title = title;
      await writeConversation(loaded.meta, loaded.messages);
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

  return { listConversations, loadConversation, saveConversation, updateChange, renameConversation, deleteConversation };
}
