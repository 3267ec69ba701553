// What the folder connection shows: the bar naming the folder and the gate
// that asks for one. Each function takes the connection's shared record `c`
// ({ doc, store, options, gateMode, wired, lost, pick(), resume() }).

import { element, barRow, gateText } from './gate-view.js';

const part = (c, sel) => c.options.gate?.querySelector?.(sel) || null;

export const pickButton = (c) => part(c, '[data-cz-sync-gate-pick]');

export function hideGate(c) {
  if (c.options.gate) c.options.gate.hidden = true;
}

export function renderBar(c) {
  const { doc, store } = c;
  const box = c.options.box;
  if (!box || !doc) return;
  box.hidden = false;
  box.textContent = '';
  const row = barRow(doc, {
    ready: store.ready,
    lost: c.lost,
    name: store.name,
    onPick: () => c.pick(),
    extraActions: c.options.extraActions,
  });
  box.append(row);
}

export function showGate(c, errorText, mode) {
  const { doc, store } = c;
  const gate = c.options.gate;
  if (mode) c.gateMode = mode;
  if (!gate || !doc) return;
  const body = part(c, '[data-cz-sync-gate-body]');
  const main = pickButton(c);
  const skip = part(c, '[data-cz-sync-gate-skip]');
  if (main && !c.wired) {
    c.wired = true;
    main.addEventListener('click', () => (c.gateMode === 'resume' ? c.resume() : c.pick()));
  }
  if (skip) skip.hidden = true;
  if (body) {
    body.textContent = '';
    body.append(
      ...gateText(doc, {
        mode: c.gateMode,
        name: store.name,
        inDesktop: !!c.desktopFolder() || c.lost,
        onPickOther: () => c.pick(),
      }),
    );
    if (errorText) body.append(element(doc, 'p', errorText, 'cz-error'));
  }
  if (main) {
    main.textContent = c.gateMode === 'resume' ? `Otwórz folder „${store.name}”` : 'Wskaż folder';
    main.disabled = false;
  }
  gate.hidden = false;
  main?.focus?.();
}
