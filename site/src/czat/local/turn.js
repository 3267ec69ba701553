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
} from '../agent-core.js';
import { LIMITS, LONG_CONVERSATION_BYTES } from './constants.js';
import { cut, messageOf } from './errors.js';
import { newConversationId, conversationTitle, round6 } from './ids.js';
import { regexSearch } from './regex-search.js';
import { postStep } from './turn-step.js';
import { abortError, isStop, untilStopped, within } from './stopping.js';
import { isActiveRecord } from './records.js';
import { REPLACED_GONE_TEXT, dropUnansweredRepeat, markReplaced, replaceRequest } from './turn-replace.js';

export { forServer, postStep } from './turn-step.js';
export { untilStopped } from './stopping.js';
export { REPLACED_GONE_TEXT } from './turn-replace.js';

const encoder = new TextEncoder();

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

function toolCallsOf(message) {
  return Array.isArray(message?.parts) ? message.parts.filter((p) => p && p.type === 'tool_call') : [];
}

function firstLine(text) {
  return cut(String(text ?? '').split('\n')[0], 200);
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

// The conversation the turn continues (or a new one), or null once the
// turn has ended with an error the user is shown.
async function openHistory(deps, conv, fresh, message, signal, emit) {
  const { store } = deps;
  const now = deps.now || (() => Date.now());
  if (fresh) {
    const meta = {
      conv,
      title: conversationTitle(message),
      created_at: new Date(now()).toISOString(),
      turns: 0,
      tokens_in: 0,
      tokens_out: 0,
      cost_est: 0,
    };
    return { meta, history: [], docExtra: {} };
  }
  const fail = (code, text) => {
    emit({ type: 'error', code, message: text });
    emit({ type: 'done', ok: false });
    return null;
  };
  let loaded;
  try {
    loaded = await untilStopped(store.loadConversation(conv), signal);
  } catch (err) {
    if (!isStop(err, signal)) throw err;
    return fail('przerwano', 'Przerwano odpowiedź.');
  }
  if (!loaded) return fail('zla_rozmowa', 'Nie ma tej rozmowy w folderze na komputerze. Zacznij nową.');
  if (loaded.damaged) return fail('rozmowa_uszkodzona', damagedConversationText(loaded.meta.conv));
  return { meta: loaded.meta, history: loaded.messages.slice(), docExtra: loaded.extra };
}

// The user's message joins the history, with the folder's own notes for a
// first message (a Stop meanwhile leaves them out and ends the turn later).
async function addUserMessage(store, history, message, signal) {
  dropUnansweredRepeat(history, message);
  let extra = [];
  if (!history.some(isActiveRecord)) {
    try {
      extra = [...(await untilStopped(firstMessageParts(store), signal))];
    } catch (err) {
      if (!isStop(err, signal)) throw err;
    }
  }
  extra.push(dateMessagePart());
  history.push(userMessage(message, extra));
}

// What one turn carries from step to step: its record, what it has spent
// and done, and how it saves.
function turnRecord(deps, opened, request, signal, emit) {
  const { store } = deps;
  const t = {
    deps,
    store,
    signal,
    emit,
    now: deps.now || (() => Date.now()),
    ...opened,
    ...request,
    totals: { tokens_in: 0, tokens_out: 0, cache_read: 0 },
    cost: 0,
    servedBy: request.model,
    toolCalls: 0,
    steps: 0,
    changeCount: 0,
    lastAction: '',
    // The text of the step still streaming: kept when the user stops it, so
    // the reopened conversation shows what was on screen.
    partial: '',
    saveRefused: false,
    toolCtx: { store, limits: LIMITS, writeMode: request.writeMode, regexSearch: deps.regexSearch || regexSearch },
  };
  // The folder the turn started on. Should another be connected meanwhile,
  // the turn ends at once and writes nothing more, its record included: it
  // would land in the other folder.
  const home = store.generation?.();
  t.moved = () => home !== undefined && store.generation() !== home;
  t.stayHome = () => {
    if (t.moved()) throw new FolderMovedError();
  };
  // A step that could not reach the model after earlier steps did work.
  t.lostMidway = () => ({ code: 'brak_internetu', message: stoppedMidway(t.steps, t.changeCount, t.lastAction) });
  t.keepText = (ev) => {
    if (ev.type === 'text_start' && t.partial) t.partial += '\n\n';
    if (ev.type === 'text') t.partial += String(ev.text ?? '');
    emit(ev);
  };
  return t;
}

// A folder that refuses the save (read-only, full) does not end the turn:
// the conversation stays in memory and the user is told once.
// Saves during the turn end at Stop like the rest of its folder work.
async function saveTurn(t, wait = (work) => untilStopped(work, t.signal)) {
  if (t.moved()) return 0;
  try {
    return await wait(t.store.saveConversation(t.meta, t.history, t.docExtra));
  } catch (err) {
    if (isStop(err, t.signal)) throw err;
    if (!t.saveRefused) {
      t.saveRefused = true;
      t.emit({
        type: 'notice',
        text: `Nie udało się zapisać rozmowy w folderze: ${cut(messageOf(err), 120).replace(/\.$/, '')}. Zostaje w pamięci, dopóki ta strona jest otwarta.`,
      });
    }
    return 0;
  }
}

// One step's use added to the turn's, and shown.
function countUse(t, result) {
  t.totals.tokens_in += Number(result.tokens_in) || 0;
  t.totals.tokens_out += Number(result.tokens_out) || 0;
  t.totals.cache_read += Number(result.cache_read) || 0;
  t.cost = round6(t.cost + (Number(result.cost_est) || 0));
  if (result.served_by) t.servedBy = result.served_by;
  t.emit({ type: 'usage', ...t.totals, cost_est: t.cost });
}

// Each step's use rides on its message, so a reopened conversation shows
// every answer's cost as it was shown live.
function stampStep(t, result) {
  if (!result.message || typeof result.message !== 'object') return;
  result.message.usage = {
    tokens_in: Number(result.tokens_in) || 0,
    tokens_out: Number(result.tokens_out) || 0,
    cost_est: Number(result.cost_est) || 0,
  };
  result.message.ts = new Date(t.now()).toISOString();
}

// One tool call run on the folder, its events emitted; resolves with its
// result for the model.
async function runToolCall(t, call, changes) {
  const { signal, emit } = t;
  if (signal?.aborted) return { call_id: call.id, output: ABORTED, is_error: true };
  t.stayHome();
  const label = describeCall(call.name, call.input);
  emit({ type: 'tool', id: call.id, name: call.name, label, status: 'start' });
  let r;
  try {
    const running = executeTool(t.toolCtx, call.name, call.input);
    r = await (CHANGING_TOOLS.has(call.name) ? running : untilStopped(running, signal));
  } catch (err) {
    if (isStop(err, signal)) {
      emit({ type: 'tool', id: call.id, name: call.name, status: 'error', summary: STOPPED, output: STOPPED });
      return { call_id: call.id, output: STOPPED, is_error: true };
    }
    r = { output: `Błąd narzędzia na komputerze: ${cut(messageOf(err), 200)}. Spróbuj ponownie.`, isError: true };
  }
  t.toolCalls += 1;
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
    t.changeCount += 1;
  }
  if (!isError) t.lastAction = label;
  return { call_id: call.id, output: String(r.output ?? ''), is_error: isError };
}

