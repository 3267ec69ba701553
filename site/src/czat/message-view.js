// The message view: a stored conversation, and a running turn drawn from its
// event stream as the events arrive (text blocks, tool cards paired by id,
// change cards with undo or apply, cost, errors and notices). Everything the
// model or a file contributes is set as text, never parsed as markup.

import { describeCall } from './agent-core.js';
import { el, button, formatCost, messageOf } from './dom.js';

const SUMMARY_UNITS = 200;

const ACTION_LABELS = {
  reconnect: 'Połącz ponownie',
  polacz: 'Połącz ponownie',
  plan: 'Zarządzaj planem',
  login: 'Zaloguj się ponownie',
};

function firstLine(text) {
  const line = String(text ?? '').split('\n')[0];
  return line.length > SUMMARY_UNITS ? line.slice(0, SUMMARY_UNITS) : line;
}

export function diffBlock(diff) {
  const pre = el('pre', { class: 'cz-diff' });
  for (const line of String(diff || '').split('\n')) {
    const cls = line.startsWith('@@') ? 'cz-hunk' : line.startsWith('+') ? 'cz-add' : line.startsWith('-') ? 'cz-del' : null;
    pre.append(el('span', cls ? { class: cls } : null, line), '\n');
  }
  return pre;
}

// `deps`: { api, onFileChanged(path), onNotice() }
export function createMessageView(root, deps) {
  const nearBottom = () => root.scrollHeight - root.scrollTop - root.clientHeight < 80;
  const follow = (wasNear) => {
    if (wasNear) root.scrollTop = root.scrollHeight;
  };

  function clear() {
    root.textContent = '';
    root.append(el('p', { class: 'cz-empty' }, 'Napisz, nad czym chcesz popracować. Asystent widzi pliki z Twojego folderu.'));
  }

  const dropEmpty = () => root.querySelector(':scope > .cz-empty')?.remove();

  function addUser(text) {
    dropEmpty();
    root.append(el('article', { class: 'cz-msg cz-user', 'aria-label': 'Twoja wiadomość' }, el('div', { class: 'cz-text' }, text)));
    root.scrollTop = root.scrollHeight;
  }

  function toolCard(id, name, label) {
    return el(
      'div',
      { class: 'cz-tool', dataset: { toolId: String(id ?? ''), status: 'start', name: String(name ?? '') } },
      el('span', { class: 'cz-tool-label' }, label || String(name ?? '')),
      el('span', { class: 'cz-tool-summary' }),
    );
  }

  function finishToolCard(card, status, summary) {
    card.dataset.status = status;
    card.querySelector('.cz-tool-summary').textContent = summary || '';
  }

  // A change: applied changes can be undone, proposals applied (and then
  // undone in turn).
  function changeCard(change) {
    const path = String(change.path ?? '');
    const applied = change.applied === true;
    const kindText = change.kind === 'create' ? 'nowy plik' : 'zmiana pliku';
    const card = el('div', { class: 'cz-change', dataset: { path, applied: String(applied) } });
    card.append(
      el('div', { class: 'cz-change-head' }, el('strong', null, applied ? 'Zmieniono: ' : 'Propozycja: '), el('code', null, path), ` (${kindText})`),
      diffBlock(change.diff),
    );
    const actions = el('div', { class: 'cz-change-actions' });
    const state = el('span', { class: 'cz-change-state', role: 'status' });
    card.append(actions);

    const offerUndo = (prevVersionId, versionId) => {
      actions.textContent = '';
      const undo = button('Cofnij zmianę', async () => {
        undo.disabled = true;
        try {
          await deps.api('POST', '/file/restore', {
            path,
            version_id: prevVersionId ?? null,
            expect_version_id: versionId ?? null,
          });
          state.textContent = 'Cofnięto.';
          card.dataset.undone = 'true';
          deps.onFileChanged?.(path);
        } catch (err) {
          state.textContent = messageOf(err);
          state.classList.add('cz-error-text');
          undo.disabled = false;
        }
      }, { class: 'cz-btn cz-btn-small' });
      actions.append(undo, state);
    };

    if (applied) {
      offerUndo(change.prev_version_id, change.version_id);
    } else if (typeof change.new_content === 'string') {
      const apply = button('Zastosuj', async () => {
        apply.disabled = true;
        try {
          const res = await deps.api('PUT', '/file', { path, content: change.new_content, base_etag: change.base_etag ?? null });
          card.dataset.applied = 'true';
          offerUndo(res.prev_version_id, res.version_id);
          state.textContent = 'Zastosowano.';
          deps.onFileChanged?.(path);
        } catch (err) {
          state.textContent = messageOf(err);
          state.classList.add('cz-error-text');
          apply.disabled = false;
        }
      }, { class: 'cz-btn cz-btn-small cz-btn-primary' });
      actions.append(apply, state);
    } else {
      actions.append(el('span', { class: 'cz-muted' }, 'Propozycja jest za długa, by ją tu zastosować.'));
    }
    return card;
  }

  function errorCard(ev) {
    const code = String(ev.code ?? 'blad');
    const card = el('div', { class: 'cz-error-card', role: 'alert', dataset: { code } }, el('span', null, String(ev.message ?? 'Coś poszło nie tak.')));
    if (ev.action) card.dataset.action = String(ev.action);
    if (ev.url) {
      card.append(' ', el('a', { href: String(ev.url), target: '_blank', rel: 'noopener' }, ACTION_LABELS[ev.action] || 'Szczegóły'));
    } else if (ev.action && ACTION_LABELS[ev.action]) {
      card.append(' ', el('span', { class: 'cz-muted' }, `(${ACTION_LABELS[ev.action]}: ustawienia konta)`));
    }
    return card;
  }

  // One assistant answer, filled by the events of a turn.
  function startAnswer() {
    dropEmpty();
    const article = el('article', { class: 'cz-msg cz-assistant cz-streaming', 'aria-label': 'Odpowiedź asystenta', 'aria-busy': 'true' });
    const body = el('div', { class: 'cz-blocks' });
    const usage = el('div', { class: 'cz-usage', hidden: true });
    article.append(body, usage);
    root.append(article);
    root.scrollTop = root.scrollHeight;

    let text = null;
    const tools = new Map();
    const add = (node) => {
      const wasNear = nearBottom();
      body.append(node);
      text = null;
      follow(wasNear);
    };
    const newText = () => {
      text = el('div', { class: 'cz-text' });
      body.append(text);
      return text;
    };

    function handle(ev) {
      const wasNear = nearBottom();
      switch (ev.type) {
        case 'text_start':
          newText();
          break;
        case 'text':
          (text || newText()).append(String(ev.text ?? ''));
          break;
        case 'tool': {
          const id = String(ev.id ?? '');
          if (ev.status === 'start') {
            const card = toolCard(id, ev.name, ev.label);
            tools.set(id, card);
            add(card);
          } else {
            let card = tools.get(id);
            if (!card) {
              card = toolCard(id, ev.name, String(ev.name ?? ''));
              tools.set(id, card);
              add(card);
            }
            finishToolCard(card, ev.status === 'error' ? 'error' : 'done', ev.summary);
          }
          break;
        }
        case 'change': {
          const card = changeCard(ev);
          const anchor = tools.get(String(ev.tool_id ?? ''));
          if (anchor) {
            // After its tool card and any change cards already placed there.
            let at = anchor;
            while (at.nextElementSibling?.classList.contains('cz-change')) at = at.nextElementSibling;
            at.after(card);
            text = null;
          } else {
            add(card);
          }
          if (ev.applied === true) deps.onFileChanged?.(String(ev.path ?? ''));
          break;
        }
        case 'usage':
          usage.hidden = false;
          usage.textContent = `Koszt odpowiedzi: ${formatCost(ev.cost_est)} · tokeny: ${Number(ev.tokens_in) || 0} → ${Number(ev.tokens_out) || 0}`;
          break;
        case 'error':
          if (ev.code === 'komunikat') deps.onNotice?.();
          add(errorCard(ev));
          break;
        case 'notice':
          add(el('div', { class: 'cz-notice-line', role: 'status' }, String(ev.text ?? '')));
          break;
        default:
          break;
      }
      follow(wasNear);
    }

    function finish() {
      article.classList.remove('cz-streaming');
      article.removeAttribute('aria-busy');
    }

    return { handle, finish, element: article };
  }

  // A stored conversation in display form.
  function showConversation(messages) {
    root.textContent = '';
    if (!messages?.length) {
      clear();
      return;
    }
    let answer = null;
    const cards = new Map();
    for (const m of messages) {
      const parts = Array.isArray(m.parts) ? m.parts : [];
      if (m.role === 'user') {
        answer = null;
        const texts = parts.filter((p) => p.type === 'text');
        // The user's own words are the last text part; the parts before it
        // are the folder context the page added for the model.
        root.append(el('article', { class: 'cz-msg cz-user', 'aria-label': 'Twoja wiadomość' }, el('div', { class: 'cz-text' }, String(texts.at(-1)?.text ?? ''))));
      } else if (m.role === 'assistant') {
        if (!answer) {
          answer = el('article', { class: 'cz-msg cz-assistant', 'aria-label': 'Odpowiedź asystenta' }, el('div', { class: 'cz-blocks' }));
          root.append(answer);
        }
        const blocks = answer.firstChild;
        for (const p of parts) {
          if (p.type === 'text' && p.text) blocks.append(el('div', { class: 'cz-text' }, String(p.text)));
          if (p.type === 'tool_call') {
            const card = toolCard(p.id, p.name, describeCall(p.name, p.input));
            cards.set(String(p.id), card);
            blocks.append(card);
          }
        }
      } else if (m.role === 'tool') {
        for (const p of parts) {
          const card = cards.get(String(p.call_id));
          if (p.type === 'tool_result' && card) finishToolCard(card, p.is_error ? 'error' : 'done', firstLine(p.output));
        }
      }
    }
    root.scrollTop = root.scrollHeight;
  }

  clear();
  return { clear, addUser, startAnswer, showConversation };
}
