// The turn loop: one user message, then model steps through the cloud's step
// service and the tools run on the folder, until the model stops. The turn
// is answered as the same NDJSON stream the cloud's POST /turn gives, and the
// conversation is saved in the folder after every step.

import {
  executeTool,
  describeCall,
  firstMessageParts,
  dateMessagePart,
  userMessage,
  toolMessage,
  isMessageRecord,
} from '../agent-core.js';
import { LIMITS, LONG_CONVERSATION_BYTES } from './constants.js';
import { cut, messageOf } from './errors.js';
import { newConversationId, conversationTitle, round6 } from './ids.js';
import { regexSearch } from './regex-search.js';

const encoder = new TextEncoder();
// Turn loop

const ABORTED = 'Przerwano przed wykonaniem.';
const STOPPED = 'Przerwano w trakcie wykonywania.';
const TURN_WAIT_TEXT =
  'W tej rozmowie trwa już odpowiedź w innym oknie lub innej kopii aplikacji. Czekam, aż się skończy; potem ta odpowiedź zacznie się od jej wyniku.';
// Tools that change files are waited for even after Stop: a change under way
// is one file's replacement, which ends, and it must reach the record with
// its change card and undo. The reading tools walk and read the whole
// folder and are let go at Stop.
const CHANGING_TOOLS = new Set(['edit_file', 'write_file']);
// After Stop, how long the turn still waits for its record to be saved; a
// folder that does not answer (a stalled mount) gets the save later, on its
// own, and the turn ends now.
const STOP_SAVE_GRACE_MS = 2000;

// Longest text argument of a tool call kept once the call has run.
export const MAX_KEPT_ARGUMENT = 100_000;

// Cuts, in place, every text argument of the message's tool calls longer
// than MAX_KEPT_ARGUMENT, with a note of how long it was.
export function capToolInputs(message) {
  for (const part of Array.isArray(message?.parts) ? message.parts : []) {
    if (!part || part.type !== 'tool_call' || !part.input || typeof part.input !== 'object') continue;
    for (const [key, value] of Object.entries(part.input)) {
      if (typeof value === 'string' && value.length > MAX_KEPT_ARGUMENT) {
        part.input[key] = `${value.slice(0, MAX_KEPT_ARGUMENT)}\n[ucięte w zapisie rozmowy: ${value.length} znaków]`;
      }
    }
  }
}

// Said when a conversation's document cannot be read; the file is left as it is.
export function damagedConversationText(id) {
  return `Nie można odczytać tej rozmowy: plik „.vantel/rozmowy/${id}.json” jest uszkodzony. Zostaje nietknięty; zacznij nową rozmowę.`;
}

export function forServer(history) {
  return history.filter(isMessageRecord).map((m) => {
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

function abortError() {
  const err = new Error('aborted');
  err.name = 'AbortError';
  return err;
}

// Folder work can wait forever in the system (a mount that stopped
// answering). The turn stops waiting for it when Stop is pressed; the work
// is left to end by itself and its outcome is dropped.
export function untilStopped(work, signal) {
  const running = Promise.resolve(work);
  if (!signal) return running;
  running.catch(() => {});
  if (signal.aborted) return Promise.reject(abortError());
  return new Promise((resolve, reject) => {
    const stop = () => reject(abortError());
    signal.addEventListener('abort', stop, { once: true });
    running.then(
      (v) => {
        signal.removeEventListener('abort', stop);
        resolve(v);
      },
      (e) => {
        signal.removeEventListener('abort', stop);
        reject(e);
      },
    );
  });
}

// `work`'s outcome, or `fallback` once `ms` have passed.
function within(work, ms, fallback) {
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve(fallback), ms);
  });
  Promise.resolve(work).catch(() => {});
  return Promise.race([work, late]).finally(() => clearTimeout(timer));
}

const isStop = (err, signal) => err?.name === 'AbortError' && !!signal?.aborted;

function toolCallsOf(message) {
  return Array.isArray(message?.parts) ? message.parts.filter((p) => p && p.type === 'tool_call') : [];
}

function firstLine(text) {
  return cut(String(text ?? '').split('\n')[0], 200);
}

/**
 * A turn that failed before any answer leaves the user's message as the last
 * one stored. Sending the same text again (the page's retry, or the text it
 * gave back into the box) answers that message rather than asking the model
 * the same thing twice in a row; the stored copy is replaced by the new one.
 */
