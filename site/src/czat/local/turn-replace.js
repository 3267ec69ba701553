// Which user message a turn answers when it is not simply the next one: a
// repeat of a message left unanswered, or an edit and resend (or a new
// answer) that puts the turn in place of an earlier message.

import { isActiveRecord, ownWords } from './records.js';

/**
 * A turn that failed before any answer leaves the user's message as the last
 * one stored. Sending the same text again (the page's retry, or the text it
 * gave back into the box) answers that message rather than asking the model
 * the same thing twice in a row; the stored copy is replaced by the new one.
 */
export function dropUnansweredRepeat(history, message) {
  let last = history.length - 1;
  while (last >= 0 && !isActiveRecord(history[last])) last--;
  if (last < 0 || history[last].role !== 'user') return;
  const own = history[last].parts.at(-1);
  if (own && own.type === 'text' && own.text === message) history.splice(last, 1);
}

export const REPLACED_GONE_TEXT =
  'Tej wiadomości nie ma już w rozmowie w tej postaci: rozmowa zmieniła się w innym oknie. Otwórz ją ponownie z listy i spróbuj jeszcze raz.';

// Which earlier message a turn is sent in place of: `at` counts the user's
// messages still in the conversation from 0, `text` is that message's own
// words as the page showed them (so a conversation changed meanwhile in
// another window is not cut at the wrong place). Null when the body asks
// for none, false when it asks in a form the loop cannot use.
export function replaceRequest(body) {
  const r = body.replace;
  if (r === undefined || r === null) return null;
  if (typeof r !== 'object' || !Number.isInteger(r.at) || r.at < 0 || typeof r.text !== 'string') return false;
  return { at: r.at, text: r.text.trim() };
}

/**
 * Edit and resend, or a new answer to the last message: the user's message
 * number `at` and everything after it stay in the record marked `replaced`
 * (the model no longer sees them; the page shows them folded, with their
 * change cards and undo), and the new message follows them. False when that
 * message is not there as the page showed it.
 */
export function markReplaced(history, replace) {
  let seen = -1;
  let from = -1;
  for (let i = 0; i < history.length && from < 0; i++) {
    const m = history[i];
    if (isActiveRecord(m) && m.role === 'user' && ++seen === replace.at) from = i;
  }
  if (from < 0 || ownWords(history[from]).trim() !== replace.text) return false;
  for (let i = from; i < history.length; i++) {
    if (isActiveRecord(history[i])) history[i] = { ...history[i], replaced: true };
  }
  return true;
}
