#!/usr/bin/env node
// The long kill run in the product's own window: the window (the core and
// its transport, `vantel-smokehost`) or its page's web process is killed
// with SIGKILL at a random moment of a piece of work, hundreds of times, on
// one profile and one folder that live on across the kills:
//   turn       a chat turn whose scripted model writes two files (new ones
//              and replacements, 20-200 KB each) through `write_file`
//   undo       "Cofnij zmianę" on the newest change card
//   restore    "Przywróć" of an earlier version in the files view
//   download   an 8 MB download saved into the Downloads folder
//   migration  the first start on a removed profile database, killed while
//              the window starts (no WebDriver session: the bare window)
// After each kill the window is started again (or, after a web-process
// kill, reloads its page by itself) and the folder, the Downloads folder
// and the profile are checked: every file the model or a download wrote is
// whole (each carries its own length and checksum), nothing is empty, no
// record under .vantel/rozmowy fails to parse, the profile database opens
// at its current version, and the conversation that was running continues:
// it opens, a new message gets its answer, and the model is sent no tool
// call without its result.
//   node bench/window-kill.mjs [KILLS]      (default 300; needs build/vantel-smokehost)
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startDisplay } from '../tests/scenarios/support/display.mjs';
import { smokehostPath, startWebKit } from '../tests/scenarios/support/webkit.mjs';
import * as user from '../tests/scenarios/support/user.mjs';

const KILLS = Number(process.argv[2] || 300);
const ACTIONS = ['turn', 'turn', 'undo', 'restore', 'turn', 'download', 'migration'];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const rand = (a, b) => a + Math.floor(Math.random() * (b - a + 1));

const base = fs.mkdtempSync(path.join(os.tmpdir(), 'vantel-kill-'));
const home = path.join(base, 'home');
const folder = path.join(base, 'folder');
const downloads = path.join(home, 'Pobrane');
fs.mkdirSync(folder, { recursive: true });
fs.mkdirSync(path.join(home, '.config'), { recursive: true });
fs.mkdirSync(downloads, { recursive: true });
fs.writeFileSync(path.join(home, '.config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
const APP_ID = JSON.parse(fs.readFileSync(new URL('../settings/product.json', import.meta.url), 'utf8')).app_id;
const dbFile = path.join(home, '.config', APP_ID, 'vantel.db');

const { chat, cloud, testSettings } = await user.startCloud();
const counts = { kills: 0, core: 0, web: 0, torn: 0, empty: 0, temporaries: 0, unreadable: 0, setAside: 0, stuck: 0, badDb: 0, dangling: 0 };
const byAction = Object.fromEntries(ACTIONS.map((a) => [a, 0]));
const problems = [];

// A file's content that says whether it is whole: its own length and the
// checksum of everything before the last line.
function selfChecked(label, bytes) {
  const line = `${label}: zażółć gęślą jaźń, notatka do sprawdzenia całości pliku po zabiciu procesu.\n`;
  const body = `# ${label}\n` + line.repeat(Math.ceil(bytes / line.length));
  return `${body}koniec ${body.length} ${createHash('sha256').update(body).digest('hex')}\n`;
}
function isWhole(text) {
  const m = /koniec (\d+) ([0-9a-f]{64})\n$/.exec(text);
  if (!m) return false;
  const body = text.slice(0, text.length - m[0].length);
  return body.length === Number(m[1]) && createHash('sha256').update(body).digest('hex') === m[2];
}

function filesUnder(dir) {
  const out = [];
  const walk = (d) => {
    let names;
    try {
      names = fs.readdirSync(d, { withFileTypes: true });
    } catch {
      return;
    }
    for (const e of names) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.isFile()) out.push(p);
    }
  };
  walk(dir);
  return out;
}

const seenLeftovers = new Set();

