// The message view: a stored conversation, and a running turn drawn from its
// event stream as the events arrive (text blocks, tool cards paired by id,
// change cards with undo or apply, cost, errors and notices). The assistant's
// text is rendered as Markdown (raw HTML stays text, see markdown.js);
// everything else the model or a file contributes is set as text.

import { describeCall } from './agent-core.js';
import { el, button, formatCost, formatTime, messageOf } from './dom.js';
import { createMarkdownBlock, wireCopyButtons, copyText } from './markdown-view.js';
import { cutLongLines } from './long-lines.js';

const SUMMARY_UNITS = 200;
const COPIED_MS = 1500;

// When a message was written, as a short time with the full date on hover.
function timeLine(iso) {
  const shown = formatTime(iso);
  return shown
    ? el('time', { class: 'cz-msg-time', datetime: String(iso), title: formatTime(iso, true) }, shown)
    : null;
}

// The answer's own Markdown, copied whole (the text parts joined as they
// were written, not what the page made of them).
function answerActions(article, sources, iso) {
  const copy = button(
    'Kopiuj odpowiedź',
    async () => {
      const ok = await copyText(sources.join('\n\n'));
      copy.textContent = ok ? 'Skopiowano' : 'Nie udało się skopiować';
      setTimeout(() => {
        copy.textContent = 'Kopiuj odpowiedź';
      }, COPIED_MS);
    },
    { class: 'cz-link-btn cz-small', 'data-cz-copy-answer': true },
  );
  article.append(el('div', { class: 'cz-msg-actions' }, timeLine(iso), sources.some((t) => t.trim()) ? copy : null));
}

function userArticle(text, iso) {
  return el(
    'article',
    { class: 'cz-msg cz-user', 'aria-label': 'Twoja wiadomość' },
    el('div', { class: 'cz-text' }, text),
    el('div', { class: 'cz-msg-actions' }, timeLine(iso)),
  );
}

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

// The service's link for an error, only when it is a web address: anything
// else (javascript:, data:, a relative path) is dropped, not linked.
export function webAddress(raw) {
  if (raw == null || raw === '') return null;
  try {
    const url = new URL(String(raw));
    return url.protocol === 'https:' || url.protocol === 'http:' ? url.href : null;
  } catch {
    return null;
  }
}

export function diffBlock(diff) {
  const pre = el('pre', { class: 'cz-diff' });
  for (const line of String(diff || '').split('\n')) {
    const cls = line.startsWith('@@')
      ? 'cz-hunk'
      : line.startsWith('+')
        ? 'cz-add'
        : line.startsWith('-')
          ? 'cz-del'
          : null;
    pre.append(el('span', cls ? { class: cls } : null, line), '\n');
  }
  return pre;
}

// What an answer cost, as the usage line shows it.
function usageText(u) {
  return [
    Number(u.cost_est) > 0 ? `Koszt odpowiedzi: ${formatCost(u.cost_est)}` : null,
    `tokeny: ${Number(u.tokens_in) || 0} → ${Number(u.tokens_out) || 0}`,
  ]
    .filter(Boolean)
    .join(' · ');
}

