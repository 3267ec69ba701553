// The chat page: start-up (configuration, account, storage mode), the one
// request seam shared by the cloud and the on-computer mode, the send box and
// the turn, and the wiring of the conversation list, the files view and the
// diagram.

import {
  chatApiBase,
  chatStepBase,
  storedToken,
  cloudApi,
  cloudTurn,
  cloudDownload,
  LOGIN_PAGE,
  settings,
} from './cloud-api.js';
import { el, button, toast, trackBusy, formatCost, messageOf, plural, FILES, holdFocusWhileShown } from './dom.js';
import { readTurnEvents } from './turn-reader.js';
import { createMessageView } from './message-view.js';
import { createConversationList, searchTitles } from './conversation-list.js';
import { exportConversation } from './conversation-export.js';
import { createFilesView } from './files-view.js';
import { createDiagramView } from './diagram-view.js';
import { startLocal, switchStorage, dropPlanTexts, TEXTS } from './storage-mode.js';
import { askStopTurn } from './unsaved-dialog.js';
import { createDrafts } from './drafts.js';
import { accountAnswers } from './account-answers.js';
import { NET_TEXTS, FRESH_GRACE_MS, isOnline, knownOnline, watchOnline, isNetworkFailure } from './net-state.js';

const $ = (sel) => document.querySelector(sel);

// Used when the account's model list cannot be read.
export const DEFAULT_PROVIDERS = [
  {
    id: 'vantel',
    label: 'Modele vantel',
    models: [
      { id: 'claude-haiku', label: 'Claude Haiku' },
      { id: 'nemotron', label: 'Nemotron' },
    ],
  },
  { id: 'chatgpt', label: 'Twój plan ChatGPT', models: [{ id: 'gpt-5', label: 'GPT-5' }] },
];

const CHOICE_KEY = 'vantel-czat-wybor';

const drafts = createDrafts();

