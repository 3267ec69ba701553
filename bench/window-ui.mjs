#!/usr/bin/env node
// The chat through its user interface, in the product's own window
// (WebKitGTK under WebDriver) beside Chromium through the harness, with the
// same driver and the same fake cloud:
//   open → answer   from pressing "Otwórz czat" on the account page to the
//                   folder connected and the first scripted answer rendered
//   grep turn       a search turn over 1,000 files of 100 KB, from pressing
//                   Enter to the answer rendered
//   large text      a 1.4 MB text in the editor, from pressing the button
//                   that loads it whole to the next frame after it is in
// Times are taken in the page (the moment the answer's last part renders,
// seen by a MutationObserver) against the runner's clock just before the
// user's action, so the driver's polling adds nothing; the driver's own
// latency for one click or key press is included in both engines alike.
//   node bench/window-ui.mjs [ROUNDS]     (default 3; needs build/vantel-devhost
//                                          and build/vantel-smokehost)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startEngine, ENGINES } from '../tests/scenarios/support/driver.mjs';
import * as user from '../tests/scenarios/support/user.mjs';

const ROUNDS = Number(process.argv[2] || 3);
const FILES = 1000;
const FILE_BYTES = 100 * 1024;
const NEEDLE = 'zielony-kangur';

function makeFolder() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantel-bench-ui-'));
  const line = 'Notatka o nauce: zażółć gęślą jaźń, trochę tekstu do wypełnienia wiersza.\n';
  const body = line.repeat(Math.ceil(FILE_BYTES / Buffer.byteLength(line)));
  for (let i = 0; i < FILES; i++) {
    const rel = path.join('notatki', String(Math.floor(i / 100)).padStart(2, '0'), `wpis-${String(i).padStart(4, '0')}.md`);
    fs.mkdirSync(path.join(dir, path.dirname(rel)), { recursive: true });
    const text = (i % 100 === 7 ? `Tu jest ${NEEDLE}.\n` : '') + body;
    fs.writeFileSync(path.join(dir, rel), Buffer.from(text).subarray(0, FILE_BYTES));
  }
  fs.writeFileSync(path.join(dir, 'duzy.txt'), LARGE_TEXT);
  return dir;
}

// Installs in the page a watcher that notes Date.now() in
// window.__answerDoneAt when answer number `n` (0-based) has finished
// streaming. (A WebDriver session runs one command at a time, so the
// runner cannot wait inside the page while it also presses a key.)
const watchAnswer = (n) => {
  window.__answerDoneAt = 0;
  const done = () => {
    const a = document.querySelectorAll('.cz-assistant')[n];
    return a && !a.classList.contains('cz-streaming');
  };
  const seen = new MutationObserver(() => {
    if (!window.__answerDoneAt && done()) {
      window.__answerDoneAt = Date.now();
      seen.disconnect();
    }
  });
  seen.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
  return true;
};
// Notes in window.__wholeTextAt the time of the first frame after the
// editor holds the whole text (`n` characters).
const watchWholeText = (n) => {
  window.__wholeTextAt = 0;
  const check = () => {
    if (document.querySelector('[data-cz-editor-text]')?.value.length === n)
      requestAnimationFrame(() => {
        window.__wholeTextAt = Date.now();
      });
    else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
  return true;
};
// About 1.4 MB of UTF-8 (17,400 lines of 80 bytes).
const LARGE_TEXT = Array.from({ length: 17400 }, (_, i) => `Linia ${i}: zażółć gęślą jaźń, trochę tekstu do wypełnienia wiersza.`).join('\n') + '\n';
const answerDoneAt = (d) => d.waitUntil(() => window.__answerDoneAt, null, { timeout: 120000, what: 'the answer' });

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function measure(engine, folder) {
  const open = [];
  const grep = [];
  const large = [];
  for (let round = 0; round < ROUNDS; round++) {
    const { chat, cloud, testSettings } = await user.startCloud();
    const d = await startEngine(engine, { testSettings, pickFolder: folder, size: { width: 1100, height: 760 } });
    try {
      // A fresh profile each round: the folder is connected anew every time.
      await user.signIn(d);
      await d.goto('/konto/');
      chat.queue({ texts: ['Dzień dobry!'] });
      const t0 = Date.now();
      await d.click('#czat-wejscie a[data-start-chat]');
      await user.chatReady(d, 60000);
      await user.connectFolder(d);
      await d.type('[data-cz-input]', 'Cześć');
      await d.eval(watchAnswer, 0);
      await d.press('[data-cz-input]', 'Enter');
      open.push((await answerDoneAt(d)) - t0);

      chat.queue({ texts: ['Szukam.'], tools: [{ name: 'grep', input: { pattern: NEEDLE } }] }, { texts: ['Znalazłem.'] });
      await d.type('[data-cz-input]', 'Gdzie jest zielony kangur?');
      await d.eval(watchAnswer, 1);
      const t1 = Date.now();
      await d.press('[data-cz-input]', 'Enter');
      const end = await answerDoneAt(d);
      const out = chat.steps.at(-1).history.at(-1).parts[0].output;
      const hits = out.split('\n').filter((l) => l.includes(NEEDLE)).length;
      if (hits !== FILES / 100) throw new Error(`${engine}: the search found ${hits}: ${out.slice(0, 300)}`);
      grep.push(end - t1);

      await d.click('[data-cz-tab="files"]');
      await d.click('[data-cz-tree] button[data-path="duzy.txt"]');
      await d.waitFor('[data-cz-load-whole]');
      await d.eval(watchWholeText, LARGE_TEXT.length);
      const t2 = Date.now();
      await d.click('[data-cz-load-whole]');
      large.push((await d.waitUntil(() => window.__wholeTextAt, null, { timeout: 60000, what: 'the whole text' })) - t2);
    } finally {
      await d.close();
      await cloud.close();
    }
  }
  return { open, grep, large };
}

const folder = makeFolder();
try {
  const results = {};
  for (const engine of ENGINES) results[engine] = await measure(engine, folder);
  const row = (name, key) => {
    const [c, w] = [median(results.chromium[key]), median(results.webkit[key])];
    return `| ${name} | ${c.toFixed(0)} | ${w.toFixed(0)} | ${(w / c).toFixed(2)} |`;
  };
  console.log(`${ROUNDS} rounds per engine, medians in ms; ${FILES} files of ${FILE_BYTES / 1024} KB\n`);
  console.log('| measure | Chromium (harness) | WebKitGTK window | window / Chromium |');
  console.log('|---|--:|--:|--:|');
  console.log(row('"Otwórz czat" → folder connected → first answer rendered', 'open'));
  console.log(row('grep turn over the folder, Enter → answer rendered', 'grep'));
  console.log(row('1.4 MB text in the editor, "load whole" → next frame with it in', 'large'));
  console.log('\nall rounds:', JSON.stringify(results));
} finally {
  fs.rmSync(folder, { recursive: true, force: true });
}
