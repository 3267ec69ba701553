// The list of conversations: title, time of the last turn, renaming,
// deletion with a second press to confirm (no blocking dialog), a search
// over titles and text, and every conversation reachable: the list shows a
// page at a time and "Pokaż więcej" adds the next.

import { el, button, messageOf, toast } from './dom.js';
import { conversationRow, idOf } from './conversation-row.js';
import { foldText } from './text-fold.js';

export const PAGE_SIZE = 50;
const SEARCH_DELAY_MS = 120;

// `deps`: { api, onOpen(id), beforeDelete(id), onDeleted(id), onRenamed(id, title), currentId(),
// search(query) → [{conv, title, updated_at, snippet}] }
// `searchBox`: the search field above the list (optional).
export function createConversationList(root, deps, searchBox = null) {
  const s = {
    root,
    deps,
    items: [],
    shown: PAGE_SIZE,
    query: '',
    // The hits of `query`, or null when no search is on.
    found: null,
    searchTimer: null,
    searchRun: 0,
    // Deleted here: a listing read before the deletion landed must not
    // bring them back.
    deleted: new Set(),
  };
  s.render = () => render(s);
  if (searchBox) wireSearch(s, searchBox);
  render(s);
  return { reload: () => reload(s), render: s.render };
}

function render(s) {
  const { root, deps } = s;
  const list = s.found ?? s.items;
  const rows = [];
  if (!list.length) {
    rows.push(el('li', { class: 'cz-muted cz-small' }, s.found ? 'Nic nie znaleziono.' : 'Jeszcze nie ma rozmów.'));
  } else {
    const current = deps.currentId();
    for (const c of list.slice(0, s.shown)) rows.push(conversationRow(s, c, current));
    if (list.length > s.shown) {
      const more = button(
        `Pokaż więcej (${list.length - s.shown})`,
        () => {
          s.shown += PAGE_SIZE;
          render(s);
          root.querySelectorAll('.cz-conv-open')[s.shown - PAGE_SIZE]?.focus();
        },
        { class: 'cz-link-btn cz-small', 'data-cz-conv-more': true },
      );
      rows.push(el('li', { class: 'cz-conv-more' }, more));
    }
  }
  root.replaceChildren(...rows);
}

async function reload(s) {
  try {
    const res = await s.deps.api('GET', '/conversations');
    s.items = (Array.isArray(res?.conversations) ? res.conversations : []).filter((c) => !s.deleted.has(idOf(c)));
  } catch (err) {
    toast(`Nie udało się wczytać rozmów: ${messageOf(err)}`);
  }
  if (s.query) await runSearch(s);
  else render(s);
}

// Only the newest search's answer is shown: an older one that arrives
// late is dropped.
async function runSearch(s) {
  const run = ++s.searchRun;
  const q = s.query;
  if (!q) {
    s.found = null;
    s.shown = PAGE_SIZE;
    render(s);
    return;
  }
  let hits;
  try {
    hits = await s.deps.search(q, s.items);
  } catch (err) {
    if (run === s.searchRun) toast(`Nie udało się przeszukać rozmów: ${messageOf(err)}`);
    return;
  }
  if (run !== s.searchRun) return;
  s.found = (Array.isArray(hits) ? hits : []).filter((c) => !s.deleted.has(idOf(c)));
  s.shown = PAGE_SIZE;
  render(s);
}

function wireSearch(s, searchBox) {
  searchBox.addEventListener('input', () => {
    s.query = searchBox.value.trim();
    clearTimeout(s.searchTimer);
    s.searchTimer = setTimeout(() => runSearch(s), SEARCH_DELAY_MS);
  });
  searchBox.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && searchBox.value) {
      e.preventDefault();
      searchBox.value = '';
      s.query = '';
      runSearch(s);
    }
  });
}

// The search where the server offers none (the cloud list): titles of the
// listed conversations, case and Polish diacritics folded.
export function searchTitles(items, query) {
  const fold = foldText;
  const words = fold(query).split(/\s+/).filter(Boolean);
  return items.filter((c) => words.every((w) => fold(c.title).includes(w)));
}
