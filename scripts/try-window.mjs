#!/usr/bin/env node
// Opens the real window against the test cloud: the fake cloud of the tests
// and the window's test build (vantel-smokehost: the product's own window,
// transport and close guard, reading the test settings), on a fresh home
// folder, with the sign-in printed.
//   node scripts/try-window.mjs [FOLDER]    (make try-window)
// FOLDER is what the chat's folder picker answers (default ~/vantel-proba,
// created when missing). Closing the window or Ctrl+C ends both.
import { spawn } from 'node:child_process';
import { join } from 'node:path';

import { REPO, startTryCloud } from './test-cloud.mjs';

if (!process.env.DISPLAY && !process.env.WAYLAND_DISPLAY) {
  console.error('Okno potrzebuje ekranu (DISPLAY lub WAYLAND_DISPLAY). Bez niego: make try');
  process.exit(1);
}
const smokehost = process.env.VANTEL_SMOKEHOST || join(REPO, 'build', 'vantel-smokehost');
const t = await startTryCloud(process.argv[2]);
console.log('Chmura testowa działa; otwieram okno vantel.');
console.log(t.signInText);
console.log(`Folder czatu: ${t.folder}. Zamknięcie okna albo Ctrl+C kończy.`);
const proc = spawn(smokehost, [], {
  env: { ...t.env, VANTEL_SMOKE_SETTINGS: t.settingsFile, VANTEL_SMOKE_PICK: t.folder },
  stdio: ['ignore', 'ignore', 'pipe'],
});
// The test build writes the pages' console out; only the program's own
// lines (a start-up failure, say) are of use here.
proc.stderr.setEncoding('utf8');
proc.stderr.on('data', (s) => {
  for (const line of s.split('\n')) if (line && !/CONSOLE /.test(line)) console.error(line);
});
proc.on('error', (e) => {
  console.error(`Nie udało się uruchomić ${smokehost}: ${e.message}. Najpierw: make try-window`);
  process.exit(1);
});
const stop = async () => {
  proc.kill();
  await t.close();
  process.exit(0);
};
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
proc.on('exit', (code) => {
  t.close().finally(() => process.exit(code ?? 1));
});