const state = {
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

// ---- the request seam ----------------------------------------------------------

function cloudCall(method, path, body) {
  return trackBusy(cloudApi(method, path, body));
}

// Every request of the views: the on-computer mode answers the file,
// conversation and diagram paths from the folder, the cloud everything else.
function api(method, path, body) {
  if (state.local && state.local.handles(path)) {
    // Requests made while the gate asks for a folder wait for it quietly.
    const call = state.local.api(method, path, body);
    return state.local.store?.ready === false ? call : trackBusy(call);
  }
  return cloudCall(method, path, body);
}

function startTurn(body, signal) {
  return state.local ? state.local.turn(body, signal) : cloudTurn(body, signal);
}

// ---- screens -------------------------------------------------------------------

function showScreen(nodes, extra) {
  const screen = $('#cz-screen');
  screen.textContent = '';
  screen.append(el('p', null, ...nodes));
  if (extra) screen.append(extra);
  screen.hidden = false;
  $('#cz-app').hidden = true;
  $('#cz-loading').hidden = true;
}

function showApp() {
  $('#cz-loading').hidden = true;
  $('#cz-screen').hidden = true;
  $('#cz-app').hidden = false;
}

// ---- views -----------------------------------------------------------------------

let messages;
let conversations;
let files;
let diagram;

// Shown once there is a cost to show.
function showCost() {
  $('[data-cz-conv-export]').hidden = !state.conversationId;
  const box = $('[data-cz-conv-cost]');
  const cost = Number(state.conversationCost) || 0;
  box.textContent = state.conversationId && cost > 0 ? `Koszt rozmowy: ${formatCost(cost)}` : '';
  box.hidden = !box.textContent;
}

// The message box belongs to the conversation it was typed in: its draft
// is put away when the user goes to another one and comes back with it.
function switchDraft(toId) {
  drafts.put(state.conversationId, $('[data-cz-input]').value);
  $('[data-cz-input]').value = drafts.get(toId);
  fitInput();
}

function newConversation() {
  state.moves++;
  switchDraft(null);
  state.conversationId = null;
  state.conversationCost = 0;
  messages.clear();
  showCost();
  conversations.render();
  selectView('chat');
  $('[data-cz-input]').focus();
}

// A running answer belongs to its conversation and its folder: before the
// page shows another one (or another folder), the user chooses to stop it or
// to stay, and the page moves on only once the turn has ended and stored
// what it had.
async function mayLeaveTurn() {
  if (!state.running) return true;
  if ((await askStopTurn()) !== 'stop') return false;
  await stopTurn();
  return true;
}

async function stopTurn() {
  const run = state.running;
  if (!run) return;
  run.controller.abort();
  await run.ended;
}

async function askNewConversation() {
  if (await mayLeaveTurn()) newConversation();
}

async function openConversation(id) {
  const moves = ++state.moves;
  if (!(await mayLeaveTurn())) return;
  try {
    const conv = await api('GET', `/conversations/${encodeURIComponent(id)}`);
    // Only the user's newest choice is shown.
    if (moves !== state.moves || state.running) return;
    switchDraft(String(conv.conv ?? conv.conversation_id ?? id));
    state.conversationId = String(conv.conv ?? conv.conversation_id ?? id);
    state.conversationCost = Number(conv.cost_est) || 0;
    messages.showConversation(conv.messages || []);
    showCost();
    conversations.render();
    selectView('chat');
  } catch (err) {
    toast(messageOf(err));
  }
}

async function exportOpen() {
  const id = state.conversationId;
  if (!id) return;
  try {
    const conv = await api('GET', `/conversations/${encodeURIComponent(id)}`);
    const where = await exportConversation(conv, { api, local: !!state.local });
    toast(where.path ? `Zapisano rozmowę w pliku ${where.path}.` : 'Pobrano rozmowę jako plik Markdown.');
    if (where.path) files.fileChanged(where.path);
  } catch (err) {
    toast(`Nie udało się wyeksportować rozmowy: ${messageOf(err)}`);
  }
}

// In the folder, the stored text of every conversation is searched; the
// cloud list offers titles only.
async function searchConversations(query, items) {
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
async function recordChange(change, fields) {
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
async function beforeDelete(id) {
  if (state.running && state.running.conversationId === id) await stopTurn();
  return true;
}

function fileChanged(path) {
  files.fileChanged(path);
  if (state.view === 'graph') diagram.reload();
}

function selectView(name) {
  state.view = name;
  for (const tab of document.querySelectorAll('[data-cz-tab]')) {
    const on = tab.dataset.czTab === name;
    tab.setAttribute('aria-selected', String(on));
    tab.tabIndex = on ? 0 : -1;
    $(`#${tab.getAttribute('aria-controls')}`).hidden = !on;
  }
  if (name === 'files') files.reload();
  if (name === 'graph') diagram.reload();
}

function wireTabs() {
  const tabs = [...document.querySelectorAll('[data-cz-tab]')];
  for (const tab of tabs) {
    tab.addEventListener('click', () => selectView(tab.dataset.czTab));
    tab.addEventListener('keydown', (e) => {
      const i = tabs.indexOf(tab);
      const next =
        e.key === 'ArrowRight'
          ? tabs[(i + 1) % tabs.length]
          : e.key === 'ArrowLeft'
            ? tabs[(i - 1 + tabs.length) % tabs.length]
            : null;
      if (!next) return;
      e.preventDefault();
      next.focus();
      selectView(next.dataset.czTab);
    });
  }
}

// ---- models and write mode ------------------------------------------------------------

function readChoice() {
  try {
    return JSON.parse(localStorage.getItem(CHOICE_KEY) || '{}') || {};
  } catch {
    return {};
  }
}

function saveChoice() {
  const choice = {
    provider: $('[data-cz-provider]').value,
    model: $('[data-cz-model]').value,
    write_mode: $('[data-cz-write-mode]').value,
  };
  try {
    localStorage.setItem(CHOICE_KEY, JSON.stringify(choice));
  } catch {
    // Not remembered; the defaults apply next time.
  }
}

const providersOf = (res) => (Array.isArray(res?.providers) && res.providers.length ? res.providers : null);

// The model list: the fresh one, or (offline, or while the fresh one is
// slow to come) the one this user had last time, or the built-in one; a
// fresh list that comes later replaces it, keeping the user's choice.
async function setupModels(me) {
  let providers = DEFAULT_PROVIDERS;
  const choice = readChoice();
  const providerBox = $('[data-cz-provider]');
  const modelBox = $('[data-cz-model]');
  const fillModels = (wanted) => {
    const p = providers.find((x) => x.id === providerBox.value) || providers[0];
    modelBox.replaceChildren(...(p.models || []).map((m) => el('option', { value: m.id }, m.label || m.id)));
    if (wanted && [...modelBox.options].some((o) => o.value === wanted)) modelBox.value = wanted;
  };
  const fillProviders = (list, wanted) => {
    providers = list;
    if (!providers.some((p) => p.id === 'chatgpt')) dropPlanTexts();
    providerBox.replaceChildren(...providers.map((p) => el('option', { value: p.id }, p.label || p.id)));
    if (providers.some((p) => p.id === wanted.provider)) providerBox.value = wanted.provider;
    fillModels(wanted.model);
  };
  const got = await freshOrKept('models', '/models').catch(() => null);
  fillProviders(providersOf(got?.value) || DEFAULT_PROVIDERS, choice);
  const follow = (later) =>
    later?.then(
      (res) => {
        const list = providersOf(res);
        if (list) fillProviders(list, { provider: providerBox.value, model: modelBox.value });
      },
      () => {},
    );
  follow(got?.later);
  startup.refreshModels = () => follow(freshOrKept('models', '/models').then((r) => r.later || r.value));
  providerBox.addEventListener('change', () => {
    fillModels();
    saveChoice();
  });
  modelBox.addEventListener('change', saveChoice);

  const writeBox = $('[data-cz-write-mode]');
  const mode = choice.write_mode || me.write_mode;
  writeBox.value = mode === 'propose' ? 'propose' : 'apply';
  writeBox.addEventListener('change', saveChoice);
}

// ---- the turn ----------------------------------------------------------------------------

// The message list is no live region (it changes every frame while an
// answer streams); one short line says when an answer starts and ends.
function announce(text) {
  $('[data-cz-announce]').textContent = text;
}

function setRunning(run) {
  state.running = run;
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
function sendNote(text) {
  const note = $('[data-cz-send-note]');
  if (!note) return;
  note.textContent = text;
  note.hidden = !text;
}

// The message box grows with its text up to a limit (the style sheet's
// max-height), then scrolls.
function fitInput() {
  const input = $('[data-cz-input]');
  input.style.height = 'auto';
  input.style.height = `${input.scrollHeight + 2}px`;
}

function focusInput() {
  const input = $('[data-cz-input]');
  if (state.view !== 'chat') selectView('chat');
  input.focus();
}

// Sends the message box's text, or (`again`) a failed message once more,
// leaving whatever the user has typed since in the box.
async function send(again) {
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
  const body = {
    message: text,
    provider: $('[data-cz-provider]').value,
    model: $('[data-cz-model]').value,
    write_mode: $('[data-cz-write-mode]').value === 'propose' ? 'propose' : 'apply',
  };
  if (state.conversationId) body.conversation_id = state.conversationId;
  // A retried message given back to the box leaves it; anything else the
  // user has typed there since stays.
  if (again === undefined || input.value.trim() === text) {
    input.value = '';
    fitInput();
  }
  const sentFrom = state.conversationId;
  drafts.put(sentFrom, input.value);
  messages.addUser(text);
  const answer = messages.startAnswer();
  const controller = new AbortController();
  let ended;
  const run = {
    controller,
    conversationId: sentFrom,
    ended: new Promise((r) => {
      ended = r;
    }),
  };
  setRunning(run);
  announce('Asystent odpowiada…');
  let sawError = false;
  let sawDone = false;
  let failed = false;
  // A failed turn gives the message back (unless the user has started a
  // new one) and offers to send it again.
  const retry = () => {
    if (state.running) return;
    send(text);
  };
  const failWith = (ev) => {
    failed = ev.code !== 'przerwano';
    answer.handle(failed ? { ...ev, retry } : ev);
  };
  try {
    const res = await startTurn(body, controller.signal);
    await readTurnEvents(res, (ev) => {
      if (ev.type === 'init' && ev.conversation_id) {
        state.conversationId = String(ev.conversation_id);
        run.conversationId = state.conversationId;
        if (sentFrom === null) drafts.move(null, state.conversationId);
        showCost();
      }
      if (ev.type === 'error') {
        sawError = true;
        failWith(ev);
        return;
      }
      if (ev.type === 'done') {
        sawDone = true;
        if (ev.conversation_id) state.conversationId = String(ev.conversation_id);
        state.conversationCost += Number(ev.costUsd) || 0;
        showCost();
      }
      answer.handle(ev);
    });
  } catch (err) {
    if (!sawError) {
      const aborted = controller.signal.aborted || err?.name === 'AbortError';
      failWith(
        aborted
          ? { type: 'error', code: 'przerwano', message: 'Przerwano odpowiedź.' }
          : { type: 'error', code: err?.code || 'blad', message: messageOf(err), action: err?.action, url: err?.url },
      );
    }
  } finally {
    if (!sawDone && !sawError && !controller.signal.aborted) {
      failWith({ type: 'error', code: 'siec', message: 'Połączenie z czatem zostało przerwane. Spróbuj ponownie.' });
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
    if (failed && !input.value.trim()) {
      input.value = text;
      fitInput();
      drafts.put(state.conversationId, input.value);
    }
    announce(sawError || failed || controller.signal.aborted ? 'Odpowiedź przerwana.' : 'Odpowiedź gotowa.');
    conversations.reload();
    if (focusLost && state.view === 'chat') input.focus();
    ended();
  }
}

function wireComposer() {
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

// ---- notice, data deletion, folder menu ---------------------------------------------------

function showNotice() {
  const box = $('[data-cz-notice]');
  box.dataset.accepted = 'false';
  box.open = true;
  const accept = $('[data-cz-notice-accept]');
  accept.hidden = false;
  accept.focus();
}

function wireNotice() {
  const accept = $('[data-cz-notice-accept]');
  accept.addEventListener('click', async () => {
    try {
      await cloudCall('POST', '/notice', { accepted: true });
      $('[data-cz-notice]').dataset.accepted = 'true';
      accept.hidden = true;
      $('[data-cz-notice]').open = false;
    } catch (err) {
      toast(messageOf(err));
    }
  });
}

function wireDeletion() {
  const dialog = $('[data-cz-delete-dialog]');
  // The focus starts on "Anuluj": a Return typed by habit deletes nothing.
  $('[data-cz-delete-open]').addEventListener('click', () => {
    dialog.showModal();
    $('[data-cz-delete-cancel]').focus();
  });
  $('[data-cz-delete-cancel]').addEventListener('click', () => dialog.close());
  $('[data-cz-delete-confirm]').addEventListener('click', async () => {
    try {
      await cloudCall('DELETE', '/me/data');
      dialog.close();
      toast('Usunęliśmy dane czatu.');
    } catch (err) {
      toast(`Nie udało się usunąć danych: ${messageOf(err)}`);
    }
  });
}

function wireFolderMenu(me) {
  $('[data-cz-export]').addEventListener('click', async () => {
    try {
      const blob = await trackBusy(cloudDownload('/export'));
      const url = URL.createObjectURL(blob);
      const a = el('a', { href: url, download: 'vantel-pliki.zip' });
      a.click();
      setTimeout(() => URL.revokeObjectURL(url), 10000);
    } catch (err) {
      toast(messageOf(err));
    }
  });
  $('[data-cz-import]').addEventListener('change', async (e) => {
    const file = e.target.files?.[0];
    if (!file) return;
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      let bin = '';
      for (let i = 0; i < bytes.length; i += 32768) bin += String.fromCharCode(...bytes.subarray(i, i + 32768));
      const res = await api('POST', '/import', { name: file.name, zip_b64: btoa(bin) });
      toast(`Wgrano ${plural(Number(res?.count) || 0, FILES)}.`);
      files.reload();
    } catch (err) {
      toast(messageOf(err));
    }
    e.target.value = '';
  });
  // Administrators can try the on-computer mode where the application
  // offers its folder bridge.
  if (me.admin && window.VantelDesktop?.folder) {
    $('[data-cz-try-local]').hidden = false;
    $('[data-cz-try-local-hint]').textContent = TEXTS.tryLocalHint;
    $('[data-cz-try-local-btn]').addEventListener('click', () => switchStorage('local', cloudCall));
  }
}

// ---- leaving the page -----------------------------------------------------------------------

const OWN_SITE = (Array.isArray(settings.own_site_hosts) ? settings.own_site_hosts : []).map((h) =>
  String(h).toLowerCase(),
);

// Where a click on a link would take this page, or null when the page stays
// (a link within the page, one opened beside it, a mail address). Inside the
// application the desktop bridge opens the platform's own site, and links
// that ask for a new window, in this same view: those leave the page too.
export function leavingTarget(href, target, here, inDesktop) {
  let to;
  try {
    to = new URL(href, here.href);
  } catch {
    return null;
  }
  const newWindow = String(target || '').toLowerCase() === '_blank';
  if (to.origin === here.origin) {
    if (to.pathname === here.pathname && to.search === here.search && (to.hash || to.href === here.href)) return null;
    return newWindow && !inDesktop ? null : to.href;
  }
  if (inDesktop && to.protocol === 'https:' && OWN_SITE.includes(to.hostname.toLowerCase())) {
    return to.pathname + to.search + to.hash;
  }
  return null;
}

// Links away from the page ask first while an edit is unsaved or an answer
// runs; the listener sits on the window in the capturing phase so it acts
// before the bridge routes the link. A reload or a closed window gets the
// engine's own leave-page question, the only one a page may raise there.
function wireLeaveGuard() {
  let leaving = false;
  const busy = () => !!state.running || !!files?.dirty;
  window.addEventListener(
    'click',
    async (e) => {
      if (leaving || e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey || e.altKey || !busy()) return;
      const start = e.target instanceof Element ? e.target : e.target?.parentElement;
      const a = start?.closest?.('a[href]');
      if (!a || a.hasAttribute('download')) return;
      const to = leavingTarget(a.getAttribute('href'), a.getAttribute('target'), location, !!window.__HOST__);
      if (!to) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      if (!(await files.confirmDiscard()) || !(await mayLeaveTurn())) return;
      leaving = true;
      location.assign(to);
    },
    true,
  );
  window.addEventListener('beforeunload', (e) => {
    if (leaving || !busy()) return;
    e.preventDefault();
    e.returnValue = '';
  });
}

// ---- start -------------------------------------------------------------------------------------

function wireViews() {
  const page = {
    api,
    onFileChanged: fileChanged,
    onNotice: showNotice,
    recordChange,
  };
  messages = createMessageView($('[data-cz-messages]'), page);
  conversations = createConversationList(
    $('[data-cz-conversations]'),
    {
      api,
      currentId: () => state.conversationId,
      onOpen: openConversation,
      search: searchConversations,
      beforeDelete,
      onDeleted: (id) => {
        drafts.put(id, '');
        if (id === state.conversationId) {
          state.conversationId = null;
          newConversation();
        }
      },
    },
    $('[data-cz-conv-search]'),
  );
  $('[data-cz-conv-export]').addEventListener('click', exportOpen);
  files = createFilesView($('#cz-view-files'), { api });
  diagram = createDiagramView($('#cz-view-graph'), {
    api,
    onOpenFile: (path) => {
      selectView('files');
      files.openFile(path);
    },
  });
  $('[data-cz-new-conversation]').addEventListener('click', askNewConversation);
  holdFocusWhileShown(document.querySelector('[data-cz-sync-gate]'));
  $('[data-cz-files-refresh]').addEventListener('click', () => files.reload());
  $('[data-cz-graph-refresh]').addEventListener('click', () => diagram.reload());
  wireTabs();
  wireComposer();
  wireLeaveGuard();
  wireNotice();
  wireDeletion();
}

// Start-up runs in steps; a step that fails for want of a connection is
// tried again when the application reports the internet back (or the user
// presses the button), without reloading the page.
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
  if (!state.local) conversations.reload();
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
  if (!startup.me) {
    let got;
    try {
      got = await freshOrKept('me', '/me');
    } catch (err) {
      if (err?.status === 401) return;
      const text = isNetworkFailure(err)
        ? NET_TEXTS.firstConnection
        : `Nie udało się połączyć z czatem: ${messageOf(err)}`;
      showScreen([text], retryButton());
      return;
    }
    const me = got.value;
    if (!me?.access) {
      showScreen([TEXTS.noAccess]);
      if (got.kept) startup.fromKept = true;
      if (got.later) refreshAccount(got.later);
      return;
    }
    startup.me = me;
    startup.fromKept = got.kept;
    if (got.later) refreshAccount(got.later);
  }
  const me = startup.me;
  state.me = me;
  $('#cz-screen').hidden = true;
  $('#cz-loading').hidden = false;
  if (!startup.viewsWired) {
    wireViews();
    startup.viewsWired = true;
    $('[data-cz-input]').value = drafts.get(null);
  }
  if (me.storage === 'local') {
    const goOn = await startLocal(me, {
      cloudCall,
      showScreen,
      showApp,
      onNotice: showNotice,
      onReady: () => {
        // The moment the folder can be worked on, for the start-up benchmark.
        performance.mark?.('vantel-czat-folder-ready');
        focusInput();
      },
      beforeFolderChange: async () => (await files.confirmDiscard()) && (await mayLeaveTurn()),
      onFolderBack: () => {
        conversations.reload();
        files.reload();
      },
      onFolderChanged: () => {
        files.reset();
        newConversation();
        conversations.reload();
        files.reload();
        if (state.view === 'graph') diagram.reload();
      },
      setLocal: (mode) => {
        state.local = mode;
      },
    });
    if (!goOn) return;
  } else {
    wireFolderMenu(me);
    showApp();
  }
  startup.done = true;
  await setupModels(me);
  conversations.reload();
  files.reload();
  document.documentElement.dataset.czReady = 'true';
}

boot();
