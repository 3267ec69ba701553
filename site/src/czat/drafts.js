// Unsent messages, one per conversation (and one for a conversation not yet
// started), kept in the page's storage so that a reload, a closed window or
// a crashed page gives them back. Writing on every keystroke is cheap: a
// draft is a few kilobytes at most.

const PREFIX = 'vantel-czat-szkic:';
const NEW = 'nowa';

function keyOf(conversationId) {
  return PREFIX + (conversationId ? `r:${conversationId}` : NEW);
}

export function createDrafts(storage = globalThis.localStorage) {
  function get(conversationId) {
    try {
      return storage?.getItem(keyOf(conversationId)) ?? '';
    } catch {
      return '';
    }
  }

  function put(conversationId, text) {
    try {
      if (String(text ?? '').trim()) storage?.setItem(keyOf(conversationId), String(text));
      else storage?.removeItem(keyOf(conversationId));
    } catch {
      // Storage full or refused: the draft lives on only in the box.
    }
  }

  // A conversation that has just been given its id keeps the draft typed
  // while it had none.
  function move(fromId, toId) {
    const text = get(fromId);
    put(fromId, '');
    if (text) put(toId, text);
  }

  return { get, put, move };
}