// `deps`: { api, onFileChanged(path), onNotice(), recordChange(change, fields) }
export function createMessageView(root, deps) {
  // The view follows the end of the conversation until the user scrolls up,
  // and again once they scroll back down.
  // A scroll event may come only after the next streamed piece, so the
  // position left by the last automatic scroll tells too: above it and away
  // from the end means the user moved up.
  const nearBottom = () => root.scrollHeight - root.scrollTop - root.clientHeight < 40;
  let stick = true;
  let autoTop = 0;
  // "Przejdź do najnowszej" shows while the end is out of sight.
  const jump = root.parentElement?.querySelector('[data-cz-jump]');
  const showJump = () => {
    if (jump) jump.hidden = nearBottom();
  };
  root.addEventListener(
    'scroll',
    () => {
      stick = nearBottom();
      showJump();
    },
    { passive: true },
  );
  const toEnd = () => {
    stick = true;
    root.scrollTop = root.scrollHeight;
    autoTop = root.scrollTop;
    if (jump) jump.hidden = true;
  };
  const follow = () => {
    if (root.scrollTop < autoTop - 2 && !nearBottom()) stick = false;
    if (stick) toEnd();
    else showJump();
  };
  jump?.addEventListener('click', toEnd);
  wireCopyButtons(root);

  function clear() {
    root.textContent = '';
    root.append(
      el('p', { class: 'cz-empty' }, 'Napisz, nad czym chcesz popracować. Asystent widzi pliki z Twojego folderu.'),
    );
  }

  const dropEmpty = () => root.querySelector(':scope > .cz-empty')?.remove();

  function addUser(text) {
    dropEmpty();
    root.append(userArticle(text, new Date().toISOString()));
    toEnd();
  }

  function toolCard(id, name, label) {
    return el(
      'div',
      { class: 'cz-tool', dataset: { toolId: String(id ?? ''), status: 'start', name: String(name ?? '') } },
      el('span', { class: 'cz-tool-label' }, label || String(name ?? '')),
      el('span', { class: 'cz-tool-summary' }),
    );
  }

  // The first line shows; the whole output opens on demand.
  function finishToolCard(card, status, summary, output) {
    card.dataset.status = status;
    card.querySelector('.cz-tool-summary').textContent = cutLongLines(summary || '');
    const full = output == null ? '' : String(output);
    if (!full || full === summary || card.querySelector('[data-cz-tool-toggle]')) return;
    const pre = el('pre', { class: 'cz-tool-output', hidden: true }, cutLongLines(full));
    const toggle = button(
      'Pokaż wynik',
      () => {
        const open = pre.hidden;
        pre.hidden = !open;
        toggle.textContent = open ? 'Ukryj wynik' : 'Pokaż wynik';
        toggle.setAttribute('aria-expanded', String(open));
      },
      {
        class: 'cz-link-btn cz-small',
        'data-cz-tool-toggle': true,
        'aria-expanded': 'false',
        'aria-label': `Wynik: ${card.querySelector('.cz-tool-label')?.textContent || ''}`,
      },
    );
    card.append(toggle, pre);
  }

  // After an undo or an apply the tool card says what holds now.
  function retellToolCard(toolId, text) {
    const card = toolId ? root.querySelector(`.cz-tool[data-tool-id="${CSS.escape(toolId)}"]`) : null;
    if (!card) return;
    card.querySelector('.cz-tool-summary').textContent = text;
    card.dataset.retold = 'true';
  }

  // A change: applied changes can be undone, proposals applied (and then
  // undone in turn).
  // `stored`: the card of a reopened conversation, whose undo is offered
  // only while the file still holds that change.
  function changeCard(change, { stored = false } = {}) {
    const path = String(change.path ?? '');
    const toolId = String(change.tool_id ?? change.call_id ?? '');
    const applied = change.applied === true;
    const kindText = change.kind === 'create' ? 'nowy plik' : 'zmiana pliku';
    const card = el('div', { class: 'cz-change', dataset: { path, applied: String(applied) } });
    card.append(
      el(
        'div',
        { class: 'cz-change-head' },
        el('strong', null, applied ? 'Zmieniono: ' : 'Propozycja: '),
        el('code', null, path),
        ` (${kindText})`,
      ),
      diffBlock(change.diff),
    );
    const actions = el('div', { class: 'cz-change-actions' });
    const state = el('span', { class: 'cz-change-state', role: 'status' });
    card.append(actions);

    const showUndone = () => {
      actions.textContent = '';
      state.textContent = 'Cofnięto zmianę.';
      actions.append(state);
      card.dataset.undone = 'true';
      card.dataset.undoable = 'false';
      retellToolCard(toolId, change.kind === 'create' ? `Cofnięto utworzenie ${path}.` : `Cofnięto zmianę w ${path}.`);
    };

    const offerUndo = (prevVersionId, versionId) => {
      actions.textContent = '';
      const undo = button(
        'Cofnij zmianę',
        async () => {
          undo.disabled = true;
          try {
            await deps.api('POST', '/file/restore', {
              path,
              version_id: prevVersionId ?? null,
              expect_version_id: versionId ?? null,
            });
            await deps.recordChange?.(change, { undone: true });
            showUndone();
            deps.onFileChanged?.(path);
          } catch (err) {
            state.textContent = messageOf(err);
            state.classList.add('cz-error-text');
            undo.disabled = false;
          }
        },
        { class: 'cz-btn cz-btn-small', 'aria-label': `Cofnij zmianę w ${path}` },
      );
      actions.append(undo, state);
    };

    if (stored && change.undone === true) {
      showUndone();
    } else if (applied && stored) {
      actions.append(state);
      stillUndoable(path, change.version_id).then((yes) => {
        if (yes) offerUndo(change.prev_version_id, change.version_id);
        else state.textContent = 'Plik zmienił się od tej pory, tej zmiany nie da się już tu cofnąć.';
        card.dataset.undoable = String(yes);
      });
    } else if (applied) {
      offerUndo(change.prev_version_id, change.version_id);
    } else if (typeof change.new_content === 'string') {
      const apply = button(
        'Zastosuj',
        async () => {
          apply.disabled = true;
          try {
            const res = await deps.api('PUT', '/file', {
              path,
              content: change.new_content,
              base_etag: change.base_etag ?? null,
            });
            card.dataset.applied = 'true';
            offerUndo(res.prev_version_id, res.version_id);
            deps.recordChange?.(change, {
              applied: true,
              version_id: res.version_id ?? null,
              prev_version_id: res.prev_version_id ?? null,
            });
            state.textContent = 'Zastosowano.';
            retellToolCard(toolId, `Zastosowano zmianę w ${path}.`);
            deps.onFileChanged?.(path);
          } catch (err) {
            state.textContent = messageOf(err);
            state.classList.add('cz-error-text');
            apply.disabled = false;
          }
        },
        { class: 'cz-btn cz-btn-small cz-btn-primary', 'aria-label': `Zastosuj zmianę w ${path}` },
      );
      actions.append(apply, state);
    } else {
      actions.append(el('span', { class: 'cz-muted' }, 'Propozycja jest za długa, by ją tu zastosować.'));
    }
    return card;
  }

  // Whether the file's newest version is still the one the change wrote.
  async function stillUndoable(path, versionId) {
    if (versionId == null) return false;
    try {
      const res = await deps.api('GET', `/file/versions?path=${encodeURIComponent(path)}`);
      const newest = Array.isArray(res?.versions) ? res.versions[0] : null;
      return !!newest && !newest.deleteMarker && newest.versionId === versionId;
    } catch {
      return false;
    }
  }

  function errorCard(ev) {
    const code = String(ev.code ?? 'blad');
    const card = el(
      'div',
      { class: 'cz-error-card', role: 'alert', dataset: { code } },
      el('span', null, String(ev.message ?? 'Coś poszło nie tak.')),
    );
    if (ev.action) card.dataset.action = String(ev.action);
    const url = webAddress(ev.url);
    if (url) {
      card.append(
        ' ',
        el('a', { href: url, target: '_blank', rel: 'noopener' }, ACTION_LABELS[ev.action] || 'Szczegóły'),
      );
    } else if (ev.action && ACTION_LABELS[ev.action]) {
      card.append(' ', el('span', { class: 'cz-muted' }, `(${ACTION_LABELS[ev.action]}: ustawienia konta)`));
    }
    if (ev.retry)
      card.append(' ', button('Spróbuj ponownie', ev.retry, { class: 'cz-btn cz-btn-small', 'data-cz-retry': true }));
    return card;
  }

  // One assistant answer, filled by the events of a turn.
  function startAnswer() {
    dropEmpty();
    const article = el('article', {
      class: 'cz-msg cz-assistant cz-streaming',
      'aria-label': 'Odpowiedź asystenta',
      'aria-busy': 'true',
    });
    const body = el('div', { class: 'cz-blocks' });
    const usage = el('div', { class: 'cz-usage', hidden: true });
    article.append(body, usage);
    root.append(article);
    toEnd();

    let text = null;
    const sources = [];
    const tools = new Map();
    const endText = () => {
      text?.finish();
      text = null;
    };
    const add = (node) => {
      endText();
      body.append(node);
      follow();
    };
    const newText = () => {
      endText();
      text = createMarkdownBlock({ onRender: follow });
      body.append(text.element);
      return text;
    };

    function handle(ev) {
      switch (ev.type) {
        case 'text_start':
          newText();
          sources.push('');
          break;
        case 'text':
          if (!text) {
            newText();
            sources.push('');
          }
          if (!sources.length) sources.push('');
          text.append(String(ev.text ?? ''));
          sources[sources.length - 1] += String(ev.text ?? '');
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
            finishToolCard(card, ev.status === 'error' ? 'error' : 'done', ev.summary, ev.output);
          }
          break;
        }
        case 'change': {
          const card = changeCard(ev);
          const anchor = tools.get(String(ev.tool_id ?? ''));
          if (anchor) {
            placeAfterTool(anchor, card);
            endText();
          } else {
            add(card);
          }
          if (ev.applied === true) deps.onFileChanged?.(String(ev.path ?? ''));
          break;
        }
        case 'usage':
          usage.hidden = false;
          usage.textContent = usageText(ev);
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
      follow();
    }

    function finish() {
      endText();
      follow();
      article.classList.remove('cz-streaming');
      article.removeAttribute('aria-busy');
      answerActions(article, sources, new Date().toISOString());
      follow();
    }

    return { handle, finish, element: article };
  }

  // After its tool card and any change cards already placed there.
  function placeAfterTool(anchor, card) {
    let at = anchor;
    while (at.nextElementSibling?.classList.contains('cz-change')) at = at.nextElementSibling;
    at.after(card);
  }

  // A stored conversation in display form.
  function showConversation(messages) {
    root.textContent = '';
    if (!messages?.length) {
      clear();
      return;
    }
    let answer = null;
    let spent = null;
    let sources = [];
    let answeredAt = null;
    const cards = new Map();
    // The answer's usage line sums what its steps recorded (conversations
    // stored before steps kept it have none, and show none).
    const closeAnswer = () => {
      if (answer && spent) answer.append(el('div', { class: 'cz-usage' }, usageText(spent)));
      if (answer) answerActions(answer, sources, answeredAt);
      sources = [];
      answeredAt = null;
      answer = null;
      spent = null;
    };
    for (const m of messages) {
      const parts = Array.isArray(m.parts) ? m.parts : [];
      if (m.role === 'user') {
        closeAnswer();
        const texts = parts.filter((p) => p.type === 'text');
        // The user's own words are the last text part; the parts before it
        // are the folder context the page added for the model.
        root.append(userArticle(cutLongLines(String(texts.at(-1)?.text ?? '')), m.ts));
      } else if (m.role === 'assistant') {
        if (!answer) {
          answer = el(
            'article',
            { class: 'cz-msg cz-assistant', 'aria-label': 'Odpowiedź asystenta' },
            el('div', { class: 'cz-blocks' }),
          );
          root.append(answer);
        }
        const blocks = answer.firstChild;
        if (m.usage && typeof m.usage === 'object') {
          spent ||= { tokens_in: 0, tokens_out: 0, cost_est: 0 };
          for (const k of Object.keys(spent)) spent[k] += Number(m.usage[k]) || 0;
        }
        if (m.ts) answeredAt = m.ts;
        for (const p of parts) {
          if (p.type === 'text' && p.text) sources.push(String(p.text));
          if (p.type === 'text' && p.text)
            blocks.append(createMarkdownBlock({ text: cutLongLines(String(p.text)), onRender: follow }).element);
          if (p.type === 'tool_call') {
            const card = toolCard(p.id, p.name, describeCall(p.name, p.input));
            cards.set(String(p.id), card);
            blocks.append(card);
          }
        }
        if (m.partial === true)
          blocks.append(el('p', { class: 'cz-muted cz-small cz-partial' }, 'Odpowiedź przerwana.'));
      } else if (m.role === 'tool') {
        for (const p of parts) {
          const card = cards.get(String(p.call_id));
          if (p.type === 'tool_result' && card)
            finishToolCard(card, p.is_error ? 'error' : 'done', firstLine(p.output), p.output);
        }
        // What the turn changed, as the turn loop recorded it beside the
        // results (records written before it was kept have none).
        for (const change of Array.isArray(m.changes) ? m.changes : []) {
          const anchor = cards.get(String(change?.call_id));
          if (!change || typeof change !== 'object' || !anchor) continue;
          placeAfterTool(anchor, changeCard(change, { stored: true }));
        }
      }
    }
    closeAnswer();
    toEnd();
  }

  clear();
  return { clear, addUser, startAnswer, showConversation };
}
