// The start on the conversation the user left. It is a suggestion, never a
// move of its own: anything the user does before it has arrived (a key, a
// click, a tap anywhere but the folder gate) wins, and the conversation is
// shown only when the page is still as it started: no conversation chosen,
// no answer running, the message box as it was given back.

const LAST_KEY = 'vantel-czat-ostatnia';

// The conversation left open by this user in this storage mode, or null.
export function lastConversation(owner, storage, store = globalThis.localStorage) {
  try {
    const kept = JSON.parse(store?.getItem(LAST_KEY) ?? 'null');
    if (!kept || typeof kept !== 'object' || typeof kept.id !== 'string' || !kept.id) return null;
    return kept.owner === owner && kept.storage === storage ? kept.id : null;
  } catch {
    return null;
  }
}

export function rememberConversation(owner, storage, id, store = globalThis.localStorage) {
  try {
    if (id) store?.setItem(LAST_KEY, JSON.stringify({ owner, storage, id: String(id) }));
    else store?.removeItem(LAST_KEY);
  } catch {
    // Not remembered; the next start opens a new conversation.
  }
}

const USER_EVENTS = ['pointerdown', 'keydown', 'input', 'paste', 'drop'];

// Counts what the user does on `target` from now on; `ignore(event)` passes
// over events that are not a choice about conversations (the folder gate).
export function watchUser(target, ignore = () => false) {
  let acts = 0;
  const note = (e) => {
    if (!ignore(e)) acts++;
  };
  for (const type of USER_EVENTS) target.addEventListener(type, note, { capture: true, passive: true });
  return {
    count: () => acts,
    stop() {
      for (const type of USER_EVENTS) target.removeEventListener(type, note, { capture: true });
    },
  };
}

// Opens the conversation `id` unless the user has begun anything first.
// `load(id)` reads it; `untouched()` says whether the page is still as it
// started (nothing done by the user included); `show(conv)` puts it on
// screen in one step (no await), so no user action can come between the
// last check and the change. Answers "opened", "gave-way", "gone" (it no
// longer exists) or "failed".
export async function resumeConversation({ id, load, untouched, show }) {
  if (!id || !untouched()) return 'gave-way';
  let conv;
  try {
    conv = await load(id);
  } catch (err) {
    return err?.status === 404 || err?.status === 400 ? 'gone' : 'failed';
  }
  if (!untouched()) return 'gave-way';
  show(conv);
  return 'opened';
}
