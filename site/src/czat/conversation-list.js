// The list of conversations: title, time of the last turn, renaming,
// deletion with a second press to confirm (no blocking dialog), a search
// over titles and text, and every conversation reachable: the list shows a
// page at a time and "Pokaż więcej" adds the next.

import { el, button, formatTime, messageOf, toast } from './dom.js';

const CONFIRM_MS = 4000;
export const PAGE_SIZE = 50;
const SEARCH_DELAY_MS = 120;

const idOf = (c) => String(c.conv ?? c.conversation_id ?? '');

// `deps`: { api, onOpen(id), beforeDelete(id), onDeleted(id), onRenamed(id, title), currentId(),
// search(query) → [{conv, title, updated_at, snippet}] }
// `searchBox`: the search field above the list (optional).
export function createConversationList(root, deps, searchBox = null) {
  let items = [];
  let shown = PAGE_SIZE;
  let query = '';
  let found = null; // the hits of `query`, or null when no search is on
  let searchTimer = null;
  let searchRun = 0;
  // Deleted here: a listing read before the deletion landed must not bring
  // them back.
  const deleted = new Set();

  function renameRow(c, open) {
    const id = idOf(c);
    const input = el('input', {
      type: 'text',
      class: 'cz-conv-rename',
      value: String(c.title || ''),
      'aria-label': 'Nowa nazwa rozmowy',
      maxlength: '200',
    });
    let done = false;
    const finish = async (save) => {
      if (done) return;
      done = true;
      const title = input.value.replace(/\s+/g, ' ').trim();
      if (!save || title === String(c.title || '')) {
        render();
        return;
      }
      if (!title) {
        toast('Nazwa rozmowy nie może być pusta.');
        render();
        return;
      }
      try {
        await deps.api('PATCH', `/conversations/${encodeURIComponent(id)}`, { title });
        for (const x of items) if (idOf(x) === id) x.title = title;
        if (found) for (const x of found) if (idOf(x) === id) x.title = title;
        deps.onRenamed?.(id, title);
      } catch (err) {
        toast(messageOf(err));
      }
      render();
      root.querySelector(`[data-conv="${CSS.escape(id)}"] .cz-conv-open`)?.focus();
    };
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        finish(true);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        finish(false);
      }
    });
    input.addEventListener('blur', () => finish(true));
    open.replaceWith(input);
    input.focus();
    input.select();
  }

  function row(c, current) {
    const id = idOf(c);
    const title = String(c.title || 'Bez tytułu');
    const open = el(
      'button',
      {
        type: 'button',
        class: 'cz-conv-open',
        'aria-current': id === current ? 'true' : null,
        onclick: () => deps.onOpen(id),
      },
      el('span', { class: 'cz-conv-title' }, title),
      c.snippet ? el('span', { class: 'cz-conv-snippet cz-small cz-muted' }, String(c.snippet)) : null,
      el(
        'time',
        { class: 'cz-conv-time', datetime: c.updated_at || c.created_at || '' },
        formatTime(c.updated_at || c.created_at),
      ),
    );
    const li = el('li', { class: 'cz-conv', dataset: { conv: id } });
    const rename = button('Zmień nazwę', () => renameRow(c, open), {
      class: 'cz-btn cz-btn-small cz-conv-rename-btn',
      'aria-label': `Zmień nazwę rozmowy „${title}”`,
    });
    const del = button('Usuń', null, {
      class: 'cz-btn cz-btn-small cz-conv-delete',
      'aria-label': `Usuń rozmowę „${title}”`,
    });
    let armed = null;
    del.addEventListener('click', async () => {
      if (!armed) {
        del.textContent = 'Na pewno?';
        armed = setTimeout(() => {
          armed = null;
          del.textContent = 'Usuń';
        }, CONFIRM_MS);
        return;
      }
      clearTimeout(armed);
      del.disabled = true;
      try {
        await deps.beforeDelete?.(id);
        await deps.api('DELETE', `/conversations/${encodeURIComponent(id)}`);
        deleted.add(id);
        items = items.filter((x) => idOf(x) !== id);
        if (found) found = found.filter((x) => idOf(x) !== id);
        render();
        deps.onDeleted(id);
      } catch (err) {
        del.disabled = false;
        toast(messageOf(err));
      }
    });
    li.append(open, el('span', { class: 'cz-conv-actions' }, rename, del));
    return li;
  }

  function render() {
    const list = found ?? items;
    const rows = [];
    if (!list.length) {
      rows.push(el('li', { class: 'cz-muted cz-small' }, found ? 'Nic nie znaleziono.' : 'Jeszcze nie ma rozmów.'));
    } else {
      const current = deps.currentId();
      for (const c of list.slice(0, shown)) rows.push(row(c, current));
      if (list.length > shown) {
        const more = button(
          `Pokaż więcej (${list.length - shown})`,
          () => {
            shown += PAGE_SIZE;
            render();
            root.querySelectorAll('.cz-conv-open')[shown - PAGE_SIZE]?.focus();
          },
          { class: 'cz-link-btn cz-small', 'data-cz-conv-more': true },
        );
        rows.push(el('li', { class: 'cz-conv-more' }, more));
      }
    }
    root.replaceChildren(...rows);
  }

  async function reload() {
    try {
      const res = await deps.api('GET', '/conversations');
      items = (Array.isArray(res?.conversations) ? res.conversations : []).filter((c) => !deleted.has(idOf(c)));
    } catch (err) {
      toast(`Nie udało się wczytać rozmów: ${messageOf(err)}`);
    }
    if (query) await runSearch();
    else render();
  }

  // Only the newest search's answer is shown: an older one that arrives
  // late is dropped.
  async function runSearch() {
    const run = ++searchRun;
    const q = query;
    if (!q) {
      found = null;
      shown = PAGE_SIZE;
      render();
      return;
    }
    let hits;
    try {
      hits = await deps.search(q, items);
    } catch (err) {
      if (run === searchRun) toast(`Nie udało się przeszukać rozmów: ${messageOf(err)}`);
      return;
    }
    if (run !== searchRun) return;
    found = (Array.isArray(hits) ? hits : []).filter((c) => !deleted.has(idOf(c)));
    shown = PAGE_SIZE;
    render();
  }

  if (searchBox) {
    searchBox.addEventListener('input', () => {
      query = searchBox.value.trim();
      clearTimeout(searchTimer);
      searchTimer = setTimeout(runSearch, SEARCH_DELAY_MS);
    });
    searchBox.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && searchBox.value) {
        e.preventDefault();
        searchBox.value = '';
        query = '';
        runSearch();
      }
    });
  }

  render();
  return { reload, render };
}

// The search where the server offers none (the cloud list): titles of the
// listed conversations, case and Polish diacritics folded.
export function searchTitles(items, query) {
  const fold = (s) =>
    String(s ?? '')
      .toLowerCase()
      .normalize('NFD')
      .replace(/[\u0300-\u036f]/g, '')
      .replace(/ł/g, 'l');
  const words = fold(query).split(/\s+/).filter(Boolean);
  return items.filter((c) => words.every((w) => fold(c.title).includes(w)));
}
