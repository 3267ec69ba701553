// Leaving the page while an edit is unsaved or an answer runs asks first.

import { settings } from '../cloud-api.js';
import { state, views } from './state.js';
import { mayLeaveTurn } from './conversation-actions.js';

const OWN_SITE = (Array.isArray(settings.own_site_hosts) ? settings.own_site_hosts : []).map((h) =>
  String(h).toLowerCase(),
);

// Where a click on a link would take this page, or null when the page stays
// (a link within the page, one opened beside it, a mail address). Inside the
// application the desktop bridge opens the platform's own site, and links
// that ask for a new window, in this same view: those leave the page too.
export function leavingTarget(href, target, here, inDesktop) {
  let to;
  try {
    to = new URL(href, here.href);
  } catch {
    return null;
  }
  const newWindow = String(target || '').toLowerCase() === '_blank';
  if (to.origin === here.origin) {
    if (to.pathname === here.pathname && to.search === here.search && (to.hash || to.href === here.href)) return null;
    return newWindow && !inDesktop ? null : to.href;
  }
  if (inDesktop && to.protocol === 'https:' && OWN_SITE.includes(to.hostname.toLowerCase())) {
    return to.pathname + to.search + to.hash;
  }
  return null;
}

// Links away from the page ask first while an edit is unsaved or an answer
// runs; the listener sits on the window in the capturing phase so it acts
// before the bridge routes the link. A reload or a closed window gets the
// engine's own leave-page question, the only one a page may raise there.
export function wireLeaveGuard() {
  let leaving = false;
  const busy = () => !!state.running || !!views.files?.dirty;
  window.addEventListener(
    'click',
    async (e) => {
      if (leaving || e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey || e.altKey || !busy()) return;
      const start = e.target instanceof Element ? e.target : e.target?.parentElement;
      const a = start?.closest?.('a[href]');
      if (!a || a.hasAttribute('download')) return;
      const to = leavingTarget(a.getAttribute('href'), a.getAttribute('target'), location, !!window.__HOST__);
      if (!to) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      if (!(await views.files.confirmDiscard()) || !(await mayLeaveTurn())) return;
      leaving = true;
      location.assign(to);
    },
    true,
  );
  window.addEventListener('beforeunload', (e) => {
    if (leaving || !busy()) return;
    e.preventDefault();
    e.returnValue = '';
  });
}
