// The cards of an answer: a tool call with its result, a change to a file
// with its undo (or a proposal with its apply), and an error with its link
// and its retry. Everything the model or a file contributes is set as text.

import { el, button, messageOf } from './dom.js';
import { cutLongLines } from './long-lines.js';

const ACTION_LABELS = {
  reconnect: 'Połącz ponownie',
  polacz: 'Połącz ponownie',
  plan: 'Zarządzaj planem',
  login: 'Zaloguj się ponownie',
};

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

export function toolCard(id, name, label) {
  return el(
    'div',
    { class: 'cz-tool', dataset: { toolId: String(id ?? ''), status: 'start', name: String(name ?? '') } },
    el('span', { class: 'cz-tool-label' }, label || String(name ?? '')),
    el('span', { class: 'cz-tool-summary' }),
  );
}

// The first line shows; the whole output opens on demand.
export function finishToolCard(card, status, summary, output) {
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
function retellToolCard(root, toolId, text) {
  const card = toolId ? root.querySelector(`.cz-tool[data-tool-id="${CSS.escape(toolId)}"]`) : null;
  if (!card) return;
  card.querySelector('.cz-tool-summary').textContent = text;
  card.dataset.retold = 'true';
}

// After its tool card and any change cards already placed there.
export function placeAfterTool(anchor, card) {
  let at = anchor;
  while (at.nextElementSibling?.classList.contains('cz-change')) at = at.nextElementSibling;
  at.after(card);
}

// Whether the file's newest version is still the one the change wrote.
async function stillUndoable(api, path, versionId) {
  if (versionId == null) return false;
  try {
    const res = await api('GET', `/file/versions?path=${encodeURIComponent(path)}`);
    const newest = Array.isArray(res?.versions) ? res.versions[0] : null;
    return !!newest && !newest.deleteMarker && newest.versionId === versionId;
  } catch {
    return false;
  }
}

function changeHead(change, path, applied) {
  const kindText = change.kind === 'create' ? 'nowy plik' : 'zmiana pliku';
  return el(
    'div',
    { class: 'cz-change-head' },
    el('strong', null, applied ? 'Zmieniono: ' : 'Propozycja: '),
    el('code', null, path),
    ` (${kindText})`,
  );
}

// A change: applied changes can be undone, proposals applied (and then
// undone in turn).
// `ctx`: { root, deps } of the message view; `stored`: the card of a
// reopened conversation, whose undo is offered only while the file still
// holds that change.
export function changeCard(ctx, change, { stored = false } = {}) {
  const { root, deps } = ctx;
  const path = String(change.path ?? '');
  const toolId = String(change.tool_id ?? change.call_id ?? '');
  const applied = change.applied === true;
  const card = el('div', { class: 'cz-change', dataset: { path, applied: String(applied) } });
  card.append(changeHead(change, path, applied), diffBlock(change.diff));
  const actions = el('div', { class: 'cz-change-actions' });
  const state = el('span', { class: 'cz-change-state', role: 'status' });
  card.append(actions);
  const failed = (err, control) => {
    state.textContent = messageOf(err);
    state.classList.add('cz-error-text');
    control.disabled = false;
  };

  const showUndone = () => {
    actions.textContent = '';
    state.textContent = 'Cofnięto zmianę.';
    actions.append(state);
    card.dataset.undone = 'true';
    card.dataset.undoable = 'false';
    retellToolCard(
      root,
      toolId,
      change.kind === 'create' ? `Cofnięto utworzenie ${path}.` : `Cofnięto zmianę w ${path}.`,
    );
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
          failed(err, undo);
        }
      },
      { class: 'cz-btn cz-btn-small', 'aria-label': `Cofnij zmianę w ${path}` },
    );
    actions.append(undo, state);
  };

  const offerApply = () => {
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
          retellToolCard(root, toolId, `Zastosowano zmianę w ${path}.`);
          deps.onFileChanged?.(path);
        } catch (err) {
          failed(err, apply);
        }
      },
      { class: 'cz-btn cz-btn-small cz-btn-primary', 'aria-label': `Zastosuj zmianę w ${path}` },
    );
    actions.append(apply, state);
  };

  if (stored && change.undone === true) {
    showUndone();
  } else if (applied && stored) {
    actions.append(state);
    stillUndoable(deps.api, path, change.version_id).then((yes) => {
      if (yes) offerUndo(change.prev_version_id, change.version_id);
      else state.textContent = 'Plik zmienił się od tej pory, tej zmiany nie da się już tu cofnąć.';
      card.dataset.undoable = String(yes);
    });
  } else if (applied) {
    offerUndo(change.prev_version_id, change.version_id);
  } else if (typeof change.new_content === 'string') {
    offerApply();
  } else {
    actions.append(el('span', { class: 'cz-muted' }, 'Propozycja jest za długa, by ją tu zastosować.'));
  }
  return card;
}

export function errorCard(ev) {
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
