// The account answer and model list the chat keeps for starting without the
// internet: they are used offline, they never reach a log (the page's
// console, the program's output), and a second user signing in on the same
// profile, online or not, never sees them.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { issueIdToken } from '../support/fake-cloud/server.mjs';
import * as user from './support/chat-user.mjs';

// Marks that appear only in the kept answers.
const ACCOUNT_MARK = 'znacznik-konta-4f1c';
const MODEL_MARK = 'Model-znacznik-93be';

let folder;
let run;
const consoleLines = [];

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vantel-kept-'));
  run = await user.startChatOnFolder(folder);
  run.chat.account = { ...run.chat.account, plan: ACCOUNT_MARK };
  run.chat.providers = [{ id: 'vantel', label: 'Modele vantel', models: [{ id: 'm-znak', label: MODEL_MARK }] }];
  run.page.on('console', (msg) => consoleLines.push(`${msg.type()}: ${msg.text()}`));
  // Read once more online, so the marked answers are the kept ones.
  await user.openChat(run.page, run.h.url);
});

after(async () => {
  await run?.close();
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

const keptRecords = () =>
  run.page.evaluate(() => new Promise((resolve) => {
    const open = indexedDB.open('vantel-czat-konto', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('odpowiedzi');
    open.onsuccess = () => {
      const q = open.result.transaction('odpowiedzi').objectStore('odpowiedzi').getAll();
      q.onsuccess = () => {
        open.result.close();
        resolve(JSON.stringify(q.result));
      };
    };
  }));

const offline = async () => {
  await run.cloud.goOffline();
  await run.h.page.evaluate(() => window.__HOST__.core.invoke('net_recheck'));
  await run.page.waitForFunction(() => !window.VantelDesktop.status().online, null, { timeout: 15000 });
};
const online = async () => {
  await run.cloud.goOnline();
  await run.h.page.evaluate(() => window.__HOST__.core.invoke('net_recheck'));
  await run.page.waitForFunction(() => window.VantelDesktop.status().online, null, { timeout: 15000 });
};

test('offline the kept answers are used, and nothing of them is written to a log', async () => {
  const { page, h } = run;
  assert.ok((await keptRecords()).includes(ACCOUNT_MARK));
  await offline();
  try {
    await page.goto(h.url + 'czat/');
    await page.waitForSelector('html[data-cz-ready="true"]');
    await page.locator('[data-cz-sync-gate]').waitFor({ state: 'hidden' });
    assert.deepEqual(await page.locator('[data-cz-model] option').allTextContents(), [MODEL_MARK]);
  } finally {
    await online();
  }
  const logs = [...consoleLines, h.stderr()].join('\n');
  for (const mark of [ACCOUNT_MARK, MODEL_MARK]) assert.equal(logs.includes(mark), false, `${mark} in a log`);
});

test('a second user on the same profile gets none of the first one\'s answers, online or offline', async () => {
  const { page, h, chat } = run;
  const first = await page.evaluate(() => localStorage.getItem('farcourt_id_token'));
  const second = issueIdToken({ email: 'bartek@vantel.example', extra: { sub: 'test-user-2' } });
  try {
    // Online the second user gets a fresh answer of their own, and the
    // first user's records are gone.
    chat.account = { ...chat.account, plan: 'drugi', email: 'bartek@vantel.example' };
    chat.providers = [{ id: 'vantel', label: 'Modele vantel', models: [{ id: 'm-b', label: 'Model drugiego' }] }];
    await page.evaluate((t) => localStorage.setItem('farcourt_id_token', t), second);
    await page.goto(h.url + 'czat/');
    await page.waitForSelector('html[data-cz-ready="true"]');
    assert.deepEqual(await page.locator('[data-cz-model] option').allTextContents(), ['Model drugiego']);
    const kept = await keptRecords();
    assert.equal(kept.includes(ACCOUNT_MARK) || kept.includes(MODEL_MARK), false, kept);

    // Offline, the first user again starts from nothing: the answers kept
    // for the second one are not theirs.
    await offline();
    await page.evaluate((t) => localStorage.setItem('farcourt_id_token', t), first);
    await page.goto(h.url + 'czat/');
    await page.waitForSelector('#cz-screen:not([hidden]) >> text=Pierwsze połączenie z czatem wymaga internetu');
    assert.equal(await page.isVisible('[data-cz-model]'), false);
  } finally {
    await online();
    await page.evaluate((t) => localStorage.setItem('farcourt_id_token', t), first);
  }
});
