// Rewriting the conversation from an earlier point: "Edytuj" on the user's
// own messages opens the text for a new version, "Wygeneruj ponownie" on the
// last answer asks for another one. What the new version replaces is folded
// into one "Zastąpiona wersja" block that keeps its cards as they were, so
// the changes those turns made can still be seen and undone.

import { el, button } from './dom.js';

// The user's own words of each message article, as sent (what is shown may
// have its long lines cut).
const ownWords = new WeakMap();

export function setOwnWords(article, text) {
  ownWords.set(article, String(text ?? ''));
}

export function ownWordsOf(article) {
  return ownWords.get(article) ?? '';
}

// The place of a user message in the conversation the model sees (counted
// from 0), or null when it has none (not yet stored, or replaced).
export function turnOf(article) {
  const n = Number(article?.dataset?.turn);
  return article?.dataset?.turn !== undefined && Number.isInteger(n) && n >= 0 ? n : null;
}

// The edit form in place of the message's text. `onSend(text)` answers
// why the page cannot send it now (the form then stays, text and all), or
// nothing once it has taken it; an empty text is not sent.
function openEditor(article, onSend) {
  const shown = article.querySelector('.cz-text');
  if (!shown || article.querySelector('[data-cz-edit-form]')) return;
  const input = el('textarea', {
    class: 'cz-edit-input',
    'data-cz-edit-input': true,
    'aria-label': 'Poprawiona wiadomość',
  });
  input.value = ownWordsOf(article);
  const note = el('p', { class: 'cz-edit-note', 'data-cz-edit-note': true, hidden: true });
  const close = () => {
    form.remove();
    shown.hidden = false;
    article.querySelector('[data-cz-edit]')?.focus();
  };
  const submit = () => {
    const text = input.value.trim();
    if (!text) {
      note.textContent = 'Wiadomość nie może być pusta.';
      note.hidden = false;
      input.focus();
      return;
    }
    const refused = onSend(text);
    if (refused) {
      note.textContent = refused;
      note.hidden = false;
      return;
    }
    form.remove();
    shown.hidden = false;
  };
  const form = el(
    'form',
    { class: 'cz-edit-form', 'data-cz-edit-form': true },
    input,
    note,
    el(
      'div',
      { class: 'cz-edit-buttons' },
      button('Anuluj', close, { class: 'cz-btn cz-btn-small', 'data-cz-edit-cancel': true }),
      el('button', { type: 'submit', class: 'cz-btn cz-btn-small', 'data-cz-edit-send': true }, 'Wyślij'),
    ),
  );
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    submit();
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      submit();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      close();
    }
  });
  shown.hidden = true;
  shown.after(form);
  input.focus();
  input.setSelectionRange(input.value.length, input.value.length);
}

// Gives a stored user message its place and its "Edytuj" button.
// `onEdit({ article, at, original, text })` sends the new version, or
// answers why it cannot now.
export function offerEdit(article, at, onEdit) {
  article.dataset.turn = String(at);
  const actions = article.querySelector('.cz-msg-actions');
  if (!actions || actions.querySelector('[data-cz-edit]')) return;
  actions.append(
    button(
      'Edytuj',
      () =>
        openEditor(article, (text) => {
          const place = turnOf(article);
          if (place === null) return 'Tej wiadomości nie można już poprawić.';
          return onEdit({ article, at: place, original: ownWordsOf(article), text });
        }),
      { class: 'cz-link-btn cz-small', 'data-cz-edit': true, 'aria-label': 'Edytuj wiadomość i wyślij ponownie' },
    ),
  );
}

// "Wygeneruj ponownie" belongs to the last answer only.
export function offerRegenerate(root, answer, onRegenerate) {
  for (const old of root.querySelectorAll('[data-cz-regenerate]')) old.remove();
  const actions = answer?.querySelector(':scope > .cz-msg-actions');
  if (!actions) return;
  actions.append(
    button('Wygeneruj ponownie', onRegenerate, { class: 'cz-link-btn cz-small', 'data-cz-regenerate': true }),
  );
}

function retellBlock(block) {
  const changes = block.querySelectorAll('.cz-change').length;
  const messages = block.querySelectorAll('.cz-msg').length;
  const summary = block.querySelector(':scope > summary');
  summary.textContent = `Zastąpiona wersja (wiadomości: ${messages}${changes ? `, zmiany w plikach: ${changes}` : ''})`;
}

// An empty block for replaced messages, or the one just before `before`
// (consecutive replaced versions make one block, as a reopened
// conversation shows them).
export function replacedBlock(before) {
  const prev = before?.previousElementSibling;
  if (prev?.matches?.('[data-cz-replaced]')) return prev;
  const block = newReplacedBlock();
  before?.before(block);
  return block;
}

export function newReplacedBlock() {
  return el('details', { class: 'cz-replaced', 'data-cz-replaced': true }, el('summary', null, 'Zastąpiona wersja'));
}

// Moves the messages from `from` up to `until` (not included) into a
// replaced block; they keep their cards and undo, and lose their place in
// the conversation (no "Edytuj", no "Wygeneruj ponownie").
export function foldReplaced(from, until) {
  if (!from || from === until || !from.parentElement) return;
  const block = replacedBlock(from);
  let node = from;
  while (node && node !== until) {
    const next = node.nextSibling;
    block.append(node);
    node = next;
  }
  closeBlock(block);
}

// A filled replaced block: its messages lose their places, its summary counts them.
export function closeBlock(block) {
  for (const b of block.querySelectorAll('[data-cz-edit], [data-cz-regenerate], [data-cz-edit-form]')) b.remove();
  for (const a of block.querySelectorAll('[data-turn]')) delete a.dataset.turn;
  for (const t of block.querySelectorAll('.cz-text[hidden]')) t.hidden = false;
  retellBlock(block);
}