// The folder, the Downloads folder and the profile, as the kill left them
// (`after` names the kill in the problem list).
function checkDisk(after, { downloadsToo }) {
  // A leftover is counted once, at the first check that sees it.
  const note = (kind, what) => {
    if (seenLeftovers.has(`${kind} ${what}`)) return;
    seenLeftovers.add(`${kind} ${what}`);
    counts[kind] += 1;
    problems.push(`${after}: ${kind} ${what}`);
  };
  for (const p of filesUnder(folder)) {
    const rel = path.relative(folder, p);
    const st = fs.statSync(p);
    // Lock files and deletion markers are empty by design.
    const emptyByDesign = rel.startsWith(path.join('.vantel', 'blokady') + path.sep) || rel.endsWith('.usuniety');
    if (/\.vantel-[0-9a-f]+\.tmp$/.test(p)) note('temporaries', rel);
    else if (st.size === 0 && !emptyByDesign) note('empty', rel);
    const text = fs.readFileSync(p, 'utf8');
    if (text.startsWith('# kill-') && !isWhole(text)) note('torn', rel);
    if (rel.startsWith(path.join('.vantel', 'rozmowy'))) {
      if (/uszkodz/.test(rel)) note('setAside', rel);
      else if (rel.endsWith('.json')) {
        try {
          const rec = JSON.parse(text);
          // Beside the records: their summaries and the list's own summary,
          // which carry no messages but must parse.
          const record = !rel.endsWith('.meta.json') && path.basename(rel) !== 'spis.json';
          if (record && !Array.isArray(rec.messages)) note('unreadable', rel);
        } catch {
          note('unreadable', rel);
        }
      }
    }
  }
  if (downloadsToo) {
    for (const p of filesUnder(downloads)) {
      const name = path.basename(p);
      if (name.startsWith('.') || name.endsWith('.part')) note('temporaries', `Pobrane/${name}`);
      else if (fs.statSync(p).size === 0) note('empty', `Pobrane/${name}`);
      else if (!isWhole(fs.readFileSync(p, 'utf8'))) note('torn', `Pobrane/${name}`);
    }
  }
  for (const name of fs.existsSync(path.dirname(dbFile)) ? fs.readdirSync(path.dirname(dbFile)) : [])
    if (name.includes('uszkodzona')) note('setAside', name);
}

function checkDatabase(after) {
  const r = spawnSync(
    'python3',
    ['-c', 'import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); print(c.execute("PRAGMA integrity_check").fetchone()[0], c.execute("PRAGMA user_version").fetchone()[0])', dbFile],
    { encoding: 'utf8' },
  );
  if (r.stdout.trim() !== 'ok 2') {
    counts.badDb += 1;
    problems.push(`${after}: database ${r.stdout.trim()} ${r.stderr.trim()}`);
  }
}

let d = null;
async function startWindow() {
  d = await startWebKit({ testSettings, pickFolder: folder, home, size: { width: 1100, height: 760 } });
}
async function stopWindow() {
  if (d) await d.close().catch(() => {});
  d = null;
}

// Signed in, the chat open, the folder connected: from wherever a start or
// a reload left the window.
async function ready() {
  await d.goto('/konto/');
  // The form shows until the page's script has looked at the stored
  // sign-in, so "signed out" counts only once it has held for a second.
  let state = null;
  for (let outSince = 0; ; await sleep(100)) {
    state = await d.eval(() => {
      const shown = (sel) => {
        const n = document.querySelector(sel);
        return !!n && !n.closest('[hidden]') && n.getClientRects().length > 0;
      };
      return shown('#logowanie-zalogowany') ? 'in' : shown('#logowanie-email') ? 'out' : null;
    });
    if (state === 'in') break;
    if (state !== 'out') continue;
    outSince ||= Date.now();
    if (Date.now() - outSince > 1000) break;
  }
  // A kill of the window may come before the web view's storage kept the
  // sign-in; then the user signs in again.
  if (state === 'out') await user.signIn(d);
  await d.goto('/czat/');
  await user.chatReady(d, 60000);
  await sleep(300);
  // After a new profile database the page's remembered folder is unknown
  // to the app, and the gate asks for it again, possibly after a first
  // pick was already made: picked again, as a user would.
  for (let attempt = 0; await d.visible('[data-cz-sync-gate-pick]'); attempt++) {
    try {
      await user.connectFolder(d);
    } catch (e) {
      if (attempt >= 2) throw new Error(`${e.message}; the gate says: ${await d.text('[data-cz-sync-gate]')}`);
    }
  }
}

