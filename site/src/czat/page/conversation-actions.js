// What the user does with conversations as a whole: start a new one, open
// one, export it, search them, delete one; and the rule that a running
// answer is stopped (or the move given up) before the page shows another.

import { toast, formatCost, messageOf } from '../dom.js';
import { searchTitles } from '../conversation-list.js';
import { exportConversation } from '../conversation-export.js';
import { askStopTurn } from '../unsaved-dialog.js';
import { $, api, drafts, state, views } from './state.js';
import { fitInput, selectView } from './views.js';

// Shown once there is a cost to show.
export function showCost() {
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
    switchDraft(String(conv.conv ?? conv.conversation_id ?? id));
    state.conversationId = String(conv.conv ?? conv.conversation_id ?? id);
    state.conversationCost = Number(conv.cost_est) || 0;
    views.messages.showConversation(conv.messages || []);
    showCost();
    views.conversations.render();
    selectView('chat');
  } catch (err) {
    toast(messageOf(err));
  }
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
