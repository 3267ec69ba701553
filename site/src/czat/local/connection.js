// The folder connection shown in the page: the bar naming the folder, the
// gate that asks for one (or for permission again on a later visit), and
// filling an empty folder from the platform's template.

import { normalizePath } from '../agent-core.js';
import { messageOf } from './errors.js';
import { folderMemory } from './folder-memory.js';

const PICKER_OPTIONS = { id: 'vantel-folder-lokalny', mode: 'readwrite' };
const encoder = new TextEncoder();

export function createConnection(store, options) {
  const doc = globalThis.document;
  const desktopFolder = () => globalThis.VantelDesktop?.folder || null;
  const inDesktop = () => !!desktopFolder();
  const conn = { gateMode: 'connect', wired: false };
  const memory = folderMemory(options.email);
  // The folder this connection handed to the store, asked again for
  // permission on a later visit.
  let folder = null;
  const useHandle = (handle, name) => {
    folder = handle;
    store.setFolder(handle, name);
  };

  const el = (tag, text, cls) => {
    const node = doc.createElement(tag);
    if (text != null) node.textContent = text;
    if (cls) node.className = cls;
    return node;
  };
  const part = (sel) => options.gate?.querySelector?.(sel) || null;

  function hideGate() {
    if (options.gate) options.gate.hidden = true;
  }

  function renderBar() {
    const box = options.box;
    if (!box || !doc) return;
    box.hidden = false;
    box.textContent = '';
    const row = el('div', null, 'cz-sync-row');
    const ready = store.ready;
    row.append(
      el(
        'span',
        ready
          ? `Pliki i rozmowy: folder „${store.name}” na tym komputerze. Nic z niego nie zostaje w chmurze vantel.`
          : 'Wskaż folder na komputerze, w którym czat ma pracować.',
      ),
    );
    const btn = el('button', ready ? 'Zmień folder' : 'Wskaż folder', 'cz-link-btn');
    btn.type = 'button';
    btn.addEventListener('click', () => pick());
    row.append(btn);
    for (const action of options.extraActions || []) {
      const extra = el('button', action.label, 'cz-link-btn');
      extra.type = 'button';
      extra.addEventListener('click', () => (action.run || action.onClick)?.());
      row.append(extra);
    }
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
      if (conn.gateMode === 'resume') {
        body.append(
          el(
            'p',
            inDesktop()
              ? `Twoje pliki i rozmowy są w folderze „${store.name}” na tym komputerze, ale aplikacja go teraz nie widzi: mógł zostać przeniesiony albo dysk jest odłączony. Podłącz go i spróbuj ponownie albo wskaż inny folder.`
              : `Twoje pliki i rozmowy są w folderze „${store.name}” na tym komputerze. Przeglądarka prosi o zgodę na odczyt i zapis w tym folderze.`,
          ),
        );
        const other = el('button', 'Wskaż inny folder', 'cz-link-btn');
        other.type = 'button';
        other.addEventListener('click', () => pick());
        body.append(other);
      } else {
        body.append(
          el(
            'p',
            'Twoje pliki i rozmowy zostają na Twoim komputerze, nie w chmurze vantel. Wskaż swój folder AI albo pusty folder (wtedy wgram do niego szablon folderu AI).',
          ),
          el(
            'p',
            'Asystent czyta i zapisuje pliki tekstowe w tym folderze, a rozmowy trzyma w ukrytym podfolderze .vantel. ' +
              (inDesktop()
                ? 'Działa, gdy czat w aplikacji vantel jest otwarty.'
                : 'Działa w Chrome i Edge na komputerze, gdy czat jest otwarty.') +
              ' Kopię folderu zrób samodzielnie, np. trzymając go na Dysku Google.',
            'cz-muted cz-small',
          ),
        );
      }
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
    store.markReady();
    renderBar();
  }

  async function seedIfEmpty() {
    const scan = await store.currentScan(true);
    if (scan.files.size > 0) return 0;
    const template = await options.serverApi('GET', '/template');
    let written = 0;
    for (const f of template?.files || []) {
      let path;
      try {
        path = normalizePath(f.path);
      } catch {
        continue;
      }
      await store.writeFile(path, encoder.encode(String(f.content ?? '')));
      written += 1;
    }
    return written;
  }

  async function useFolder(handle) {
    useHandle(handle, handle.name);
    const written = await seedIfEmpty();
    await memory.remember(handle);
    return written;
  }

  async function pick() {
    const bridge = desktopFolder();
    let handle;
    try {
      handle = bridge
        ? await bridge.showDirectoryPicker(PICKER_OPTIONS)
        : await globalThis.showDirectoryPicker(PICKER_OPTIONS);
    } catch (err) {
      if (err?.name === 'AbortError') return;
      showGate(`Nie udało się otworzyć folderu: ${messageOf(err)}`);
      return;
    }
    const main = part('[data-cz-sync-gate-pick]');
    if (options.gate && !options.gate.hidden && main) {
      main.disabled = true;
      main.textContent = 'Sprawdzam folder...';
    }
    const wasReady = store.ready;
    try {
      const written = await useFolder(handle);
      hideGate();
      if (written) {
        options.toast?.(`Folder „${store.name}” był pusty: wgrałem do niego szablon folderu AI (${written} plików).`);
      }
      if (wasReady) {
        renderBar();
        options.onFolderChanged?.();
      } else {
        becomeReady();
      }
    } catch (err) {
      if (err?.status === 401) return;
      showGate(messageOf(err), 'connect');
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
    hideGate();
    becomeReady();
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

  return { init, pick, resume, seedIfEmpty, useFolder, showGate, renderBar };
}
