// Start-up: configuration, the account (fresh, or kept from an earlier
// start while the network is slow or away), the storage mode, and the views
// wired once. A step that fails for want of a connection is tried again
// when the application reports the internet back (or the user presses the
// button), without reloading the page.

import { chatApiBase, chatStepBase, storedToken, LOGIN_PAGE } from '../cloud-api.js';
import { el, button, messageOf, holdFocusWhileShown } from '../dom.js';
import { createMessageView } from '../message-view.js';
import { createConversationList } from '../conversation-list.js';
import { createFilesView } from '../files-view.js';
import { createDiagramView } from '../diagram-view.js';
import { startLocal, TEXTS } from '../storage-mode.js';
import { accountAnswers } from '../account-answers.js';
import { NET_TEXTS, FRESH_GRACE_MS, knownOnline, watchOnline, isNetworkFailure } from '../net-state.js';
import { $, api, cloudCall, drafts, state, views } from './state.js';
import { fileChanged, focusInput, selectView, showApp, showScreen, wireTabs } from './views.js';
import {
  askNewConversation,
  beforeDelete,
  conversationDeleted,
  exportOpen,
  mayLeaveTurn,
  newConversation,
  openConversation,
  recordChange,
  resumeLast,
  searchConversations,
} from './conversation-actions.js';
import { watchUser } from './resume.js';
import { editMessage, regenerate, sendNote, wireComposer } from './composer.js';
import { setupModels } from './model-choice.js';
import { showNotice, wireDeletion, wireFolderMenu, wireNotice } from './menus.js';
import { wireLeaveGuard } from './leave-guard.js';

function wireViews() {
  // What the user does from now on; the start on the last conversation gives
  // way to any of it (the folder gate's buttons aside: they come first).
  startup.user = watchUser(document, (e) => e.target instanceof Element && !!e.target.closest('[data-cz-sync-gate]'));
  const page = {
    api,
    onFileChanged: fileChanged,
    onNotice: showNotice,
    recordChange,
    // Only the folder's conversations can be rewritten from an earlier point.
    canRewrite: () => !!state.local,
    onEdit: editMessage,
    onRegenerate: regenerate,
  };
  views.messages = createMessageView($('[data-cz-messages]'), page);
  views.conversations = createConversationList(
    $('[data-cz-conversations]'),
    {
      api,
      currentId: () => state.conversationId,
      onOpen: openConversation,
      search: searchConversations,
      beforeDelete,
      onDeleted: conversationDeleted,
    },
    $('[data-cz-conv-search]'),
  );
  $('[data-cz-conv-export]').addEventListener('click', exportOpen);
  views.files = createFilesView($('#cz-view-files'), { api });
  views.diagram = createDiagramView($('#cz-view-graph'), {
    api,
    onOpenFile: (path) => {
      selectView('files');
      views.files.openFile(path);
    },
  });
  $('[data-cz-new-conversation]').addEventListener('click', askNewConversation);
  holdFocusWhileShown(document.querySelector('[data-cz-sync-gate]'));
  $('[data-cz-files-refresh]').addEventListener('click', () => views.files.reload());
  $('[data-cz-graph-refresh]').addEventListener('click', () => views.diagram.reload());
  wireTabs();
  wireComposer();
  wireLeaveGuard();
  wireNotice();
  wireDeletion();
}

const startup = {
  me: null,
  viewsWired: false,
  done: false,
  running: false,
  watching: false,
  // The page runs on the account answer kept from an earlier start and
  // asks for a fresh one when it can.
  fromKept: false,
  refreshing: null,
  refreshModels: null,
  // What the user has done since the views were wired, and what the page
  // put in the message box then.
  user: null,
  boxAtStart: '',
};

let answers = null;

// The fresh answer of `path`, kept for this user; or, offline or while the
// fresh one has not come within a moment, the kept one (`later` is then
// the fresh one still on its way). Without a kept answer the fresh one is
// awaited and its failure thrown.
async function freshOrKept(name, path) {
  const kept = answers.recall(name);
  if (!(await knownOnline())) {
    const value = await kept;
    if (value !== undefined) return { value, kept: true, later: null };
  }
  const fresh = cloudCall('GET', path).then((value) => {
    answers.keep(name, value);
    return value;
  });
  const keptValue = await kept;
  if (keptValue === undefined) return { value: await fresh, kept: false, later: null };
  let timer;
  const first = await Promise.race([
    fresh.then(
      (value) => ({ value }),
      (err) => ({ err }),
    ),
    new Promise((r) => {
      timer = setTimeout(() => r(null), FRESH_GRACE_MS);
    }),
  ]);
  clearTimeout(timer);
  if (first && 'value' in first) return { value: first.value, kept: false, later: null };
  if (first?.err?.status === 401) throw first.err;
  return { value: keptValue, kept: true, later: first ? null : fresh };
}

