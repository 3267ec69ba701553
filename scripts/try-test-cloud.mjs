#!/usr/bin/env node
// Tries the application's pages, the chat included, against the test cloud
// when there is no real one: starts the fake cloud of the tests (sign-in,
// chat account, template, a model that answers with a greeting) and the
// loopback harness that serves the same pages with the same core, and
// prints where to open them in a browser.
//   node scripts/try-test-cloud.mjs [FOLDER]    (make try; needs make build)
// FOLDER is what the chat's folder picker answers (default ~/vantel-proba,
// created when missing). Ctrl+C ends both.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { homedir, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { startFakeCloud, TEST_USER } from '../tests/support/fake-cloud/server.mjs';
import { createChatService } from '../tests/support/fake-cloud/chat-routes.mjs';

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const devhost = process.env.VANTEL_DEVHOST || join(REPO, 'build', 'vantel-devhost');
const folder = resolve(process.argv[2] || join(homedir(), 'vantel-proba'));
mkdirSync(folder, { recursive: true });

const chat = createChatService();
const cloud = await startFakeCloud({ scenarios: [chat.scenario] });
const home = mkdtempSync(join(tmpdir(), 'vantel-proba-'));
const settings = join(home, 'settings.json');
writeFileSync(settings, JSON.stringify({ ca_file: cloud.caFile, connect_to: cloud.connectTo }));
const proc = spawn(devhost, ['--port', '0', '--settings', settings, '--pick-folder', folder], {
  env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), XDG_DATA_HOME: join(home, '.local', 'share') },
  stdio: ['ignore', 'pipe', 'inherit'],
});
proc.on('error', (e) => {
  console.error(`Nie udało się uruchomić ${devhost}: ${e.message}. Najpierw: make build`);
  process.exit(1);
});
const stop = async () => {
  proc.kill();
  await cloud.close();
  rmSync(home, { recursive: true, force: true });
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
  console.log(`Zaloguj się jako ${TEST_USER.username}, hasło ${TEST_USER.password}, potem „Otwórz czat”.`);
  console.log(`Folder czatu: ${folder}. Ctrl+C kończy.`);
});
proc.on('exit', (code) => {
  console.error(`vantel-devhost zakończył się (${code}).`);
  cloud.close().finally(() => process.exit(1));
});
