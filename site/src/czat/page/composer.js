// The message box and the turn: sending a message, following the answer's
// events into the message view, stopping it, and what the page does once
// the turn has ended (the message given back on failure, the focus, the
// list of conversations).

import { messageOf } from '../dom.js';
import { readTurnEvents } from '../turn-reader.js';
import { NET_TEXTS, isOnline } from '../net-state.js';
import { $, drafts, startTurn, state, views } from './state.js';
import { fitInput } from './views.js';
import { showCost } from './conversation-actions.js';
import { ownWordsOf, turnOf } from '../message-rewrite.js';

// The message list is no live region (it changes every frame while an
// answer streams); one short line says when an answer starts and ends.
function announce(text) {
  $('[data-cz-announce]').textContent = text;
}

function setRunning(run) {
  state.running = run;
  // Nothing is edited or answered again while an answer runs.
  $('[data-cz-messages]').toggleAttribute('data-cz-running', !!run);
  $('[data-cz-send]').disabled = !!run;
  $('[data-cz-stop]').hidden = !run;
}

// The second click of a double click on "Wyślij" is not a command of its
// own: were "Zatrzymaj" under the pointer by then, it would stop the answer
// the first click started.
function stopClicked(e) {
  if (e.detail > 1) return;
  state.running?.controller.abort();
}

// The line under the message box that says why nothing was sent.
export function sendNote(text) {
  const note = $('[data-cz-send-note]');
  if (!note) return;
  note.textContent = text;
  note.hidden = !text;
}

function turnBody(text, rewrite) {
  const body = {
    message: text,
    provider: $('[data-cz-provider]').value,
    model: $('[data-cz-model]').value,
    write_mode: $('[data-cz-write-mode]').value === 'propose' ? 'propose' : 'apply',
  };
  if (state.conversationId) body.conversation_id = state.conversationId;
  if (rewrite) body.replace = { at: rewrite.at, text: rewrite.original };
  return body;
}

// A running turn: its stop switch, the conversation it belongs to, and a
// promise that settles once it has ended and stored what it had.
function beginRun(conversationId) {
  let ended;
  const run = {
    controller: new AbortController(),
    conversationId,
    ended: new Promise((r) => {
      ended = r;
    }),
  };
  run.end = ended;
  setRunning(run);
  announce('Asystent odpowiada…');
  return run;
}

// Feeds the turn's events to the answer and keeps the page's record of the
// conversation (its id, its cost) in step; `outcome` says how it ended.
// A message sent in place of an earlier one (`rewrite`) folds what it
// replaces once the turn has taken it.
function followEvents(run, answer, outcome, sent) {
  const { failWith } = outcome;
  return (ev) => {
    if (ev.type === 'init') {
      outcome.sawInit = true;
      views.messages.placeUser(sent.article, ev.user_index);
      if (sent.rewrite) views.messages.foldReplaced(sent.rewrite.article, sent.article);
    }
    if (ev.type === 'init' && ev.conversation_id) {
      state.conversationId = String(ev.conversation_id);
      run.conversationId = state.conversationId;
      if (sent.from === null) drafts.move(null, state.conversationId);
      showCost();
    }
    if (ev.type === 'error') {
      outcome.sawError = true;
      failWith(ev);
      return;
    }
    if (ev.type === 'done') {
      outcome.sawDone = true;
      if (ev.conversation_id) state.conversationId = String(ev.conversation_id);
      state.conversationCost += Number(ev.costUsd) || 0;
      showCost();
    }
    answer.handle(ev);
  };
}

// The error a turn that threw (rather than reporting an error event) ends with.
function thrownError(err, signal) {
  const aborted = signal.aborted || err?.name === 'AbortError';
  return aborted
    ? { type: 'error', code: 'przerwano', message: 'Przerwano odpowiedź.' }
    : { type: 'error', code: err?.code || 'blad', message: messageOf(err), action: err?.action, url: err?.url };
}

