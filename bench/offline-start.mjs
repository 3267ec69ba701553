#!/usr/bin/env node
// Opening the chat with and without the internet: the time from the start
// of the page load to the folder ready to work on (the page's own
// `vantel-czat-folder-ready` mark, so the driver's polling adds nothing),
// in Chromium through the harness and in the product's own window, with a
// folder of 1,000 notes and 20 past conversations:
//   online            the platform answers
//   offline, stopped  the platform is down and the application knows it
//   offline, black hole, first load   connections are swallowed and the
//                     application has not noticed yet (the kept answers are
//                     taken after a short wait for fresh ones)
//   offline, black hole, noticed      the same once the monitor has seen it
//   node bench/offline-start.mjs [ROUNDS]   (default 5; needs build/vantel-devhost
//                                             and build/vantel-smokehost)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startEngine, ENGINES } from '../tests/scenarios/support/driver.mjs';
import * as user from '../tests/scenarios/support/user.mjs';

const ROUNDS = Number(process.argv[2] || 5);
const NOTES = 1000;
const CONVERSATIONS = 20;

function makeFolder() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantel-bench-offline-'));
  fs.writeFileSync(path.join(dir, 'CLAUDE.md'), '# Instrukcje\n\nZobacz [[notatki/00/wpis-0000]].\n');
  for (let i = 0; i < NOTES; i++) {
    const rel = path.join('notatki', String(Math.floor(i / 100)).padStart(2, '0'), `wpis-${String(i).padStart(4, '0')}.md`);
    fs.mkdirSync(path.join(dir, path.dirname(rel)), { recursive: true });
    fs.writeFileSync(path.join(dir, rel), `# Wpis ${i}\n\nNotatka o nauce: zażółć gęślą jaźń.\n`);
  }
  return dir;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function openAndTime(d) {
  await d.goto('/czat/');
  return d.waitUntil(() => performance.getEntriesByName('vantel-czat-folder-ready')[0]?.startTime, null, { timeout: 60000, what: 'the folder ready' });
}

const waitOnline = (d, want) => d.waitUntil((w) => window.VantelDesktop.status().online === w, want, { timeout: 30000, what: 'the connection state' });

async function measure(engine, folder) {
  const times = { online: [], stopped: [], holeFirst: [], holeNoticed: [] };
  const { chat, cloud, testSettings } = await user.startCloud();
  const d = await startEngine(engine, { testSettings, pickFolder: folder, size: { width: 1100, height: 760 } });
  try {
    await user.signIn(d);
    await user.openChat(d);
    await user.connectFolder(d);
    for (let i = 0; i < CONVERSATIONS; i++) {
      chat.queue({ texts: [`Odpowiedź ${i}.`] });
      await d.click('[data-cz-new-conversation]');
      await user.sendAndWait(d, `Pytanie ${i}`);
    }
    await openAndTime(d); // warm the engine's caches alike for every mode
    for (let round = 0; round < ROUNDS; round++) {
      times.online.push(await openAndTime(d));

      await cloud.goOffline();
      await d.invoke('net_recheck');
      await waitOnline(d, false);
      times.stopped.push(await openAndTime(d));
      await cloud.goOnline();
      await d.invoke('net_recheck');
      await waitOnline(d, true);

      await cloud.blackHole();
      times.holeFirst.push(await openAndTime(d));
      await d.invoke('net_recheck');
      await waitOnline(d, false);
      times.holeNoticed.push(await openAndTime(d));
      await cloud.goOnline();
      await d.invoke('net_recheck');
      await waitOnline(d, true);
    }
  } finally {
    await d.close();
    await cloud.close();
  }
  return times;
}

const engines = process.env.VANTEL_ENGINES ? process.env.VANTEL_ENGINES.split(',') : ENGINES;
const folder = makeFolder();
try {
  const results = {};
  for (const engine of engines) results[engine] = await measure(engine, folder);
  console.log(`${ROUNDS} rounds, medians in ms from the start of the page load to the folder ready; ${NOTES} notes, ${CONVERSATIONS} conversations\n`);
  console.log(`| start | ${engines.join(' | ')} |`);
  console.log(`|---|${engines.map(() => '--:').join('|')}|`);
  const rows = [
    ['online', 'online'],
    ['offline, platform stopped', 'stopped'],
    ['offline, black hole, first load', 'holeFirst'],
    ['offline, black hole, noticed', 'holeNoticed'],
  ];
  for (const [name, key] of rows) console.log(`| ${name} | ${engines.map((e) => median(results[e][key]).toFixed(0)).join(' | ')} |`);
  console.log('\nall rounds:', JSON.stringify(results));
} finally {
  fs.rmSync(folder, { recursive: true, force: true });
}