// What a chat page stuck before its first screen may be waiting on, each
// asked again with a few seconds to answer: the page's own database, the
// window's first status report, a call to the core, the module of the
// on-computer mode.
function startupWaits() {
  return d
    .eval(async () => {
      const within = (p) =>
        Promise.race([
          Promise.resolve(p).then(
            () => 'ok',
            (e) => `failed (${String(e).slice(0, 80)})`,
          ),
          new Promise((r) => setTimeout(() => r('no answer in 4 s'), 4000)),
        ]);
      const idb = new Promise((resolve, reject) => {
        const open = indexedDB.open('vantel-czat-konto', 1);
        open.onsuccess = () => resolve(open.result.close());
        open.onerror = () => reject(open.error);
        open.onblocked = () => reject(new Error('blocked'));
      });
      const out = [];
      out.push(`indexedDB ${await within(idb)}`);
      out.push(`statusKnown ${await within(window.VantelDesktop?.statusKnown?.())}`);
      out.push(`app_status ${await within(window.__HOST__?.core?.invoke('app_status'))}`);
      out.push(`local-mode.js ${await within(import(`/czat/local-mode.js?probe=${Date.now()}`))}`);
      return out.join(', ');
    })
    .catch((x) => `not asked (${String(x).slice(0, 80)})`);
}

// `ready` after a kill: a window that does not come back to a usable chat
// is a finding, kept with what the page showed and a screenshot; the
// window is then started once more, and a second failure ends the run.
async function readyAfter(after) {
  try {
    await ready();
    return;
  } catch (e) {
    counts.stuck += 1;
    const waits = await startupWaits();
    const shown = await d.eval(() => `${location.pathname}: ${document.body.innerText.slice(0, 400)}`).catch((x) => String(x));
    await d.screenshot(`kill-${counts.kills + 1}`).catch(() => {});
    const problem = `${after}: the window did not come back to the chat (${e.message.slice(0, 160)}); the page showed ${shown.replace(/\s+/g, ' ')} (screenshot webkit-kill-${counts.kills + 1}.png among the scenarios' screenshots); start-up waits: ${waits}`;
    problems.push(problem);
    console.log('  ' + problem);
  }
  await stopWindow();
  await startWindow();
  await ready();
}

const currentConversation = () =>
  d.eval(() => document.querySelector('[data-cz-conversations] [aria-current="true"]')?.closest('[data-conv]')?.dataset.conv ?? null);

let turnNo = 0;
// Starts a turn that writes two files; resolves once Enter is pressed.
async function startTurn(newConversation) {
  turnNo += 1;
  await d.click('[data-cz-tab="chat"]');
  if (newConversation) await d.click('[data-cz-new-conversation]');
  const files = [0, 1].map((i) => `notatki/kill-${(turnNo + i) % 7}.md`);
  chat.queued.length = 0;
  chat.queue(
    { texts: ['Zapisuję pierwszy plik.'], tools: [{ name: 'write_file', input: { path: files[0], content: selfChecked(`kill-${turnNo}-a`, rand(20, 200) * 1024) } }] },
    { texts: ['Zapisuję drugi plik.'], tools: [{ name: 'write_file', input: { path: files[1], content: selfChecked(`kill-${turnNo}-b`, rand(20, 200) * 1024) } }] },
    { texts: ['Gotowe.'] },
  );
  await d.type('[data-cz-input]', `Zapisz notatki ${turnNo}`);
  await d.press('[data-cz-input]', 'Enter');
}

