// The folder connection shown in the page: the bar naming the folder, the
// gate that asks for one (or for permission again on a later visit), and
// filling an empty folder from the platform's template.

import { normalizePath } from '../agent-core.js';
import { messageOf } from './errors.js';
import { folderMemory } from './folder-memory.js';
import { plural, FILES } from '../dom.js';
import { element, barRow, gateText } from './gate-view.js';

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
  const doc = globalThis.document;
  const desktopFolder = () => globalThis.VantelDesktop?.folder || null;
  const inDesktop = () => !!desktopFolder();
  // `lost`: the connected folder has gone from the disk since.
  const conn = { gateMode: 'connect', wired: false, lost: false, checking: false };
  const memory = folderMemory(options.email);
  // The folder this connection handed to the store, asked again for
  // permission on a later visit.
  let folder = null;
  const useHandle = (handle, name) => {
    folder = handle;
    store.setFolder(handle, name);
  };

  const el = (tag, text, cls) => element(doc, tag, text, cls);
  const part = (sel) => options.gate?.querySelector?.(sel) || null;

  function hideGate() {
    if (options.gate) options.gate.hidden = true;
  }

  function renderBar() {
    const box = options.box;
    if (!box || !doc) return;
    box.hidden = false;
    box.textContent = '';
    const row = barRow(doc, {
      ready: store.ready,
      lost: conn.lost,
      name: store.name,
      onPick: () => pick(),
      extraActions: options.extraActions,
    });
    box.append(row);
  }

  function showGate(errorText, mode) {
    const gate = options.gate;
    if (mode) conn.gateMode = mode;
    if (!gate || !doc) return;
    const body = part('[data-cz-sync-gate-body]');
    const main = part('[data-cz-sync-gate-pick]');
    const skip = part('[data-cz-sync-gate-skip]');
    if (main && !conn.wired) {
      conn.wired = true;
      main.addEventListener('click', () => (conn.gateMode === 'resume' ? resume() : pick()));
    }
    if (skip) skip.hidden = true;
    if (body) {
      body.textContent = '';
      body.append(
        ...gateText(doc, {
          mode: conn.gateMode,
          name: store.name,
          inDesktop: inDesktop() || conn.lost,
          onPickOther: () => pick(),
        }),
      );
      if (errorText) body.append(el('p', errorText, 'cz-error'));
    }
    if (main) {
      main.textContent = conn.gateMode === 'resume' ? `Otwórz folder „${store.name}”` : 'Wskaż folder';
      main.disabled = false;
    }
    gate.hidden = false;
    main?.focus?.();
  }

  function becomeReady() {
    conn.lost = false;
    store.markReady();
    renderBar();
  }

  // Whether the connected folder has gone from the disk; when it has, the
  // bar and the gate say so and offer to open it again or pick another.
  async function checkFolder() {
    if (!store.ready || conn.checking) return conn.lost;
    conn.checking = true;
    let gone;
    try {
      gone = await store.folderGone();
    } finally {
      conn.checking = false;
    }
    if (!gone || !store.ready) return conn.lost;
    store.markLost();
    conn.lost = true;
    renderBar();
    showGate(null, 'resume');
    return true;
  }

  const seedIfEmpty = () => fillIfEmpty(store, options.serverApi);

  async function useFolder(handle) {
    useHandle(handle, handle.name);
    const written = await seedIfEmpty();
    await memory.remember(handle);
    return written;
  }

  // A refused pick while a folder is connected leaves that folder as it was
  // and says why; only a page with no folder yet keeps the gate up.
  function refused(text, mode) {
    if (store.ready) options.toast?.(text);
    else showGate(text, mode);
  }

  async function pick() {
    // The page settles an unsaved edit and a running answer first: both
    // belong to the folder being left.
    if ((store.ready || conn.lost) && options.beforeFolderChange && !(await options.beforeFolderChange())) return;
    const bridge = desktopFolder();
    let handle;
    try {
      handle = bridge
        ? await bridge.showDirectoryPicker(PICKER_OPTIONS)
        : await globalThis.showDirectoryPicker(PICKER_OPTIONS);
    } catch (err) {
      if (err?.name === 'AbortError') return;
      refused(`Nie udało się otworzyć folderu: ${messageOf(err)}`);
      return;
    }
    const main = part('[data-cz-sync-gate-pick]');
    if (options.gate && !options.gate.hidden && main) {
      main.disabled = true;
      main.textContent = 'Sprawdzam folder...';
    }
    const wasReady = store.ready;
    const changed = wasReady || conn.lost;
    const before = { handle: folder, name: store.name };
    try {
      const written = await useFolder(handle);
      hideGate();
      if (written) {
        options.toast?.(
          `Folder „${store.name}” był pusty: wgrałem do niego szablon folderu AI (${plural(written, FILES)}).`,
        );
      }
      becomeReady();
      if (changed) options.onFolderChanged?.();
    } catch (err) {
      if (wasReady) useHandle(before.handle, before.name);
      if (err?.status === 401) return;
      refused(messageOf(err), 'connect');
    }
  }

  async function resume() {
    let answer;
    try {
      answer = await folder.requestPermission({ mode: 'readwrite' });
    } catch (err) {
      showGate(`Nie udało się otworzyć folderu: ${messageOf(err)}`, 'connect');
      return;
    }
    if (answer !== 'granted') return;
    const wasLost = conn.lost;
    if (wasLost && (await store.folderGone())) {
      showGate(null, 'resume');
      return;
    }
    hideGate();
    becomeReady();
    // The same folder is back: the page reads it again, keeping the editor.
    if (wasLost) options.onFolderBack?.();
  }

  async function init() {
    renderBar();
    let record = null;
    try {
      record = await memory.recall();
    } catch {
      record = null;
    }
    let handle = record?.handle || null;
    if (handle && typeof handle.queryPermission !== 'function' && desktopFolder()) {
      handle = desktopFolder().reviveDirectoryHandle(handle);
    }
    if (!handle || typeof handle.queryPermission !== 'function') {
      showGate(null, 'connect');
      return;
    }
    useHandle(handle, record.name || handle.name);
    let permission;
    try {
      permission = await handle.queryPermission({ mode: 'readwrite' });
    } catch {
      permission = 'prompt';
    }
    if (permission !== 'granted') {
      renderBar();
      showGate(null, 'resume');
      return;
    }
    becomeReady();
  }

  return { init, pick, resume, seedIfEmpty, useFolder, showGate, renderBar, checkFolder };
}
