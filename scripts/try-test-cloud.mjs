#!/usr/bin/env node
// Tries the application's pages, the chat included, against the test cloud
// when there is no real one: starts the fake cloud of the tests and the
// loopback harness that serves the same pages with the same core, and
// prints where to open them in a browser.
//   node scripts/try-test-cloud.mjs [FOLDER]    (make try)
// FOLDER is what the chat's folder picker answers (default ~/vantel-proba,
// created when missing). Ctrl+C ends both.
import { spawn } from 'node:child_process';
import { join } from 'node:path';

import { REPO, startTryCloud } from './test-cloud.mjs';

const devhost = process.env.VANTEL_DEVHOST || join(REPO, 'build', 'vantel-devhost');
const t = await startTryCloud(process.argv[2]);
const proc = spawn(devhost, ['--port', '0', '--settings', t.settingsFile, '--pick-folder', t.folder], {
  env: t.env,
  stdio: ['ignore', 'pipe', 'inherit'],
});
proc.on('error', (e) => {
  console.error(`Nie udało się uruchomić ${devhost}: ${e.message}. Najpierw: make try`);
  process.exit(1);
});
const stop = async () => {
  proc.kill();
  await t.close();
  process.exit(0);
};
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
// What the harness printed until it said where it listens; null after that.
let out = '';
proc.stdout.setEncoding('utf8');
proc.stdout.on('data', (s) => {
  if (out === null) return;
  out += s;
  const m = /listening on (http:\/\/127\.0\.0\.1:\d+\/)/.exec(out);
  if (!m) return;
  out = null;
  console.log(`Chmura testowa działa. Otwórz w Chromium: ${m[1]}konto/`);
  console.log(t.signInText);
  console.log(`Folder czatu: ${t.folder}. Ctrl+C kończy.`);
});
proc.on('exit', (code) => {
  console.error(`vantel-devhost zakończył się (${code}).`);
  t.close().finally(() => process.exit(1));
});