async function finishedTurn() {
  await d.waitFor('.cz-assistant.cz-streaming', { state: 'detached', timeout: user.TURN_MS });
}

// Each action starts its work and returns without waiting for it: the kill
// comes at a random moment of it.
const actions = {
  async turn(round) {
    await startTurn(round % 5 === 0 || !(await currentConversation()));
    return rand(0, 2500);
  },
  async undo() {
    await d.click('[data-cz-tab="chat"]');
    const sel = '.cz-assistant button[aria-label^="Cofnij zmianę w"]';
    if (!(await d.count(sel))) {
      await startTurn(false);
      await finishedTurn();
    }
    if (!(await d.count(sel))) return null;
    await d.eval((s) => {
      const all = document.querySelectorAll(s);
      all[all.length - 1].click();
      return true;
    }, sel);
    return rand(0, 400);
  },
  async restore() {
    const rel = `notatki/kill-${turnNo % 7}.md`;
    if (!fs.existsSync(path.join(folder, rel))) return null;
    await d.click('[data-cz-tab="files"]');
    await d.click(`[data-cz-tree] button[data-path="${rel}"]`);
    await d.click('[data-cz-history]');
    try {
      await d.waitFor('[data-cz-restore]', { timeout: 5000 });
    } catch {
      return null;
    }
    await d.eval(() => {
      const all = document.querySelectorAll('[data-cz-restore]');
      all[all.length - 1].click();
      return true;
    });
    return rand(0, 400);
  },
  async download(round) {
    await d.eval(
      ([name, text]) => {
        const bytes = new TextEncoder().encode(text);
        let bin = '';
        for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        window.__HOST__.core.invoke('save_download', { name, b64: btoa(bin) }).catch(() => {});
        return true;
      },
      [`kill-${round}.txt`, selfChecked(`kill-download-${round}`, 8 * 1024 * 1024)],
    );
    return rand(0, 1500);
  },
};

// A first start on a removed database, killed while the window comes up.
async function migrationKill(round) {
  await stopWindow();
  for (const suffix of ['', '-wal', '-shm']) fs.rmSync(dbFile + suffix, { force: true });
  const display = await startDisplay();
  const settingsFile = path.join(home, 'settings.json');
  fs.writeFileSync(settingsFile, JSON.stringify(testSettings));
  const app = spawn(smokehostPath(), [], {
    env: {
      ...process.env,
      ...display.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, '.config'),
      XDG_DATA_HOME: path.join(home, '.local', 'share'),
      XDG_CACHE_HOME: path.join(home, '.cache'),
      VANTEL_SMOKE_SETTINGS: settingsFile,
      VANTEL_SMOKE_PICK: folder,
    },
    stdio: 'ignore',
  });
  await sleep(rand(0, 600));
  app.kill('SIGKILL');
  await new Promise((r) => (app.exitCode !== null || app.signalCode ? r() : app.on('exit', r)));
  await display.close();
  counts.core += 1;
  return `kill ${round} (migration, core)`;
}

// The conversation that ran when the window was killed goes on: it opens,
// answers a new message, and its history sent to the model closes every
// tool call.
async function continues(id, after) {
  await d.click('[data-cz-tab="chat"]');
  if (id) {
    if (!(await d.count(`[data-conv="${id}"]`))) {
      // Its record was never written (killed before the first save): a new
      // conversation it is.
      await d.click('[data-cz-new-conversation]');
    } else {
      await d.click(`[data-conv="${id}"] .cz-conv-open`);
      await d.waitUntil((cid) => document.querySelector('[data-cz-conversations] [aria-current="true"]')?.closest('[data-conv]')?.dataset.conv === cid, id, {
        what: 'the conversation opened',
      });
    }
  }
  chat.queued.length = 0;
  chat.queue({ texts: ['Jestem dalej.'] });
  const before = chat.steps.length;
  try {
    const i = await user.sendAndWait(d, 'Czy jesteś?');
    const answer = await user.answerOf(d, i);
    if (!answer.markdown.includes('Jestem dalej.')) throw new Error(`answer: ${JSON.stringify(answer).slice(0, 200)}`);
  } catch (e) {
    counts.stuck += 1;
    problems.push(`${after}: the conversation did not continue (${e.message.slice(0, 200)})`);
    return;
  }
  const body = chat.steps[before];
  const calls = new Set();
  const answered = new Set();
  for (const m of body?.history ?? []) {
    for (const p of m.parts ?? []) {
      if (p.type === 'tool_call') calls.add(p.id);
      if (p.type === 'tool_result') answered.add(p.call_id ?? p.id);
    }
  }
  const open = [...calls].filter((c) => !answered.has(c));
  if (open.length) {
    counts.dangling += 1;
    problems.push(`${after}: tool calls sent without results: ${open.join(', ')}`);
  }
}

