// Where the chat keeps the user's files and conversations: in the cloud, or
// ("local" accounts) only in a folder on this computer. This module starts
// the on-computer mode, adjusts the page for it and switches an
// administrator's own account between the two.

import { settings, chatStepBase, authHeader, onUnauthorized } from './cloud-api.js';
import { el, toast, messageOf } from './dom.js';

export const LOCAL_MODE_URL = `/czat/local-mode.js?v=${encodeURIComponent(settings.version || '0')}`;

export const TEXTS = Object.freeze({
  notConfigured: 'Czat jeszcze nie jest uruchomiony. Wróć tu, gdy administrator go włączy.',
  noAccess: 'Nie masz jeszcze dostępu do czatu. Poproś administratora o włączenie.',
  loadFailed: 'Nie udało się wczytać czatu. Odśwież stronę.',
  gateTitle: 'Twój folder na komputerze',
  backToCloud: 'Wróć do plików w chmurze',
  tryLocal: 'Próba: tylko na komputerze',
  tryLocalHint:
    'Tak pracują użytkownicy bez uprawnień administratora: pliki i rozmowy tylko w folderze na komputerze. Pliki w chmurze zostają, wrócisz do nich jednym przyciskiem.',
  localNotice:
    'Asystent pracuje na plikach w folderze, który wskazujesz na swoim komputerze. Pliki i rozmowy zostają w tym folderze (rozmowy w ukrytym podfolderze .vantel), nie przechowujemy ich na serwerach vantel i administrator nie ma do nich wglądu. Treść rozmowy i plików, o które prosisz asystenta, przechodzi przez serwer vantel bez zapisu do dostawcy AI: modele vantel (Claude Haiku od Anthropic i Nemotron od NVIDIA) działają przez OpenRouter na koncie vantel, z wyłączonym zapisywaniem treści zapytań i bez dostawców, którzy trenują na nich modele, a Twój plan ChatGPT przez OpenAI na podstawie Twojej umowy z OpenAI, w obu przypadkach także poza Unią Europejską. Zapisujemy tylko liczniki użycia (liczba wiadomości i tokenów) oraz zaszyfrowane połączenie z planem albo klucz. Kopię folderu zrób samodzielnie, np. trzymając go na Dysku Google. Nie wpisuj do czatu danych, których nie chcesz powierzać wybranemu dostawcy. Szczegóły w ',
  localDeletion:
    'Usuwamy zapisane klucze AI, połączenie z planem ChatGPT (odwołujemy je też w OpenAI) i liczniki użycia. Twoje pliki i rozmowy są w folderze na Twoim komputerze i tam zostają (możesz je usunąć z dysku). Konta vantel to nie usuwa.',
});

// The notice and the deletion dialog name a ChatGPT plan; for an account
// whose model list offers none, those clauses would promise what is not
// there, so they are left out (the rest of each text stands as it is).
const PLAN_CLAUSES = [
  [
    ', a Twój plan ChatGPT przez OpenAI na podstawie Twojej umowy z OpenAI, w obu przypadkach także poza Unią Europejską',
    ', także poza Unią Europejską',
  ],
  [
    ' (liczba wiadomości i tokenów) oraz zaszyfrowane połączenie z planem albo klucz.',
    ' (liczba wiadomości i tokenów) oraz zaszyfrowane klucze, jeśli je zapiszesz.',
  ],
  [
    'Usuwamy zapisane klucze AI, połączenie z planem ChatGPT (odwołujemy je też w OpenAI), liczniki użycia',
    'Usuwamy zapisane klucze AI, liczniki użycia',
  ],
  [
    'Usuwamy zapisane klucze AI, połączenie z planem ChatGPT (odwołujemy je też w OpenAI) i liczniki użycia',
    'Usuwamy zapisane klucze AI i liczniki użycia',
  ],
];

export function withoutPlan(text) {
  let out = String(text);
  for (const [from, to] of PLAN_CLAUSES) out = out.split(from).join(to);
  return out;
}

// Applies `withoutPlan` to the texts of the notice and the deletion dialog.
export function dropPlanTexts(doc = document) {
  for (const sel of ['[data-cz-notice-text]', '[data-cz-delete-text]']) {
    const box = doc.querySelector(sel);
    if (!box) continue;
    for (const node of box.childNodes) {
      if (node.nodeType === 3) node.data = withoutPlan(node.data);
    }
  }
}

export function chatPageAddress() {
  const origin = String(settings.site_origin || location.origin).replace(/\/+$/, '');
  return `${origin}/czat/`;
}

// The screen for a browser that can reach no folder on the computer.
export function unsupportedScreen() {
  const address = chatPageAddress();
  return [
    'Ten czat zapisuje Twoje pliki i rozmowy tylko na Twoim komputerze, dlatego działa w Chrome albo Edge na komputerze (także w aplikacji z przycisku „Zainstaluj w Chrome”). Otwórz ',
    el('a', { href: address }, address),
    ' w jednej z tych przeglądarek.',
  ];
}

export async function switchStorage(mode, cloudCall) {
  try {
    await cloudCall('PUT', '/me/settings', { storage: mode });
  } catch (err) {
    toast(`Nie udało się przełączyć: ${messageOf(err)}`);
    return;
  }
  location.reload();
}

function adjustPageForLocal(doc) {
  for (const menu of doc.querySelectorAll('[data-cz-folder-menu]')) menu.hidden = true;
  const notice = doc.querySelector('[data-cz-notice-text]');
  if (notice) {
    notice.textContent = '';
    notice.append(
      TEXTS.localNotice,
      el('a', { href: '/privacy.html', target: '_blank', rel: 'noopener' }, 'Polityce prywatności'),
      '.',
    );
  }
  const deletion = doc.querySelector('[data-cz-delete-text]');
  if (deletion) deletion.textContent = TEXTS.localDeletion;
  const title = doc.querySelector('[data-cz-sync-gate-title]');
  if (title) title.textContent = TEXTS.gateTitle;
}

// Prepares the on-computer mode. `page`: { showScreen(nodes), showApp(),
// cloudCall, onNotice(), beforeFolderChange(), onFolderChanged(), onReady(),
// setLocal(mode) }. True when the
// page may go on.
export async function startLocal(me, page) {
  const doc = document;
  if (typeof window.showDirectoryPicker !== 'function' && !window.VantelDesktop?.folder) {
    page.showScreen(unsupportedScreen());
    return false;
  }
  let mod;
  try {
    mod = await import(LOCAL_MODE_URL);
  } catch {
    page.showScreen([TEXTS.loadFailed]);
    return false;
  }
  const mode = mod.createLocalMode({
    email: String(me.email ?? ''),
    chatUrl: chatStepBase(),
    authHeader,
    serverApi: page.cloudCall,
    gate: doc.querySelector('[data-cz-sync-gate]'),
    box: doc.querySelector('[data-cz-sync]'),
    toast,
    onUnauthorized,
    onNotice: page.onNotice,
    onFolderChanged: page.onFolderChanged,
    beforeFolderChange: page.beforeFolderChange,
    onFolderBack: page.onFolderBack,
    extraActions: me.admin ? [{ label: TEXTS.backToCloud, run: () => switchStorage('cloud', page.cloudCall) }] : [],
  });
  adjustPageForLocal(doc);
  page.setLocal(mode);
  page.showApp();
  mode.init();
  // Typing can start as soon as the folder is connected.
  mode.store?.whenReady?.().then(
    () => page.onReady?.(),
    () => {},
  );
  return true;
}