function dropUnansweredRepeat(history, message) {
  let last = history.length - 1;
  while (last >= 0 && !isMessageRecord(history[last])) last--;
  if (last < 0 || history[last].role !== 'user') return;
  const own = history[last].parts.at(-1);
  if (own && own.type === 'text' && own.text === message) history.splice(last, 1);
}

const CONNECTION_CODES = ['siec', 'brak_internetu', 'blad_polaczenia'];

// What the user reads when the connection went in the middle of a turn:
// how far the assistant got, and that its changes are in the folder.
export function stoppedMidway(steps, changes, lastAction) {
  const where = lastAction ? `po kroku ${steps} (ostatnie działanie: ${lastAction})` : `po kroku ${steps}`;
  const kept =
    changes > 0
      ? `Zmiany, które asystent zdążył wprowadzić (${changes}), zostały w folderze; każdą możesz cofnąć na jej karcie.`
      : 'Asystent nie zdążył niczego zmienić w plikach.';
  return `Połączenie z internetem przerwało się w trakcie odpowiedzi, ${where}. ${kept} Wyślij wiadomość jeszcze raz, gdy internet wróci.`;
}

class FolderMovedError extends Error {
  constructor() {
    super('Podczas odpowiedzi połączono inny folder: przerwałem ją, żeby nic z niej nie trafiło do innego folderu.');
    this.name = 'FolderMovedError';
  }
}

// Runs one turn and emits its events; never throws.
export async function runTurn(deps, body, signal, emit) {
  try {
    body = body || {};
    const now = deps.now || (() => Date.now());
    const known = body.conversation_id ? String(body.conversation_id) : null;
    const conv = known ?? newConversationId(now());
    const inner = () => runTurnInner(deps, body, conv, !known, signal, emit);
    if (typeof deps.store.withTurnLock !== 'function') return await inner();
    try {
      await deps.store.withTurnLock(conv, inner, {
        signal,
        onWait: () => emit({ type: 'notice', text: TURN_WAIT_TEXT }),
      });
    } catch (err) {
      // Stopped while waiting for the other turn: nothing was sent or saved.
      if (!isStop(err, signal)) throw err;
      emit({ type: 'error', code: 'przerwano', message: 'Przerwano odpowiedź.' });
      emit({ type: 'done', ok: false });
    }
  } catch (err) {
    emit({ type: 'error', code: 'blad', message: `Coś poszło nie tak: ${cut(messageOf(err), 200)}` });
    emit({ type: 'done', ok: false });
  }
}