// A fresh account answer after the page started from a kept one: a lost
// access closes the chat, another storage mode or role starts the page
// again (from the fresh answer, now kept), anything else just replaces it.
function followAccount(me) {
  const was = startup.me;
  startup.fromKept = false;
  if (!me?.access) {
    showScreen([TEXTS.noAccess]);
    return;
  }
  if (String(me.storage) !== String(was?.storage) || !!me.admin !== !!was?.admin) {
    location.reload();
    return;
  }
  startup.me = me;
  state.me = me;
}

function refreshAccount(pending) {
  if (startup.refreshing) return startup.refreshing;
  const call =
    pending ||
    cloudCall('GET', '/me').then((me) => {
      answers.keep('me', me);
      return me;
    });
  startup.refreshing = call
    .then(followAccount, () => {
      // Still unreachable: the kept answer stays until the connection returns.
    })
    .finally(() => {
      startup.refreshing = null;
    });
  return startup.refreshing;
}

// Once the connection is back: an unfinished start-up goes on; a page that
// started from kept answers asks for fresh ones (a token that expired
// meanwhile is then refused, and the user signs in again); a started
// cloud-mode page reads its conversation list again (it may have failed).
function networkBack() {
  sendNote('');
  if (!startup.done) {
    if (!startup.running) boot();
    return;
  }
  if (startup.fromKept) {
    refreshAccount();
    startup.refreshModels?.();
  }
  if (!state.local) views.conversations.reload();
}

function watchNetwork() {
  if (startup.watching) return;
  startup.watching = true;
  watchOnline({ back: networkBack });
}

function retryButton() {
  return button('Spróbuj ponownie', networkBack, { class: 'przycisk', 'data-cz-boot-retry': true });
}

export async function boot() {
  if (startup.done || startup.running) return;
  startup.running = true;
  try {
    await bootSteps();
  } finally {
    startup.running = false;
  }
}

// The signed-in account with access, or null once a screen says why not.
async function readAccount() {
  if (startup.me) return startup.me;
  let got;
  try {
    got = await freshOrKept('me', '/me');
  } catch (err) {
    if (err?.status === 401) return null;
    const text = isNetworkFailure(err)
      ? NET_TEXTS.firstConnection
      : `Nie udało się połączyć z czatem: ${messageOf(err)}`;
    showScreen([text], retryButton());
    return null;
  }
  const me = got.value;
  if (!me?.access) {
    showScreen([TEXTS.noAccess]);
    if (got.kept) startup.fromKept = true;
    if (got.later) refreshAccount(got.later);
    return null;
  }
  startup.me = me;
  startup.fromKept = got.kept;
  if (got.later) refreshAccount(got.later);
  return me;
}

// The on-computer mode: the folder gate, then the page on the folder.
// Resolves with whether start-up goes on.
function startOnFolder(me) {
  return startLocal(me, {
    cloudCall,
    showScreen,
    showApp,
    onNotice: showNotice,
    onReady: () => {
      // The moment the folder can be worked on, for the start-up benchmark.
      performance.mark?.('vantel-czat-folder-ready');
      focusInput();
    },
    beforeFolderChange: async () => (await views.files.confirmDiscard()) && (await mayLeaveTurn()),
    onFolderBack: () => {
      views.conversations.reload();
      views.files.reload();
    },
    onFolderChanged: () => {
      views.files.reset();
      newConversation();
      views.conversations.reload();
      views.files.reload();
      if (state.view === 'graph') views.diagram.reload();
    },
    setLocal: (mode) => {
      state.local = mode;
    },
  });
}

async function bootSteps() {
  watchNetwork();
  if (!chatApiBase() || !chatStepBase()) {
    showScreen([TEXTS.notConfigured]);
    return;
  }
  if (!answers) {
    answers = accountAnswers(storedToken());
    // What another user (or, with nobody signed in, anyone) left is never
    // shown here.
    await answers.dropOthers();
  }
  if (!storedToken()) {
    showScreen(['Zaloguj się, aby korzystać z czatu: ', el('a', { href: LOGIN_PAGE }, 'przejdź do logowania'), '.']);
    return;
  }
  const me = await readAccount();
  if (!me) return;
  state.me = me;
  $('#cz-screen').hidden = true;
  $('#cz-loading').hidden = false;
  if (!startup.viewsWired) {
    wireViews();
    startup.viewsWired = true;
    $('[data-cz-input]').value = drafts.get(null);
    startup.boxAtStart = $('[data-cz-input]').value;
  }
  if (me.storage === 'local') {
    if (!(await startOnFolder(me))) return;
  } else {
    wireFolderMenu(me);
    showApp();
  }
  startup.done = true;
  startup.refreshModels = await setupModels(me, freshOrKept);
  views.conversations.reload();
  views.files.reload();
  document.documentElement.dataset.czReady = 'true';
  // In the folder, once it is connected (the gate may still ask).
  const ready = state.local?.store?.whenReady ? state.local.store.whenReady() : Promise.resolve();
  ready
    .then(() => resumeLast(startup.user, startup.boxAtStart))
    .catch(() => {})
    .finally(() => {
      startup.user.stop();
      document.documentElement.dataset.czResumed = 'true';
    });
}
