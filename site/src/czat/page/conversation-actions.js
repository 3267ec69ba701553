// What the user does with conversations as a whole: start a new one, open
// one, export it, search them, delete one; and the rule that a running
// answer is stopped (or the move given up) before the page shows another.

import { toast, formatCost, messageOf } from '../dom.js';
import { searchTitles } from '../conversation-list.js';
import { exportConversation } from '../conversation-export.js';
import { askStopTurn } from '../unsaved-dialog.js';
import { storedToken } from '../cloud-api.js';
import { tokenOwner } from '../account-answers.js';
import { $, api, drafts, state, views } from './state.js';
import { lastConversation, rememberConversation, resumeConversation } from './resume.js';
import { fitInput, selectView } from './views.js';

// The open conversation is remembered for the next start (per user and
// storage mode), whenever it changes.
function rememberOpen() {
  rememberConversation(tokenOwner(storedToken()), String(state.me?.storage ?? ''), state.conversationId);
}

// Shown once there is a cost to show.
export function showCost() {
  rememberOpen();
  $('[data-cz-conv-export]').hidden = !state.conversationId;
  const box = $('[data-cz-conv-cost]');
  const cost = Number(state.conversationCost) || 0;
  box.textContent = state.conversationId && cost > 0 ? `Koszt rozmowy: ${formatCost(cost)}` : '';
  box.hidden = !box.textContent;
}

// The message box belongs to the conversation it was typed in: its draft
// is put away when the user goes to another one and comes back with it.
export function switchDraft(toId) {
  drafts.put(state.conversationId, $('[data-cz-input]').value);
  $('[data-cz-input]').value = drafts.get(toId);
  fitInput();
}

export function newConversation() {
  state.moves++;
  switchDraft(null);
  state.conversationId = null;
  state.conversationCost = 0;
  views.messages.clear();
  showCost();
  views.conversations.render();
  selectView('chat');
  $('[data-cz-input]').focus();
}

// A running answer belongs to its conversation and its folder: before the
// page shows another one (or another folder), the user chooses to stop it or
// to stay, and the page moves on only once the turn has ended and stored
// what it had.
export async function mayLeaveTurn() {
  if (!state.running) return true;
  if ((await askStopTurn()) !== 'stop') return false;
  await stopTurn();
  return true;
}

export async function stopTurn() {
  const run = state.running;
  if (!run) return;
  run.controller.abort();
  await run.ended;
}

export async function askNewConversation() {
  if (await mayLeaveTurn()) newConversation();
}

export async function openConversation(id) {
  const moves = ++state.moves;
  if (!(await mayLeaveTurn())) return;
  try {
    const conv = await api('GET', `/conversations/${encodeURIComponent(id)}`);
    // Only the user's newest choice is shown.
    if (moves !== state.moves || state.running) return;
    showOpened(conv, id);
  } catch (err) {
    toast(messageOf(err));
  }
}

// A conversation read from the store, on screen in one step.
function showOpened(conv, id) {
  const opened = String(conv.conv ?? conv.conversation_id ?? id);
  switchDraft(opened);
  state.conversationId = opened;
  state.conversationCost = Number(conv.cost_est) || 0;
  views.messages.showConversation(conv.messages || []);
  showCost();
  views.conversations.render();
  selectView('chat');
}

// The start on the conversation the user left, unless they have begun
// something else first (`user` counts what they did since the page
// started; `boxAtStart` is what the page put in the message box).
export async function resumeLast(user, boxAtStart) {
  const owner = tokenOwner(storedToken());
  const storage = String(state.me?.storage ?? '');
  const untouched = () =>
    user.count() === 0 &&
    !state.running &&
    state.conversationId === null &&
    state.view === 'chat' &&
    $('[data-cz-input]').value === boxAtStart;
  const outcome = await resumeConversation({
    id: lastConversation(owner, storage),
    user,
    untouched,
    load: (id) => api('GET', `/conversations/${encodeURIComponent(id)}`),
    show: (conv) => showOpened(conv, conv.conv ?? conv.conversation_id),
  });
  if (outcome === 'gone' && state.conversationId === null) rememberConversation(owner, storage, null);
  return outcome;
}

export async function exportOpen() {
  const id = state.conversationId;
  if (!id) return;
  try {
    const conv = await api('GET', `/conversations/${encodeURIComponent(id)}`);
    const where = await exportConversation(conv, { api, local: !!state.local });
    toast(where.path ? `Zapisano rozmowę w pliku ${where.path}.` : 'Pobrano rozmowę jako plik Markdown.');
    if (where.path) views.files.fileChanged(where.path);
  } catch (err) {
    toast(`Nie udało się wyeksportować rozmowy: ${messageOf(err)}`);
  }
}

// In the folder, the stored text of every conversation is searched; the
// cloud list offers titles only.
export async function searchConversations(query, items) {
  if (state.local) {
    const res = await api('GET', `/conversations/search?q=${encodeURIComponent(query)}`);
    return Array.isArray(res?.conversations) ? res.conversations : [];
  }
  return searchTitles(items, query);
}

// What the user did with a change card goes into the stored conversation
// (in the folder), after the turn that may still be saving it has ended.
// Resolves once the record is written, so the card can say "Cofnięto" only
// when a reopened conversation will say it too; while the turn still runs,
// the record waits for it in the background and the card does not.
export async function recordChange(change, fields) {
  const id = state.conversationId;
  if (!id || !state.local) return;
  const write = () =>
    api('POST', `/conversations/${encodeURIComponent(id)}/changes`, {
      call_id: change.tool_id ?? change.call_id,
      path: change.path,
      ...fields,
    }).catch(() => {
      // The file is as the user wanted it; only the record lags behind.
    });
  const run = state.running;
  if (run && run.conversationId === id) {
    run.ended.then(write);
    return;
  }
  await write();
}

// Deleting the conversation whose answer is running stops the answer first:
// its last save must land before the deletion, or it would bring the
// conversation back.
export async function beforeDelete(id) {
  if (state.running && state.running.conversationId === id) await stopTurn();
  return true;
}

export function conversationDeleted(id) {
  drafts.put(id, '');
  if (id === state.conversationId) {
    state.conversationId = null;
    newConversation();
  }
}
