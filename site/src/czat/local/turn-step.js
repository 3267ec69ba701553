// One model step through the cloud's step service: the history sent in the
// form the service takes, and the step's NDJSON stream read into its result
// or its error.

import { isMessageRecord } from '../agent-core.js';
import { isActiveRecord } from './records.js';

// What the model sees: message records only, without the versions the user
// replaced.
export function forServer(history) {
  return history.filter(isActiveRecord).map((m) => {
    const out = { role: m.role, parts: m.parts };
    if (m.provider) out.provider = m.provider;
    if (m.model) out.model = m.model;
    return out;
  });
}

function errorFields(ev, fallbackCode, fallbackMessage) {
  const out = {
    code: ev && ev.code != null ? String(ev.code) : fallbackCode,
    message: ev && ev.message != null ? String(ev.message) : fallbackMessage,
  };
  if (ev && ev.action != null) out.action = ev.action;
  if (ev && ev.url != null) out.url = ev.url;
  return out;
}

// One model step. Resolves with { result } on success, { error } or
// { result, error } on failure; throws when the request cannot be sent or the
// stream breaks (the abort signal included).
export async function postStep(deps, request, signal, emit) {
  const fetchFn = deps.fetch || globalThis.fetch;
  const authorization = await deps.authHeader();
  const res = await fetchFn(`${deps.chatUrl}/step`, {
    method: 'POST',
    headers: { Authorization: authorization, 'Content-Type': 'application/json' },
    body: JSON.stringify({ provider: request.provider, model: request.model, history: forServer(request.history) }),
    signal,
  });

  if (!res.ok) {
    let body = {};
    try {
      const parsed = JSON.parse(await res.text());
      if (parsed && typeof parsed === 'object') body = parsed;
    } catch {
      // An unreadable body counts as empty.
    }
    if (res.status === 401) deps.onUnauthorized?.();
    if (res.status === 403 && body.error === 'komunikat') deps.onNotice?.();
    const error = {
      code: body.error ? String(body.error) : 'blad',
      message: body.message ? String(body.message) : `Błąd czatu (${res.status}). Spróbuj ponownie.`,
    };
    if (body.action != null) error.action = body.action;
    if (body.url != null) error.url = body.url;
    return { error };
  }

  let result = null;
  let errorEvent = null;
  const handleLine = (line) => {
    const t = line.trim();
    if (!t) return;
    let ev;
    try {
      ev = JSON.parse(t);
    } catch {
      return;
    }
    if (!ev || typeof ev !== 'object') return;
    if (ev.type === 'step') result = ev;
    else if (ev.type === 'error') errorEvent = ev;
    else if (ev.type === 'usage' || ev.type === 'ping') return;
    else emit(ev);
  };

  if (res.body) {
    const reader = res.body.getReader();
    const decoder = new TextDecoder('utf-8');
    let buf = '';
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      buf += decoder.decode(value, { stream: true });
      let nl;
      while ((nl = buf.indexOf('\n')) >= 0) {
        handleLine(buf.slice(0, nl));
        buf = buf.slice(nl + 1);
      }
    }
    buf += decoder.decode();
    if (buf.trim()) handleLine(buf);
  }

  if (!result) {
    return {
      error: errorEvent
        ? errorFields(errorEvent, 'blad', 'Połączenie z czatem zostało przerwane. Spróbuj ponownie.')
        : { code: 'siec', message: 'Połączenie z czatem zostało przerwane. Spróbuj ponownie.' },
    };
  }
  // A step without a usable assistant message is a failed step: storing it
  // would leave a record the conversation cannot be shown or continued with.
  if (result.ok === false || !isMessageRecord(result.message) || result.message.role !== 'assistant') {
    return {
      result,
      error: errorEvent
        ? errorFields(errorEvent, 'blad', 'Model nie odpowiedział.')
        : { code: 'blad', message: 'Model nie odpowiedział.' },
    };
  }
  return { result };
}
