#!/usr/bin/env node
// A conversation holding a line of 3,000,000 characters, in the product's
// own window (WebKitGTK under WebDriver) beside Chromium through the
// harness, with the same driver and the same fake cloud. The turn reads a
// file that is one such line (`read_file`, whose output the tool caps) and
// the model answers with another, which the record keeps whole:
//   live     from pressing Enter to the answer rendered and the next frame
//   reopen   the stored conversation opened again from the list, from the
//            click to the next frame after the answer is shown
//   answer   then, how long the page takes to answer a script run in it
//            (a frozen page answers only once its work is done)
// Times are taken in the page against the runner's clock just before the
// user's action, as in bench/window-ui.mjs.
//   node bench/long-line.mjs [ROUNDS]   (default 3; needs build/vantel-devhost
//                                        and build/vantel-smokehost)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startEngine, ENGINES } from '../tests/scenarios/support/driver.mjs';
import * as user from '../tests/scenarios/support/user.mjs';

const ROUNDS = Number(process.argv[2] || 3);
const LINE_CHARS = 3_000_000;
const NOTE = 'wiersz skrócony w widoku';
const longLine = (word) => (word + ' ').repeat(Math.ceil(LINE_CHARS / (word.length + 1))).slice(0, LINE_CHARS);

// Notes in window.__shownAt the time of the first frame after the last
// assistant message has stopped streaming and shows its long line, whole
// (`chars` characters) or cut with `note`; `n` is how many assistant
// messages the view must hold.
const watchShown = ([n, note, chars]) => {
  window.__shownAt = 0;
  const done = () => {
    const all = document.querySelectorAll('.cz-assistant');
    const a = all[all.length - 1];
    if (!(all.length >= n && a && !a.classList.contains('cz-streaming'))) return false;
    // The answer shown whole, or cut with the note.
    const text = a.textContent;
    return text.length >= chars || text.includes(note);
  };
  const check = () => {
    if (done())
      requestAnimationFrame(() => {
        window.__shownAt = Date.now();
      });
    else setTimeout(check, 5);
  };
  check();
  return true;
};
const shownAt = (d) => d.waitUntil(() => window.__shownAt, null, { timeout: 300000, what: 'the long line shown' });

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function measure(engine) {
  const live = [];
  const reopen = [];
  const answer = [];
  for (let round = 0; round < ROUNDS; round++) {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vantel-bench-line-'));
    fs.writeFileSync(path.join(folder, 'dlugi.txt'), longLine('plik'));
    const { chat, cloud, testSettings } = await user.startCloud();
    const d = await startEngine(engine, { testSettings, pickFolder: folder, size: { width: 1100, height: 760 } });
    try {
      await user.signIn(d);
      await user.openChat(d);
      await user.connectFolder(d);
      chat.queue({ texts: ['Czytam.'], tools: [{ name: 'read_file', input: { path: 'dlugi.txt' } }] }, { texts: [longLine('odpowiedz')] });
      await d.type('[data-cz-input]', 'Przeczytaj dlugi.txt');
      await d.eval(watchShown, [1, NOTE, LINE_CHARS]);
      const t0 = Date.now();
      await d.press('[data-cz-input]', 'Enter');
      live.push((await shownAt(d)) - t0);
      const current = '[data-cz-conversations] [aria-current="true"]';
      await d.waitFor(current);
      const id = await d.eval((sel) => document.querySelector(sel).closest('[data-conv]').dataset.conv, current);
      // The stored record holds the whole answer.
      const stored = fs.readFileSync(path.join(folder, '.vantel', 'rozmowy', `${id}.json`), 'utf8');
      if (stored.length < LINE_CHARS) throw new Error(`${engine}: the record holds ${stored.length} characters`);

      await d.click('[data-cz-new-conversation]');
      await d.waitUntil(() => document.querySelectorAll('.cz-assistant').length === 0, null, { what: 'an empty conversation' });
      await d.eval(watchShown, [1, NOTE, LINE_CHARS]);
      const t1 = Date.now();
      await d.click(`[data-conv="${id}"] .cz-conv-open`);
      reopen.push((await shownAt(d)) - t1);
      const cut = await d.eval((note) => document.body.textContent.split(note).length - 1, NOTE);
      if (cut < 1) throw new Error(`${engine}: the reopened answer's line was not cut`);
      const t2 = Date.now();
      await d.eval(() => true);
      answer.push(Date.now() - t2);
    } finally {
      await d.close();
      await cloud.close();
      fs.rmSync(folder, { recursive: true, force: true });
    }
  }
  return { live, reopen, answer };
}

const results = {};
for (const engine of ENGINES) results[engine] = await measure(engine);
const row = (name, key) => {
  const [c, w] = [median(results.chromium[key]), median(results.webkit[key])];
  return `| ${name} | ${c.toFixed(0)} | ${w.toFixed(0)} |`;
};
console.log(`${ROUNDS} rounds per engine, medians in ms; lines of ${LINE_CHARS.toLocaleString('en')} characters\n`);
console.log('| measure | Chromium (harness) | WebKitGTK window |');
console.log('|---|--:|--:|');
console.log(row('turn: Enter → tool output and answer shown', 'live'));
console.log(row('stored conversation reopened: click → shown', 'reopen'));
console.log(row('then a script run in the page', 'answer'));
console.log('\nall rounds:', JSON.stringify(results));
