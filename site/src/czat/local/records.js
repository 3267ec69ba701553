// The message records of a stored conversation as the turn loop, the list's
// search and the page read them. A record marked `replaced` is an earlier
// version the user edited or asked to answer again: it stays in the record
// (its changes can still be undone) but is no longer part of the
// conversation the model sees.

import { forDisplay, isMessageRecord } from '../agent-core.js';

export function isActiveRecord(m) {
  return isMessageRecord(m) && m.replaced !== true;
}

// The user's own words: the last text part (the parts before it are the
// folder context the page added for the model).
export function ownWords(m) {
  const texts = (Array.isArray(m?.parts) ? m.parts : []).filter(
    (p) => p && p.type === 'text' && typeof p.text === 'string',
  );
  return texts.length ? texts.at(-1).text : '';
}

// The messages in display form, each replaced version still marked so.
export function displayMessages(messages) {
  const records = (Array.isArray(messages) ? messages : []).filter(isMessageRecord);
  return forDisplay(records).map((m, i) => (records[i].replaced === true ? { ...m, replaced: true } : m));
}
