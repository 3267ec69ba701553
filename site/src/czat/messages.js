// Conversation messages: the records a conversation holds, how the page is
// shown them, and the messages a turn adds.

const MESSAGE_ROLES = new Set(['user', 'assistant', 'tool']);

/**
 * Whether a value can stand in a conversation as a message: an object with
 * a known role and a list of parts. Further fields are the record's own
 * business and do not matter here.
 */
export function isMessageRecord(m) {
  return (
    Boolean(m) && typeof m === 'object' && !Array.isArray(m) && MESSAGE_ROLES.has(m.role) && Array.isArray(m.parts)
  );
}

/**
 * Messages as the chat page shows them: no provider-private parts, no extra
 * fields. Records that are not messages at all (a broken answer stored by an
 * older version) are left out rather than breaking the whole conversation.
 */
export function forDisplay(messages) {
  return (Array.isArray(messages) ? messages : []).filter(isMessageRecord).map((m) => {
    const shown = { role: m.role };
    if (m.provider !== undefined) shown.provider = m.provider;
    if (m.model !== undefined) shown.model = m.model;
    if (m.ts !== undefined) shown.ts = m.ts;
    shown.parts = (Array.isArray(m.parts) ? m.parts : []).filter((p) => p && p.type !== 'opaque');
    if (Array.isArray(m.changes)) shown.changes = m.changes.filter((c) => c && typeof c === 'object');
    if (m.usage && typeof m.usage === 'object') shown.usage = m.usage;
    if (m.partial === true) shown.partial = true;
    return shown;
  });
}

/** "[Dzisiejsza data: YYYY-MM-DD]" in UTC; every user message carries it. */
export function dateMessagePart(now = new Date()) {
  return { type: 'text', text: `[Dzisiejsza data: ${now.toISOString().slice(0, 10)}]` };
}

export function userMessage(text, extraParts = []) {
  return { role: 'user', parts: [...extraParts, { type: 'text', text }], ts: new Date().toISOString() };
}

/** One tool message answering the calls of a step; results carry call_id, output, is_error. */
export function toolMessage(results) {
  return {
    role: 'tool',
    parts: results.map((r) => ({
      type: 'tool_result',
      call_id: r.call_id ?? r.callId,
      output: r.output,
      is_error: Boolean(r.is_error ?? r.isError),
    })),
    ts: new Date().toISOString(),
  };
}
