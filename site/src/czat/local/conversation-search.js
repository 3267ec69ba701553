// Search over every conversation in the folder, titles and text alike. The
// first search reads each conversation once; later ones read only those
// whose record changed since (a turn, a rename), so a search answers from
// memory.

import { inParallel } from './conversation-listing.js';
import { foldText } from '../text-fold.js';

// Case and Polish diacritics are folded, so "zolc" finds "Żółć".
export { foldText };

// What a reader sees of a stored conversation: the user's own words (the
// last text part: the ones before it are folder context for the model) and
// the answers' text.
export function conversationText(messages) {
  const out = [];
  for (const m of Array.isArray(messages) ? messages : []) {
    // Versions the user replaced are no longer the conversation.
    if (m?.replaced === true) continue;
    const parts = Array.isArray(m?.parts)
      ? m.parts.filter((p) => p && p.type === 'text' && typeof p.text === 'string')
      : [];
    if (m.role === 'user' && parts.length) out.push(parts.at(-1).text);
    else if (m.role === 'assistant') for (const p of parts) out.push(p.text);
  }
  return out.join('\n');
}

// Conversations read at once while the index is built.
const READS_AT_ONCE = 8;

const stampOf = (meta) => `${meta.updated_at ?? ''}|${meta.bytes ?? ''}|${meta.title ?? ''}`;

// A few words around the first hit, cut at word boundaries where possible.
function snippet(text, at, length) {
  const from = Math.max(0, at - 40);
  const to = Math.min(text.length, at + length + 60);
  let s = text.slice(from, to).replace(/\s+/g, ' ').trim();
  if (from > 0) s = `…${s}`;
  if (to < text.length) s = `${s}…`;
  return s;
}

// `entries`: [{ meta, text, folded, foldedTitle }]. Every word of the query
// must occur; title hits come first, then the newest.
export function searchEntries(entries, query, limit = 50) {
  const words = foldText(query).split(/\s+/).filter(Boolean);
  if (!words.length) return [];
  const hits = [];
  for (const e of entries) {
    let inTitle = true;
    let first = -1;
    let ok = true;
    for (const w of words) {
      const t = e.foldedTitle.includes(w);
      const at = e.folded.indexOf(w);
      if (!t && at < 0) {
        ok = false;
        break;
      }
      if (!t) inTitle = false;
      if (at >= 0 && (first < 0 || at < first)) first = at;
    }
    if (!ok) continue;
    hits.push({ e, inTitle, first });
  }
  const when = (h) => String(h.e.meta.updated_at ?? h.e.meta.created_at ?? '');
  hits.sort((a, b) =>
    a.inTitle !== b.inTitle ? (a.inTitle ? -1 : 1) : when(b) < when(a) ? -1 : when(b) > when(a) ? 1 : 0,
  );
  // Folding keeps the length of Polish text, so an offset in the folded
  // text is one in the original.
  return hits.slice(0, limit).map(({ e, first }) => ({
    conv: e.meta.conv,
    title: e.meta.title,
    updated_at: e.meta.updated_at,
    created_at: e.meta.created_at,
    snippet: first >= 0 && e.folded.length === e.text.length ? snippet(e.text, first, words[0].length) : '',
  }));
}

// `conversations`: { listConversations(), loadConversation(id) }.
export function createConversationIndex(conversations) {
  const entries = new Map();
  let listed = null;

  // The list as the store last read it: entries whose record changed are
  // read again at the next search, those gone are dropped.
  function sync(list) {
    listed = list;
    const keep = new Set(list.map((m) => m.conv));
    for (const id of entries.keys()) if (!keep.has(id)) entries.delete(id);
  }

  function forget(id) {
    entries.delete(id);
  }

  async function search(query, limit) {
    if (!listed) sync(await conversations.listConversations());
    const metas = listed;
    const stale = metas.filter((meta) => entries.get(meta.conv)?.stamp !== stampOf(meta));
    await inParallel(stale, READS_AT_ONCE, async (meta) => {
      const loaded = await conversations.loadConversation(meta.conv);
      if (!loaded) return;
      const text = conversationText(loaded.messages);
      entries.set(meta.conv, {
        stamp: stampOf(meta),
        meta,
        text,
        folded: foldText(text),
        foldedTitle: foldText(meta.title),
      });
    });
    const out = [];
    for (const meta of metas) {
      const e = entries.get(meta.conv);
      if (e && e.stamp === stampOf(meta)) out.push(e);
    }
    return searchEntries(out, query, limit);
  }

  return { sync, forget, search };
}