async function runTurnInner(deps, body, conv, fresh, signal, emit) {
  const { store } = deps;
  const now = deps.now || (() => Date.now());
  const message = String(body.message ?? '').trim();
  const provider = String(body.provider ?? '');
  const model = String(body.model ?? '');
  const writeMode = body.write_mode === 'propose' ? 'propose' : 'apply';

  let meta;
  let history;
  let docExtra = {};
  if (!fresh) {
    let loaded;
    try {
      loaded = await untilStopped(store.loadConversation(conv), signal);
    } catch (err) {
      if (!isStop(err, signal)) throw err;
      emit({ type: 'error', code: 'przerwano', message: 'Przerwano odpowiedź.' });
      emit({ type: 'done', ok: false });
      return;
    }
    if (!loaded) {
      emit({
        type: 'error',
        code: 'zla_rozmowa',
        message: 'Nie ma tej rozmowy w folderze na komputerze. Zacznij nową.',
      });
      emit({ type: 'done', ok: false });
      return;
    }
    if (loaded.damaged) {
      emit({ type: 'error', code: 'rozmowa_uszkodzona', message: damagedConversationText(loaded.meta.conv) });
      emit({ type: 'done', ok: false });
      return;
    }
    meta = loaded.meta;
    history = loaded.messages.slice();
    docExtra = loaded.extra;
  } else {
    meta = {
      conv,
      title: conversationTitle(message),
      created_at: new Date(now()).toISOString(),
      turns: 0,
      tokens_in: 0,
      tokens_out: 0,
      cost_est: 0,
    };
    history = [];
  }

  dropUnansweredRepeat(history, message);
  // The folder's own notes for a first message; a Stop meanwhile leaves
  // them out and ends the turn below.
  let extra = [];
  if (history.length === 0) {
    try {
      extra = [...(await untilStopped(firstMessageParts(store), signal))];
    } catch (err) {
      if (!isStop(err, signal)) throw err;
    }
  }
  extra.push(dateMessagePart());
  history.push(userMessage(message, extra));
  emit({ type: 'init', conversation_id: meta.conv, provider, model, write_mode: writeMode });

  const totals = { tokens_in: 0, tokens_out: 0, cache_read: 0 };
  let cost = 0;
  let servedBy = model;
  let toolCalls = 0;
  let steps = 0;
  let changeCount = 0;
  let lastAction = '';
  let error = null;
  // A step that could not reach the model after earlier steps did work.
  const lostMidway = () => ({ code: 'brak_internetu', message: stoppedMidway(steps, changeCount, lastAction) });
  const toolCtx = { store, limits: LIMITS, writeMode, regexSearch: deps.regexSearch || regexSearch };
  // The folder the turn started on. Should another be connected meanwhile,
  // the turn ends at once and writes nothing more, its record included: it
  // would land in the other folder.
  const home = store.generation?.();
  const moved = () => home !== undefined && store.generation() !== home;
  const stayHome = () => {
    if (moved()) throw new FolderMovedError();
  };
  // A folder that refuses the save (read-only, full) does not end the turn:
  // the conversation stays in memory and the user is told once.
  // Saves during the turn end at Stop like the rest of its folder work.
  let saveRefused = false;
  const save = async (wait = (work) => untilStopped(work, signal)) => {
    if (moved()) return 0;
    try {
      return await wait(store.saveConversation(meta, history, docExtra));
    } catch (err) {
      if (isStop(err, signal)) throw err;
      if (!saveRefused) {
        saveRefused = true;
        emit({
          type: 'notice',
          text: `Nie udało się zapisać rozmowy w folderze: ${cut(messageOf(err), 120).replace(/\.$/, '')}. Zostaje w pamięci, dopóki ta strona jest otwarta.`,
        });
      }
      return 0;
    }
  };
  // The text of the step still streaming: kept when the user stops it, so
  // the reopened conversation shows what was on screen.
  let partial = '';
  const keepText = (ev) => {
    if (ev.type === 'text_start' && partial) partial += '\n\n';
    if (ev.type === 'text') partial += String(ev.text ?? '');
    emit(ev);
  };

  try {
    await save();
    for (;;) {
      if (signal?.aborted) throw abortError();
      stayHome();
      partial = '';
      let step;
      try {
        step = await postStep(deps, { provider, model, history }, signal, keepText);
      } catch (err) {
        // fetch and a broken body fail with a TypeError; anything else is
        // no lost connection and is reported as it is.
        if (signal?.aborted || err?.name === 'AbortError' || steps === 0 || !(err instanceof TypeError)) throw err;
        error = lostMidway();
        break;
      }
      const result = step.result;
      if (result) {
        totals.tokens_in += Number(result.tokens_in) || 0;
        totals.tokens_out += Number(result.tokens_out) || 0;
        totals.cache_read += Number(result.cache_read) || 0;
        cost = round6(cost + (Number(result.cost_est) || 0));
        if (result.served_by) servedBy = result.served_by;
        emit({ type: 'usage', ...totals, cost_est: cost });
      }
      if (step.error) {
        error = steps > 0 && !result && CONNECTION_CODES.includes(step.error.code) ? lostMidway() : step.error;
        break;
      }
      steps += 1;
      // Each step's use rides on its message, so a reopened conversation
      // shows every answer's cost as it was shown live.
      if (result.message && typeof result.message === 'object') {
        result.message.usage = {
          tokens_in: Number(result.tokens_in) || 0,
          tokens_out: Number(result.tokens_out) || 0,
          cost_est: Number(result.cost_est) || 0,
        };
      }
      if (result.message && typeof result.message === 'object') result.message.ts = new Date(now()).toISOString();
      history.push(result.message);
      partial = '';
      await save();
      if (result.stop === 'pause') continue;
      if (result.stop !== 'tool_calls') break;

      const results = [];
      const changes = [];
      for (const call of toolCallsOf(result.message)) {
        if (signal?.aborted) {
          results.push({ call_id: call.id, output: ABORTED, is_error: true });
          continue;
        }
        stayHome();
        const label = describeCall(call.name, call.input);
        emit({ type: 'tool', id: call.id, name: call.name, label, status: 'start' });
        let r;
        try {
          const running = executeTool(toolCtx, call.name, call.input);
          r = await (CHANGING_TOOLS.has(call.name) ? running : untilStopped(running, signal));
        } catch (err) {
          if (isStop(err, signal)) {
            emit({ type: 'tool', id: call.id, name: call.name, status: 'error', summary: STOPPED, output: STOPPED });
            results.push({ call_id: call.id, output: STOPPED, is_error: true });
            continue;
          }
          r = { output: `Błąd narzędzia na komputerze: ${cut(messageOf(err), 200)}. Spróbuj ponownie.`, isError: true };
        }
        toolCalls += 1;
        const isError = !!r.isError;
        emit({
          type: 'tool',
          id: call.id,
          name: call.name,
          status: isError ? 'error' : 'done',
          summary: firstLine(r.output),
          output: String(r.output ?? ''),
        });
        if (r.change) {
          emit({ type: 'change', tool_id: call.id, ...r.change });
          changes.push({ call_id: call.id, ...r.change });
          changeCount += 1;
        }
        if (!isError) lastAction = label;
        results.push({ call_id: call.id, output: String(r.output ?? ''), is_error: isError });
      }
      // The changes ride beside the results so a reopened conversation can
      // show them; the model is not sent them (forServer keeps the parts).
      // The calls have run: huge arguments (a whole file's text) need not
      // travel with every later step nor fill the stored conversation.
      capToolInputs(result.message);
      const toolRecord = toolMessage(results);
      if (changes.length) toolRecord.changes = changes;
      history.push(toolRecord);
      await save();
      if (signal?.aborted) throw abortError();
    }
  } catch (err) {
    if (err instanceof FolderMovedError) error = { code: 'inny_folder', message: err.message };
    else if (signal?.aborted || err?.name === 'AbortError')
      error = { code: 'przerwano', message: 'Przerwano odpowiedź.' };
    else error = { code: 'blad', message: `Coś poszło nie tak: ${cut(messageOf(err), 200)}` };
    const last = history[history.length - 1];
    const open = last && last.role === 'assistant' ? toolCallsOf(last) : [];
    if (open.length) history.push(toolMessage(open.map((c) => ({ call_id: c.id, output: ABORTED, is_error: true }))));
    if (error.code === 'przerwano' && partial.trim() && !open.length) {
      history.push({
        role: 'assistant',
        parts: [{ type: 'text', text: partial }],
        ts: new Date(now()).toISOString(),
        partial: true,
      });
    }
  }

  meta.provider = provider;
  meta.model = model;
  meta.updated_at = new Date(now()).toISOString();
  meta.turns = (Number(meta.turns) || 0) + 1;
  meta.tokens_in = (Number(meta.tokens_in) || 0) + totals.tokens_in;
  meta.tokens_out = (Number(meta.tokens_out) || 0) + totals.tokens_out;
  meta.cost_est = round6((Number(meta.cost_est) || 0) + cost);

  try {
    const written = await save(signal?.aborted ? (work) => within(work, STOP_SAVE_GRACE_MS, 0) : undefined);
    if (written > LONG_CONVERSATION_BYTES) {
      emit({ type: 'notice', text: 'Rozmowa jest bardzo długa. Następną zacznij od nowa (pliki zostają).' });
    }
  } catch (err) {
    emit({ type: 'notice', text: `Nie udało się zapisać rozmowy w folderze: ${cut(messageOf(err), 120)}` });
  }

  if (error) {
    const ev = { type: 'error', code: error.code, message: error.message };
    if (error.action != null) ev.action = error.action;
    if (error.url != null) ev.url = error.url;
    emit(ev);
  }
  emit({
    type: 'done',
    conversation_id: meta.conv,
    costUsd: cost,
    tokens_in: totals.tokens_in,
    tokens_out: totals.tokens_out,
    served_by: servedBy,
    ok: !error,
    tool_calls: toolCalls,
  });
}

// The turn as the same NDJSON response the cloud's POST /turn gives.
export async function turn(deps, body, signal) {
  await deps.store.whenReady();
  let controller;
  let open = true;
  const stream = new ReadableStream({
    start(c) {
      controller = c;
    },
    cancel() {
      // The turn ends only through the signal; later events are dropped.
      open = false;
    },
  });
  const emit = (ev) => {
    if (!open) return;
    try {
      controller.enqueue(encoder.encode(`${JSON.stringify(ev)}\n`));
    } catch {
      open = false;
    }
  };
  const running = runTurn(deps, body, signal, emit).finally(() => {
    deps.turns?.delete(running);
    if (!open) return;
    open = false;
    try {
      controller.close();
    } catch {
      // Already closed by the reader.
    }
  });
  deps.turns?.add(running);
  return new Response(stream, {
    status: 200,
    headers: { 'Content-Type': 'application/x-ndjson; charset=utf-8' },
  });
}