// After the turn: the answer closed, the focus back where the page took it
// from, a failed message back in an empty box, the list read again.
async function endRun(run, answer, outcome, text) {
  const input = $('[data-cz-input]');
  const { signal } = run.controller;
  if (!outcome.sawDone && !outcome.sawError && !signal.aborted) {
    outcome.failWith({
      type: 'error',
      code: 'siec',
      message: 'Połączenie z czatem zostało przerwane. Spróbuj ponownie.',
    });
  }
  // A stopped turn in the folder still stores what it had after the
  // stream is cut; it has ended only once that is done.
  await state.local?.idle?.();
  answer.finish();
  // Where the focus was when the turn ended is where the user is: only a
  // focus the page itself took away (the hidden "Zatrzymaj", nothing)
  // comes back to the message box.
  const focusLost =
    !document.activeElement ||
    document.activeElement === document.body ||
    document.activeElement === $('[data-cz-stop]');
  setRunning(null);
  if (outcome.failed && !input.value.trim()) {
    input.value = text;
    fitInput();
    drafts.put(state.conversationId, input.value);
  }
  announce(outcome.sawError || outcome.failed || signal.aborted ? 'Odpowiedź przerwana.' : 'Odpowiedź gotowa.');
  views.conversations.reload();
  if (focusLost && state.view === 'chat') input.focus();
  run.end();
}

// Sends the message box's text, or (`again`) a failed message once more,
// leaving whatever the user has typed since in the box. With `rewrite`
// ({ article, at, original }) the text is sent in place of the user's
// message `article` and what followed it.
export async function send(again, rewrite = null) {
  const input = $('[data-cz-input]');
  const text = (again ?? input.value).trim();
  if (!text || state.running) return;
  // Without the internet there is no model to ask: the text stays where it
  // is (and in its draft) for when the connection returns.
  if (!isOnline()) {
    sendNote(NET_TEXTS.sendOffline);
    return;
  }
  sendNote('');
  state.moves++;
  for (const old of document.querySelectorAll('[data-cz-retry]')) old.remove();
  const body = turnBody(text, rewrite);
  // A retried message given back to the box leaves it; anything else the
  // user has typed there since stays (an edit never came from the box).
  if (!rewrite && (again === undefined || input.value.trim() === text)) {
    input.value = '';
    fitInput();
  }
  const sentFrom = state.conversationId;
  drafts.put(sentFrom, input.value);
  const sent = { from: sentFrom, rewrite, article: views.messages.addUser(text) };
  const answer = views.messages.startAnswer();
  const run = beginRun(sentFrom);
  const { signal } = run.controller;
  const outcome = { sawError: false, sawDone: false, sawInit: false, failed: false };
  // A failed turn gives the message back (unless the user has started a
  // new one) and offers to send it again: in place of the same earlier
  // message when the turn never took it, as the stored message otherwise.
  const retry = () => {
    if (state.running) return;
    send(text, outcome.sawInit ? null : rewrite);
  };
  outcome.failWith = (ev) => {
    outcome.failed = ev.code !== 'przerwano';
    answer.handle(outcome.failed ? { ...ev, retry } : ev);
  };
  try {
    const res = await startTurn(body, signal);
    await readTurnEvents(res, followEvents(run, answer, outcome, sent));
  } catch (err) {
    if (!outcome.sawError) outcome.failWith(thrownError(err, signal));
  } finally {
    await endRun(run, answer, outcome, text);
  }
}

// Why a message cannot be sent now, or '' when it can.
function cannotSend() {
  if (state.running) return 'Poczekaj, aż asystent skończy odpowiadać.';
  if (!isOnline()) return NET_TEXTS.sendOffline;
  return '';
}

// "Edytuj" on one of the user's messages: the new text in its place.
export function editMessage({ article, at, original, text }) {
  const refused = cannotSend();
  if (!refused) send(text, { article, at, original });
  return refused;
}

// "Wygeneruj ponownie": the last message once more, in place of itself.
export function regenerate() {
  const asked = views.messages.lastUser();
  const at = turnOf(asked);
  if (at === null) return;
  const refused = cannotSend();
  if (refused) {
    sendNote(refused);
    return;
  }
  send(ownWordsOf(asked), { article: asked, at, original: ownWordsOf(asked) });
}

export function wireComposer() {
  const form = $('[data-cz-composer]');
  const input = $('[data-cz-input]');
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    send();
  });
  input.addEventListener('input', () => {
    fitInput();
    drafts.put(state.conversationId, input.value);
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      send();
    } else if (e.key === 'Escape' && state.running) {
      state.running.controller.abort();
    }
  });
  $('[data-cz-stop]').addEventListener('click', stopClicked);
}
