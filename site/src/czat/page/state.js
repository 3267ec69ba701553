// What the chat page holds while it runs: the account, the storage mode,
// the open conversation and its running answer, the views once they are
// made, the drafts of the message box; and the one request seam shared by
// the cloud and the on-computer mode.

import { cloudApi, cloudTurn } from '../cloud-api.js';
import { trackBusy } from '../dom.js';
import { createDrafts } from '../drafts.js';

export const $ = (sel) => document.querySelector(sel);

export const drafts = createDrafts();

export const state = {
  me: null,
  local: null,
  conversationId: null,
  conversationCost: 0,
  running: null,
  view: 'chat',
  // Counts what the user did with conversations (new, opened, sent): an
  // opened conversation arriving after a later choice is not shown.
  moves: 0,
};

// The views, made once the page has started (start-up fills them).
export const views = {
  messages: null,
  conversations: null,
  files: null,
  diagram: null,
};

export function cloudCall(method, path, body) {
  return trackBusy(cloudApi(method, path, body));
}

// Every request of the views: the on-computer mode answers the file,
// conversation and diagram paths from the folder, the cloud everything else.
export function api(method, path, body) {
  if (state.local && state.local.handles(path)) {
    // Requests made while the gate asks for a folder wait for it quietly.
    const call = state.local.api(method, path, body);
    return state.local.store?.ready === false ? call : trackBusy(call);
  }
  return cloudCall(method, path, body);
}

export function startTurn(body, signal) {
  return state.local ? state.local.turn(body, signal) : cloudTurn(body, signal);
}
