#!/usr/bin/env node
// The conversation list and its search over 1,000 conversations of 20 turns
// each, stored in a folder, in the product's own window (WebKitGTK under
// WebDriver) beside Chromium through the harness:
//   list shown     from pressing "Wskaż folder" to the first page of the
//                  list drawn (the folder connected and its list read): the
//                  first opening reads the 1,000 records and writes their
//                  summary, later ones read the summary
//   first search   from the search field's input to the hits drawn, the
//                  first time (every conversation read into the index)
//   search         the same for later queries (answered from the index)
// Search times are taken in the page (performance.now() at the input event
// and when the list has changed) and printed without the field's fixed
// typing pause (SEARCH_DELAY_MS), which the user sees on top.
//   node bench/conversation-search.mjs [ROUNDS]   (default 3; needs
//                  build/vantel-devhost and build/vantel-smokehost)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startEngine, ENGINES } from '../tests/scenarios/support/driver.mjs';
import * as user from '../tests/scenarios/support/user.mjs';

const ROUNDS = Number(process.argv[2] || 3);
const CONVERSATIONS = 1000;
const TURNS = 20;
const SEARCH_DELAY_MS = 120;
const QUERIES = ['kangur-17', 'żółw 3', 'fotosynteza', 'kangur-401 wzór', 'nieistniejące słowo'];

function makeFolder() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantel-bench-conv-'));
  const store = path.join(dir, '.vantel', 'rozmowy');
  fs.mkdirSync(store, { recursive: true });
  fs.writeFileSync(path.join(dir, 'README.md'), '# Notatki\n');
  const base = Date.UTC(2025, 0, 1);
  for (let i = 0; i < CONVERSATIONS; i++) {
    const conv = `b${i.toString(36)}-${String(i).padStart(10, '0')}`;
    const messages = [];
    for (let t = 0; t < TURNS; t++) {
      const at = new Date(base + (i * TURNS + t) * 60000).toISOString();
      messages.push({ role: 'user', parts: [{ type: 'text', text: `Pytanie ${t} o kangur-${i} i żółw ${t % 7}: jak działa fotosynteza w roślinach?` }], ts: at });
      messages.push({
        role: 'assistant',
        parts: [{ type: 'text', text: `Odpowiedź ${t}. Fotosynteza to proces, w którym rośliny wytwarzają glukozę. **Wzór**: 6CO₂ + 6H₂O → C₆H₁₂O₆ + 6O₂. ${'Dalsze wyjaśnienie z przykładami i ćwiczeniami dla ucznia. '.repeat(6)}` }],
        ts: at,
      });
    }
    const doc = JSON.stringify({ version: 1, conversation_id: conv, messages });
    fs.writeFileSync(path.join(store, `${conv}.json`), doc);
    const updated = new Date(base + (i * TURNS + TURNS) * 60000).toISOString();
    const meta = path.join(store, `${conv}.meta.json`);
    fs.writeFileSync(meta, JSON.stringify({ conv, title: `Rozmowa ${i}: kangur-${i}`, created_at: updated, updated_at: updated, turns: TURNS, bytes: doc.length }));
    // Written when they were last saved, as a folder used for months is.
    const when = new Date(updated);
    fs.utimesSync(meta, when, when);
    fs.utimesSync(path.join(store, `${conv}.json`), when, when);
  }
  return dir;
}

// Notes in window.__listAt when the list has its first page of rows.
const watchList = () => {
  window.__listAt = 0;
  const list = document.querySelector('[data-cz-conversations]');
  const seen = new MutationObserver(() => {
    if (!window.__listAt && list.querySelectorAll('.cz-conv').length >= 50) {
      window.__listAt = Date.now();
      seen.disconnect();
    }
  });
  seen.observe(list, { childList: true });
  return true;
};

// Types `q` into the search field as one input event and notes in
// window.__searchMs how long until the list was redrawn with its hits.
const startSearch = (q) => {
  window.__searchMs = 0;
  const list = document.querySelector('[data-cz-conversations]');
  const box = document.querySelector('[data-cz-conv-search]');
  const t0 = performance.now();
  const seen = new MutationObserver(() => {
    window.__searchMs = performance.now() - t0;
    window.__searchHits = list.querySelectorAll('.cz-conv').length;
    seen.disconnect();
  });
  seen.observe(list, { childList: true });
  box.value = q;
  box.dispatchEvent(new Event('input', { bubbles: true }));
  return true;
};

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function measure(engine, folder) {
  const cold = [];
  const list = [];
  const first = [];
  const later = [];
  for (let round = 0; round < ROUNDS; round++) {
    // Each engine's first round finds no summary of the records.
    if (round === 0) fs.rmSync(path.join(folder, '.vantel', 'rozmowy', 'spis.json'), { force: true });
    const { cloud, testSettings } = await user.startCloud();
    const d = await startEngine(engine, { testSettings, pickFolder: folder, size: { width: 1100, height: 760 } });
    try {
      await user.signIn(d);
      await d.goto('/czat/');
      await user.chatReady(d, 60000);
      await d.waitFor('[data-cz-sync-gate-pick]');
      await d.eval(watchList);
      const t0 = Date.now();
      await user.connectFolder(d);
      const shown = (await d.waitUntil(() => window.__listAt, null, { timeout: 60000, what: 'the list' })) - t0;
      (round === 0 ? cold : list).push(shown);
      for (const [n, q] of QUERIES.entries()) {
        await d.eval(startSearch, q);
        const ms = await d.waitUntil(() => window.__searchMs, null, { timeout: 120000, what: `the hits of ${q}` });
        const hits = await d.eval(() => window.__searchHits);
        if (q === 'nieistniejące słowo' ? hits !== 0 : hits < 1) throw new Error(`${engine}: ${hits} hits for ${q}`);
        (n === 0 ? first : later).push(ms - SEARCH_DELAY_MS);
      }
    } finally {
      await d.close();
      await cloud.close();
    }
  }
  return { cold, list, first, later };
}

const folder = makeFolder();
try {
  const results = {};
  for (const engine of ENGINES) results[engine] = await measure(engine, folder);
  const row = (name, key) => {
    const [c, w] = [median(results.chromium[key]), median(results.webkit[key])];
    return `| ${name} | ${c.toFixed(0)} | ${w.toFixed(0)} |`;
  };
  console.log(`${ROUNDS} rounds per engine, medians in ms; ${CONVERSATIONS} conversations of ${TURNS} turns\n`);
  console.log('| measure | Chromium (harness) | WebKitGTK window |');
  console.log('|---|--:|--:|');
  console.log(row('"Wskaż folder" → first page of the list drawn, no summary yet (reads 1,000 records)', 'cold'));
  console.log(row('"Wskaż folder" → first page of the list drawn, from the summary', 'list'));
  console.log(row('first search (builds the index), input → hits drawn', 'first'));
  console.log(row('later searches, input → hits drawn', 'later'));
  console.log('\nall rounds:', JSON.stringify(results));
} finally {
  fs.rmSync(folder, { recursive: true, force: true });
}