// The step's tool calls, one after another, and their record.
async function runToolCalls(t, message) {
  const results = [];
  const changes = [];
  for (const call of toolCallsOf(message)) results.push(await runToolCall(t, call, changes));
  // The changes ride beside the results so a reopened conversation can
  // show them; the model is not sent them (forServer keeps the parts).
  // The calls have run: huge arguments (a whole file's text) need not
  // travel with every later step nor fill the stored conversation.
  capToolInputs(message);
  const toolRecord = toolMessage(results);
  if (changes.length) toolRecord.changes = changes;
  t.history.push(toolRecord);
}

// The model steps until the model stops; resolves with the turn's error,
// or null. Throws when stopped, when the folder moved, or on a fault.
async function runSteps(t) {
  const { signal } = t;
  await saveTurn(t);
  for (;;) {
    if (signal?.aborted) throw abortError();
    t.stayHome();
    t.partial = '';
    let step;
    try {
      step = await postStep(t.deps, { provider: t.provider, model: t.model, history: t.history }, signal, t.keepText);
    } catch (err) {
      // fetch and a broken body fail with a TypeError; anything else is
      // no lost connection and is reported as it is.
      if (signal?.aborted || err?.name === 'AbortError' || t.steps === 0 || !(err instanceof TypeError)) throw err;
      return t.lostMidway();
    }
    const result = step.result;
    if (result) countUse(t, result);
    if (step.error) {
      return t.steps > 0 && !result && CONNECTION_CODES.includes(step.error.code) ? t.lostMidway() : step.error;
    }
    t.steps += 1;
    stampStep(t, result);
    t.history.push(result.message);
    t.partial = '';
    await saveTurn(t);
    if (result.stop === 'pause') continue;
    if (result.stop !== 'tool_calls') return null;
    await runToolCalls(t, result.message);
    await saveTurn(t);
    if (signal?.aborted) throw abortError();
  }
}

