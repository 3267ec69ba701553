// The list of conversations: title, time of the last turn, and deletion
// with a second press to confirm (no blocking dialog).

import { el, button, formatTime, messageOf, toast } from './dom.js';

const CONFIRM_MS = 4000;

// `deps`: { api, onOpen(id), beforeDelete(id), onDeleted(id), currentId() }
export function createConversationList(root, deps) {
  let items = [];

  function render() {
    root.textContent = '';
    if (!items.length) {
      root.append(el('li', { class: 'cz-muted cz-small' }, 'Jeszcze nie ma rozmów.'));
      return;
    }
    const current = deps.currentId();
    for (const c of items) {
      const id = String(c.conv ?? c.conversation_id ?? '');
      const title = String(c.title || 'Bez tytułu');
      const open = el(
        'button',
        { type: 'button', class: 'cz-conv-open', 'aria-current': id === current ? 'true' : null, onclick: () => deps.onOpen(id) },
        el('span', { class: 'cz-conv-title' }, title),
        el('time', { class: 'cz-conv-time', datetime: c.updated_at || c.created_at || '' }, formatTime(c.updated_at || c.created_at)),
      );
      const del = button('Usuń', null, { class: 'cz-btn cz-btn-small cz-conv-delete', 'aria-label': `Usuń rozmowę „${title}”` });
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
          items = items.filter((x) => (x.conv ?? x.conversation_id) !== id);
          render();
          deps.onDeleted(id);
        } catch (err) {
          del.disabled = false;
          toast(messageOf(err));
        }
      });
      root.append(el('li', { class: 'cz-conv', dataset: { conv: id } }, open, del));
    }
  }

  async function reload() {
    try {
      const res = await deps.api('GET', '/conversations');
      items = Array.isArray(res?.conversations) ? res.conversations : [];
    } catch (err) {
      toast(`Nie udało się wczytać rozmów: ${messageOf(err)}`);
    }
    render();
  }

  render();
  return { reload, render };
}
