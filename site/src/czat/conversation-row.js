// One row of the conversation list: its title opening the conversation,
// renaming in place, and deletion with a second press to confirm. Each
// function takes the list's shared record `s` ({ root, deps, render(),
// items, found, deleted }), whose lists a rename or a deletion updates.

import { el, button, formatTime, messageOf, toast } from './dom.js';

const CONFIRM_MS = 4000;

export const idOf = (c) => String(c.conv ?? c.conversation_id ?? '');

function renameRow(s, c, open) {
  const { deps } = s;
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
      s.render();
      return;
    }
    if (!title) {
      toast('Nazwa rozmowy nie może być pusta.');
      s.render();
      return;
    }
    try {
      await deps.api('PATCH', `/conversations/${encodeURIComponent(id)}`, { title });
      for (const x of s.items) if (idOf(x) === id) x.title = title;
      if (s.found) for (const x of s.found) if (idOf(x) === id) x.title = title;
      deps.onRenamed?.(id, title);
    } catch (err) {
      toast(messageOf(err));
    }
    s.render();
    s.root.querySelector(`[data-conv="${CSS.escape(id)}"] .cz-conv-open`)?.focus();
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

// The delete button: the first press arms it for a few seconds, the
// second deletes.
function deleteButton(s, id, title) {
  const { deps } = s;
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
      s.deleted.add(id);
      s.items = s.items.filter((x) => idOf(x) !== id);
      if (s.found) s.found = s.found.filter((x) => idOf(x) !== id);
      s.render();
      deps.onDeleted(id);
    } catch (err) {
      del.disabled = false;
      toast(messageOf(err));
    }
  });
  return del;
}

export function conversationRow(s, c, current) {
  const id = idOf(c);
  const title = String(c.title || 'Bez tytułu');
  const open = el(
    'button',
    {
      type: 'button',
      class: 'cz-conv-open',
      'aria-current': id === current ? 'true' : null,
      onclick: () => s.deps.onOpen(id),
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
  const rename = button('Zmień nazwę', () => renameRow(s, c, open), {
    class: 'cz-btn cz-btn-small cz-conv-rename-btn',
    'aria-label': `Zmień nazwę rozmowy „${title}”`,
  });
  li.append(open, el('span', { class: 'cz-conv-actions' }, rename, deleteButton(s, id, title)));
  return li;
}
