// Small DOM helpers shared by the chat page's views: element building (all
// text goes in as textContent, never as markup), the toast, the busy
// indicator and the Polish formats for times, sizes, costs and counts.

export function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  setAttrs(node, attrs);
  node.append(...children.flat().filter((c) => c !== null && c !== undefined && c !== false));
  return node;
}

const SVG_NS = 'http://www.w3.org/2000/svg';

export function svg(tag, attrs, ...children) {
  const node = document.createElementNS(SVG_NS, tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v !== null && v !== undefined) node.setAttribute(k, String(v));
  }
  node.append(...children.filter((c) => c !== null && c !== undefined));
  return node;
}

function setAttrs(node, attrs) {
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === null || v === undefined || v === false) continue;
    if (k === 'class') node.className = v;
    else if (k === 'text') node.textContent = v;
    else if (k === 'dataset') Object.assign(node.dataset, v);
    else if (k.startsWith('on') && typeof v === 'function') node.addEventListener(k.slice(2), v);
    else if (v === true) node.setAttribute(k, '');
    else node.setAttribute(k, String(v));
  }
}

export function button(text, onClick, attrs = {}) {
  return el('button', { type: 'button', class: 'cz-btn', ...attrs, onclick: onClick }, text);
}

// ---- modal boxes -------------------------------------------------------------

// A box drawn over the page (not a <dialog>) holds the focus while shown:
// everything else in the body is inert, so Tab and a screen reader stay in
// the box, and the focus goes into it when it appears.
export function holdFocusWhileShown(box) {
  if (!box) return;
  let held = [];
  const apply = () => {
    for (const node of held) node.inert = false;
    held = [];
    if (box.hidden) return;
    for (const node of document.body.children) {
      // Dialogs raised over the box, the toast and the application's
      // status lines stay reachable.
      if (node === box || node.contains(box) || node.inert || ['SCRIPT', 'DIALOG'].includes(node.tagName)) continue;
      if (node.id === 'cz-toast' || node.id.startsWith('vt-desktop')) continue;
      node.inert = true;
      held.push(node);
    }
    if (!box.contains(document.activeElement))
      box.querySelector('button:not([disabled]):not([hidden]), [href], input, select, textarea')?.focus();
  };
  new MutationObserver(apply).observe(box, { attributes: true, attributeFilter: ['hidden'] });
  // Tab past the last control (or Shift+Tab before the first) would leave
  // the document for the browser's own controls; it wraps instead.
  box.addEventListener('keydown', (e) => {
    if (e.key !== 'Tab' || box.hidden) return;
    const stops = [...box.querySelectorAll('button, [href], input, select, textarea')].filter(
      (n) => !n.disabled && n.getClientRects().length,
    );
    if (!stops.length) return;
    const first = stops[0];
    const last = stops.at(-1);
    if (e.shiftKey ? document.activeElement === first : document.activeElement === last) {
      e.preventDefault();
      (e.shiftKey ? last : first).focus();
    }
  });
  apply();
}

// ---- toast -----------------------------------------------------------------

const TOAST_MS = 7000;
let toastTimer = null;

export function toast(text) {
  const box = document.getElementById('cz-toast');
  if (!box) return;
  box.textContent = String(text);
  box.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    box.hidden = true;
  }, TOAST_MS);
}

// ---- busy indicator ----------------------------------------------------------

// Shown only for requests that take longer than a moment, so quick answers
// do not make the page flicker.
const BUSY_DELAY_MS = 300;
let pending = 0;
let busyTimer = null;

function busyBox() {
  return document.getElementById('cz-busy');
}

export function trackBusy(promise) {
  pending += 1;
  if (pending === 1) {
    clearTimeout(busyTimer);
    busyTimer = setTimeout(() => {
      if (pending > 0 && busyBox()) busyBox().hidden = false;
    }, BUSY_DELAY_MS);
  }
  const settle = () => {
    pending -= 1;
    if (pending === 0) {
      clearTimeout(busyTimer);
      if (busyBox()) busyBox().hidden = true;
    }
  };
  promise.then(settle, settle);
  return promise;
}

// ---- formats -----------------------------------------------------------------

const timeFormat = new Intl.DateTimeFormat('pl-PL', { dateStyle: 'short', timeStyle: 'short' });
const exactTimeFormat = new Intl.DateTimeFormat('pl-PL', { dateStyle: 'short', timeStyle: 'medium' });

export function formatTime(iso, exact = false) {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  return (exact ? exactTimeFormat : timeFormat).format(d);
}

export function formatSize(bytes) {
  const n = Number(bytes) || 0;
  if (n < 1000) return `${n} B`;
  if (n < 1000000) return `${(n / 1000).toLocaleString('pl-PL', { maximumFractionDigits: 1 })} kB`;
  return `${(n / 1000000).toLocaleString('pl-PL', { maximumFractionDigits: 1 })} MB`;
}

// Two significant figures: cents and fractions of a cent alike stay short.
export function formatCost(usd) {
  const n = Number(usd) || 0;
  return `${n.toLocaleString('pl-PL', { maximumSignificantDigits: 2 })} USD`;
}

const pluralRules = new Intl.PluralRules('pl');

// A count with the Polish form it takes: `forms` is { one, few, many }
// ("1 plik", "2 pliki", "5 plików"); fractions take `other`, or `few`.
export function plural(n, forms) {
  const form = forms[pluralRules.select(Number(n) || 0)] ?? forms.few;
  return `${n} ${form}`;
}

export const FILES = { one: 'plik', few: 'pliki', many: 'plików' };

export { messageOf } from './errors.js';
