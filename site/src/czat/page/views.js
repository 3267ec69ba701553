// The page's screens and tabs: the start-up screen or the application, the
// chat, files and diagram tabs, and the message box that grows with its text.

import { el } from '../dom.js';
import { $, state, views } from './state.js';

export function showScreen(nodes, extra) {
  const screen = $('#cz-screen');
  screen.textContent = '';
  screen.append(el('p', null, ...nodes));
  if (extra) screen.append(extra);
  screen.hidden = false;
  $('#cz-app').hidden = true;
  $('#cz-loading').hidden = true;
}

export function showApp() {
  $('#cz-loading').hidden = true;
  $('#cz-screen').hidden = true;
  $('#cz-app').hidden = false;
}

export function selectView(name) {
  state.view = name;
  for (const tab of document.querySelectorAll('[data-cz-tab]')) {
    const on = tab.dataset.czTab === name;
    tab.setAttribute('aria-selected', String(on));
    tab.tabIndex = on ? 0 : -1;
    $(`#${tab.getAttribute('aria-controls')}`).hidden = !on;
  }
  if (name === 'files') views.files.reload();
  if (name === 'graph') views.diagram.reload();
}

export function wireTabs() {
  const tabs = [...document.querySelectorAll('[data-cz-tab]')];
  for (const tab of tabs) {
    tab.addEventListener('click', () => selectView(tab.dataset.czTab));
    tab.addEventListener('keydown', (e) => {
      const i = tabs.indexOf(tab);
      const next =
        e.key === 'ArrowRight'
          ? tabs[(i + 1) % tabs.length]
          : e.key === 'ArrowLeft'
            ? tabs[(i - 1 + tabs.length) % tabs.length]
            : null;
      if (!next) return;
      e.preventDefault();
      next.focus();
      selectView(next.dataset.czTab);
    });
  }
}

export function fileChanged(path) {
  views.files.fileChanged(path);
  if (state.view === 'graph') views.diagram.reload();
}

// The message box grows with its text up to a limit (the style sheet's
// max-height), then scrolls.
export function fitInput() {
  const input = $('[data-cz-input]');
  input.style.height = 'auto';
  input.style.height = `${input.scrollHeight + 2}px`;
}

export function focusInput() {
  const input = $('[data-cz-input]');
  if (state.view !== 'chat') selectView('chat');
  input.focus();
}
