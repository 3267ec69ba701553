// The user-level driver: one small interface over the two engines the
// pages run in, so that a scenario is written once and runs both in
// Chromium through the loopback harness (chromium.mjs, Playwright) and in
// the product's own WebKitGTK window (webkit.mjs, WebDriver). Scenarios use
// CSS selectors and what a user does: open a page, click, type, press a key,
// wait for something to show, read text; anything else goes through
// `eval`, a function run in the page (it takes one argument and may return
// a promise).
//
//   const d = await startEngine('webkit', { testSettings, pickFolder, size });
//   await d.goto('/konto/');            d.path()  → '/konto/'
//   await d.click(sel);                 await d.type(sel, text);  await d.press(sel, 'Enter');
//   await d.click(sel, { text });       the first element `sel` names whose text is `text`,
//                                       as a user picks a button by its label
//   await d.waitFor(sel, { state, timeout });   state: visible (default), hidden, attached, detached
//   await d.waitUntil(fn, arg, { timeout });    until fn(arg) in the page is truthy
//   await d.text(sel)  d.value(sel)  d.count(sel)  d.visible(sel)
//   await d.eval(fn, arg);              await d.invoke(command, args)   (the host's core.invoke)
//   await d.setPick(folder);            what the folder dialog answers from now on
//   await d.closeWindow(answer);        the user closes the window; `answer` is for the
//                                       leave-page question ('stay' | 'leave'):
//                                       → { asked, closed }
//   await d.screenshot(name);  d.errors()  (console errors and policy violations)
//   await d.close();
//
// Both engines start on a fresh home folder with the test settings (the
// fake cloud's CA and connect-to mapping) and the test commands.
import { mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const BUILD = process.env.VANTEL_BUILD || join(REPO, 'build');
export const ENGINES = ['chromium', 'webkit'];
export const DEFAULT_TIMEOUT = 10000;

export async function startEngine(engine, options = {}) {
  if (engine === 'chromium') return (await import('./chromium.mjs')).startChromium(options);
  if (engine === 'webkit') return (await import('./webkit.mjs')).startWebKit(options);
  throw new Error(`unknown engine ${engine} (one of ${ENGINES.join(', ')})`);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Page-side probes, shared by both engines; each takes one argument.
const probes = {
  // Whether `sel` is in the state `want` (visible, hidden, attached, detached).
  is: ([sel, want]) => {
    const n = document.querySelector(sel);
    if (want === 'attached') return !!n;
    if (want === 'detached') return !n;
    const r = n ? n.getBoundingClientRect() : null;
    const visible = !!n && r.width > 0 && r.height > 0 && getComputedStyle(n).visibility !== 'hidden' && !n.closest('[hidden]');
    return want === 'visible' ? visible : !visible;
  },
  text: (sel) => document.querySelector(sel)?.textContent ?? null,
  value: (sel) => document.querySelector(sel)?.value ?? null,
  count: (sel) => document.querySelectorAll(sel).length,
};

// What both engines' drivers have in common, built on four primitives the
// engine provides (evalRaw(fn, arg), gotoUrl(url), url()) and its own user
// actions (click, type, press, closeWindow, screenshot, errors, close).
export function commonDriver(engine, origin, base) {
  const d = {
    engine,
    origin,
    ...base,
    path() {
      return d.url().then((u) => new URL(u).pathname);
    },
    eval: (fn, arg) => base.evalRaw(fn, arg ?? null),
    async waitUntil(fn, arg, { timeout = DEFAULT_TIMEOUT, what } = {}) {
      const end = Date.now() + timeout;
      let last;
      for (;;) {
        try {
          last = await d.eval(fn, arg);
          if (last) return last;
        } catch (e) {
          // A navigation may tear the document down mid-probe; try again.
          last = e;
        }
        if (Date.now() > end) throw new Error(`${engine}: timed out after ${timeout} ms waiting for ${what || fn.toString().slice(0, 120)} (last: ${last})`);
        await sleep(50);
      }
    },
    async waitFor(sel, { state = 'visible', timeout = DEFAULT_TIMEOUT } = {}) {
      await d.waitUntil(probes.is, [sel, state], { timeout, what: `${sel} ${state}` });
    },
    text: (sel) => d.eval(probes.text, sel),
    value: (sel) => d.eval(probes.value, sel),
    count: (sel) => d.eval(probes.count, sel),
    visible: (sel) => d.eval(probes.is, [sel, 'visible']),
    invoke: (command, args) => d.eval(([c, a]) => window.__HOST__.core.invoke(c, a ?? {}), [command, args ?? null]),
    setPick: (folder) => d.invoke('test_set_pick', { path: folder }),
    // Returns once the page's load event has fired.
    goto: (path) => base.gotoUrl(origin + path),
  };
  return d;
}

export function screenshotDir() {
  const dir = join(BUILD, 'scenarios');
  mkdirSync(dir, { recursive: true });
  return dir;
}