const started = Date.now();
try {
  await startWindow();
  await ready();
  for (let round = 1; counts.kills < KILLS; round++) {
    const action = ACTIONS[round % ACTIONS.length];
    let after;
    let id = null;
    if (action === 'migration') {
      after = await migrationKill(round);
      await startWindow();
      checkDisk(after, { downloadsToo: true });
      await readyAfter(after);
      checkDatabase(after);
    } else {
      const target = round % 2 ? 'web' : 'core';
      id = await currentConversation();
      const delay = await actions[action](round);
      if (delay === null) continue;
      await sleep(delay);
      const { app, web } = d.pids();
      const victim = target === 'core' ? app : web;
      if (!victim) throw new Error(`no ${target} process to kill`);
      id = (await currentConversation().catch(() => null)) ?? id;
      const seen = d.output().length;
      process.kill(victim, 'SIGKILL');
      counts[target] += 1;
      after = `kill ${round} (${action}, ${target} after ${delay} ms)`;
      if (target === 'core') {
        await stopWindow();
        checkDisk(after, { downloadsToo: false });
        await startWindow();
      } else {
        // The window loads its page again by itself and says so; WebDriver
        // ends its session with the page, so the window is then closed and
        // started again for the checks.
        let reloaded = false;
        for (let i = 0; i < 200 && !reloaded; i++) {
          const out = d.output().slice(seen);
          reloaded = /web process ended/.test(out) && /SMOKE-PAGE/.test(out);
          if (!reloaded) await sleep(50);
        }
        if (!reloaded) {
          counts.stuck += 1;
          problems.push(`${after}: the window did not load its page again`);
        }
        await stopWindow();
        await startWindow();
      }
      await readyAfter(after);
      checkDisk(after, { downloadsToo: true });
    }
    counts.kills += 1;
    byAction[action] += 1;
    if (process.env.VANTEL_KILL_VERBOSE) console.log(after);
    await continues(id, after);
    if (counts.kills % 10 === 0)
      console.log(`${counts.kills} kills, ${Math.round((Date.now() - started) / 1000)} s: ${JSON.stringify(counts)}`);
  }
} finally {
  await stopWindow();
  await cloud.close();
}
console.log(`\n${counts.kills} kills (${counts.core} of the core, ${counts.web} of the web process) in ${Math.round((Date.now() - started) / 1000)} s`);
console.log(`by action: ${JSON.stringify(byAction)}`);
console.log(
  `torn files ${counts.torn}, empty leftovers ${counts.empty}, named temporaries left ${counts.temporaries}, unreadable records ${counts.unreadable}, ` +
    `records or databases set aside ${counts.setAside}, database not at its version ${counts.badDb}, ` +
    `conversations that did not continue ${counts.stuck}, tool calls sent without results ${counts.dangling}`,
);
for (const p of problems.slice(0, 50)) console.log('  ' + p);
const failed = counts.torn + counts.empty + counts.unreadable + counts.setAside + counts.badDb + counts.stuck + counts.dangling;
if (failed) process.exitCode = 1;
else fs.rmSync(base, { recursive: true, force: true });
