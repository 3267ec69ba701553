// The folder connection shown in the page: the bar naming the folder, the
// gate that asks for one (or for permission again on a later visit), and
// filling an empty folder from the platform's template. The steps are plain
// functions over the connection's shared record `c`, which the factory
// builds.

import { normalizePath } from '../agent-core.js';
import { messageOf } from './errors.js';
import { folderMemory } from './folder-memory.js';
import { plural, FILES } from '../dom.js';
import { hideGate, pickButton, renderBar, showGate } from './connection-view.js';

const PICKER_OPTIONS = { id: 'vantel-folder-lokalny', mode: 'readwrite' };
const encoder = new TextEncoder();

// An empty folder (nothing the walk shows) gets the platform's template;
// the number of files written is returned. A fill cut short (a full disk,
// the app closed) left only template files: the next pick writes the ones
// still missing, each created whole and never over a file already there.
async function fillIfEmpty(store, serverApi) {
  const scan = await store.currentScan(true);
  if (scan.files.size > TEMPLATE_CHECK_MAX) return 0;
  const template = await fetchTemplate(store, serverApi, scan);
  if (!template) return 0;
  let written = 0;
  for (const { path, content } of template) {
    if (scan.files.has(path)) continue;
    if (await store.createFile(path, encoder.encode(content))) written += 1;
  }
  return written;
}

// Folders with more files than this are never a template cut short.
const TEMPLATE_CHECK_MAX = 200;

// The template's files ({ path, content }, paths normalised) when `scan`
// is empty or holds nothing but some of them; otherwise null.
async function fetchTemplate(store, serverApi, scan) {
  const raw = await serverApi('GET', '/template');
  const files = [];
  for (const f of raw?.files || []) {
    try {
      files.push({ path: normalizePath(f.path), content: String(f.content ?? '') });
    } catch {
      // A path the folder rules refuse is left out.
    }
  }
  const paths = new Set(files.map((f) => f.path));
  for (const p of scan.files.keys()) if (!paths.has(p)) return null;
  return files;
}

export function createConnection(store, options) {
  const c = {
    doc: globalThis.document,
    store,
    options,
    desktopFolder: () => globalThis.VantelDesktop?.folder || null,
    gateMode: 'connect',
    wired: false,
    // The connected folder has gone from the disk since.
    lost: false,
    checking: false,
    memory: folderMemory(options.email),
    // The folder this connection handed to the store, asked again for
    // permission on a later visit.
    folder: null,
  };
  c.pick = () => pick(c);
  c.resume = () => resume(c);
  return {
    init: () => init(c),
    pick: c.pick,
    resume: c.resume,
    seedIfEmpty: () => seedIfEmpty(c),
    useFolder: (handle) => useFolder(c, handle),
    showGate: (errorText, mode) => showGate(c, errorText, mode),
    renderBar: () => renderBar(c),
    checkFolder: () => checkFolder(c),
  };
}

function useHandle(c, handle, name) {
  c.folder = handle;
  c.store.setFolder(handle, name);
}

function becomeReady(c) {
  c.lost = false;
  c.store.markReady();
  renderBar(c);
}

// Whether the connected folder has gone from the disk; when it has, the
// bar and the gate say so and offer to open it again or pick another.
async function checkFolder(c) {
  const { store } = c;
  if (!store.ready || c.checking) return c.lost;
  c.checking = true;
  let gone;
  try {
    gone = await store.folderGone();
  } finally {
    c.checking = false;
  }
  if (!gone || !store.ready) return c.lost;
  store.markLost();
  c.lost = true;
  renderBar(c);
  showGate(c, null, 'resume');
  return true;
}

const seedIfEmpty = (c) => fillIfEmpty(c.store, c.options.serverApi);

async function useFolder(c, handle) {
  useHandle(c, handle, handle.name);
  const written = await seedIfEmpty(c);
  await c.memory.remember(handle);
  return written;
}

// A refused pick while a folder is connected leaves that folder as it was
// and says why; only a page with no folder yet keeps the gate up.
function refused(c, text, mode) {
  if (c.store.ready) c.options.toast?.(text);
  else showGate(c, text, mode);
}

async function pick(c) {
  const { store, options } = c;
  // The page settles an unsaved edit and a running answer first: both
  // belong to the folder being left.
  if ((store.ready || c.lost) && options.beforeFolderChange && !(await options.beforeFolderChange())) return;
  const bridge = c.desktopFolder();
  let handle;
  try {
    handle = bridge
      ? await bridge.showDirectoryPicker(PICKER_OPTIONS)
      : await globalThis.showDirectoryPicker(PICKER_OPTIONS);
  } catch (err) {
    if (err?.name === 'AbortError') return;
    refused(c, `Nie udało się otworzyć folderu: ${messageOf(err)}`);
    return;
  }
  const main = pickButton(c);
  if (options.gate && !options.gate.hidden && main) {
    main.disabled = true;
    main.textContent = 'Sprawdzam folder...';
  }
  const wasReady = store.ready;
  const changed = wasReady || c.lost;
  const before = { handle: c.folder, name: store.name };
  try {
    const written = await useFolder(c, handle);
    hideGate(c);
    if (written) {
      options.toast?.(
        `Folder „${store.name}” był pusty: wgrałem do niego szablon folderu AI (${plural(written, FILES)}).`,
      );
    }
    becomeReady(c);
    if (changed) options.onFolderChanged?.();
  } catch (err) {
    if (wasReady) useHandle(c, before.handle, before.name);
    if (err?.status === 401) return;
    refused(c, messageOf(err), 'connect');
  }
}

async function resume(c) {
  let answer;
  try {
    answer = await c.folder.requestPermission({ mode: 'readwrite' });
  } catch (err) {
    showGate(c, `Nie udało się otworzyć folderu: ${messageOf(err)}`, 'connect');
    return;
  }
  if (answer !== 'granted') return;
  const wasLost = c.lost;
  if (wasLost && (await c.store.folderGone())) {
    showGate(c, null, 'resume');
    return;
  }
  hideGate(c);
  becomeReady(c);
  // The same folder is back: the page reads it again, keeping the editor.
  if (wasLost) c.options.onFolderBack?.();
}

async function init(c) {
  renderBar(c);
  let record = null;
  try {
    record = await c.memory.recall();
  } catch {
    record = null;
  }
  let handle = record?.handle || null;
  if (handle && typeof handle.queryPermission !== 'function' && c.desktopFolder()) {
    handle = c.desktopFolder().reviveDirectoryHandle(handle);
  }
  if (!handle || typeof handle.queryPermission !== 'function') {
    showGate(c, null, 'connect');
    return;
  }
  useHandle(c, handle, record.name || handle.name);
  let permission;
  try {
    permission = await handle.queryPermission({ mode: 'readwrite' });
  } catch {
    permission = 'prompt';
  }
  if (permission !== 'granted') {
    renderBar(c);
    showGate(c, null, 'resume');
    return;
  }
  becomeReady(c);
}