// A turn that threw: its error, the calls left open answered as not run,
// and the text the user stopped kept as a partial answer.
function stoppedWith(t, err) {
  const { signal, history } = t;
  let error;
  if (err instanceof FolderMovedError) error = { code: 'inny_folder', message: err.message };
  else if (signal?.aborted || err?.name === 'AbortError')
    error = { code: 'przerwano', message: 'Przerwano odpowiedź.' };
  else error = { code: 'blad', message: `Coś poszło nie tak: ${cut(messageOf(err), 200)}` };
  const last = history[history.length - 1];
  const open = last && last.role === 'assistant' ? toolCallsOf(last) : [];
  if (open.length) history.push(toolMessage(open.map((c) => ({ call_id: c.id, output: ABORTED, is_error: true }))));
  if (error.code === 'przerwano' && t.partial.trim() && !open.length) {
    history.push({
      role: 'assistant',
      parts: [{ type: 'text', text: t.partial }],
      ts: new Date(t.now()).toISOString(),
      partial: true,
    });
  }
  return error;
}

// The turn's totals into the conversation's, the last save, and the
// closing events.
async function closeTurn(t, error) {
  const { meta, emit, signal } = t;
  meta.provider = t.provider;
  meta.model = t.model;
  meta.updated_at = new Date(t.now()).toISOString();
  meta.turns = (Number(meta.turns) || 0) + 1;
  meta.tokens_in = (Number(meta.tokens_in) || 0) + t.totals.tokens_in;
  meta.tokens_out = (Number(meta.tokens_out) || 0) + t.totals.tokens_out;
  meta.cost_est = round6((Number(meta.cost_est) || 0) + t.cost);

  try {
    const written = await saveTurn(t, signal?.aborted ? (work) => within(work, STOP_SAVE_GRACE_MS, 0) : undefined);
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
    costUsd: t.cost,
    tokens_in: t.totals.tokens_in,
    tokens_out: t.totals.tokens_out,
    served_by: t.servedBy,
    ok: !error,
    tool_calls: t.toolCalls,
  });
}

async function runTurnInner(deps, body, conv, fresh, signal, emit) {
  const message = String(body.message ?? '').trim();
  const request = {
    provider: String(body.provider ?? ''),
    model: String(body.model ?? ''),
    writeMode: body.write_mode === 'propose' ? 'propose' : 'apply',
  };
  const replace = replaceRequest(body);
  if (replace === false || (replace && fresh)) {
    emit({ type: 'error', code: 'zla_poprawka', message: 'Nie rozumiem, którą wiadomość poprawić.' });
    emit({ type: 'done', ok: false });
    return;
  }
  const opened = await openHistory(deps, conv, fresh, message, signal, emit);
  if (!opened) return;
  if (replace && !markReplaced(opened.history, replace)) {
    emit({ type: 'error', code: 'rozmowa_zmieniona', message: REPLACED_GONE_TEXT });
    emit({ type: 'done', ok: false });
    return;
  }
  await addUserMessage(deps.store, opened.history, message, signal);
  emit({
    type: 'init',
    conversation_id: opened.meta.conv,
    // Which of the conversation's messages the user's is, for a later edit.
    user_index: opened.history.filter((m) => isActiveRecord(m) && m.role === 'user').length - 1,
    provider: request.provider,
    model: request.model,
    write_mode: request.writeMode,
  });
  const t = turnRecord(deps, opened, request, signal, emit);
  let error;
  try {
    error = await runSteps(t);
  } catch (err) {
    error = stoppedWith(t, err);
  }
  await closeTurn(t, error);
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
