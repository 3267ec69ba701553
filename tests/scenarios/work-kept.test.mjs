// No lost work, in both engines: where the window could differ from Chromium
// (which control has the focus in a question, the bridge routing the
// platform's own links, the folder dialog's answer, the page's storage
// across a reload, the gate holding Tab) the same user steps keep the work.
// The scenarios run in order on one window and two folders.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';

import { startEngine } from './support/driver.mjs';
import { ENGINE, scenarioSuite } from './support/suite.mjs';
import * as user from './support/user.mjs';

const suite = scenarioSuite(import.meta.filename);
const scenario = (title, ...rest) => {
  const fn = rest.pop();
  suite(title, ...rest, async (t) => {
    chat.queued.length = 0;
    await fn(t);
  });
};

let d;
let cloud;
let chat;
let scratch;
let folder;

const focused = () => d.eval(() => {
  const a = document.activeElement;
  return a ? a.dataset.czChoice || a.tagName : null;
});
const streaming = () => d.waitFor('.cz-assistant.cz-streaming .cz-text');
const turnEnded = () => d.waitFor('.cz-assistant.cz-streaming', { state: 'detached', timeout: user.TURN_MS });

async function startSlowTurn(text, step) {
  chat.queue(step);
  await d.type('[data-cz-input]', text);
  await d.press('[data-cz-input]', 'Enter');
  await streaming();
}

before(async () => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vantel-scenario-kept-'));
  folder = path.join(scratch, 'Moje AI');
  fs.mkdirSync(folder);
  let testSettings;
  ({ chat, cloud, testSettings } = await user.startCloud());
  d = await startEngine(ENGINE, { testSettings, pickFolder: folder, size: { width: 1100, height: 760 } });
  await user.signIn(d);
  await user.openChat(d);
  await user.connectFolder(d);
});

after(async () => {
  await d?.close();
  await cloud?.close();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

scenario('"Nowa rozmowa" during an answer asks with the focus on "Zostań"; stopping starts a new conversation', async () => {
  await user.sendAndWait(d, 'Pierwsza');
  await startSlowTurn('Druga', { texts: ['Odpowiadam ', 'powoli ', 'i długo.'], delayMs: 500 });
  await d.click('[data-cz-new-conversation]');
  await d.waitFor('[data-cz-stop-dialog]');
  assert.equal(await focused(), 'cancel');
  await d.press('[data-cz-stop-dialog] [data-cz-choice="cancel"]', 'Enter');
  await turnEnded();
  assert.equal((await user.answerOf(d, 1)).markdown, 'Odpowiadam powoli i długo.');

  await startSlowTurn('Trzecia', { texts: ['Znowu ', 'długo ', 'piszę.'], delayMs: 500 });
  await d.click('[data-cz-new-conversation]');
  await d.click('[data-cz-stop-dialog] [data-cz-choice="stop"]');
  await d.waitFor('[data-cz-messages] > .cz-empty');
  const steps = chat.steps.length;
  await user.sendAndWait(d, 'Od nowa');
  assert.equal(chat.steps[steps].history.filter((m) => m.role === 'user').length, 1);
});

scenario('a link to the platform\'s own site in a running answer asks before the page is left', async () => {
  await startSlowTurn('Link', { texts: ['Zobacz [zasady](https://vantel.example/privacy.html). ', 'Dalej ', 'piszę.'], delayMs: 600 });
  await d.click('.cz-assistant.cz-streaming a[href="https://vantel.example/privacy.html"]');
  await d.waitFor('[data-cz-stop-dialog]');
  await d.click('[data-cz-stop-dialog] [data-cz-choice="cancel"]');
  await turnEnded();
  assert.equal(await d.path(), '/czat/');
  assert.ok((await d.text('.cz-assistant:last-of-type .cz-md')).endsWith('Dalej piszę.'));
});

scenario('a refused folder leaves the connected one as it was, and a draft outlives a reload', async () => {
  await d.setPick('/usr');
  await d.click('[data-cz-tab="files"]');
  await d.click('[data-cz-sync] button');
  await d.waitUntil(() => /za duży albo systemowy/.test(document.querySelector('#cz-toast:not([hidden])')?.textContent || ''), null, { what: 'the refusal' });
  assert.equal(await d.visible('[data-cz-sync-gate]'), false);
  assert.ok((await d.text('[data-cz-sync] span')).includes('„Moje AI”'));
  await d.setPick(folder);

  // The draft of a conversation not yet started comes back with the page.
  await d.click('[data-cz-tab="chat"]');
  await d.click('[data-cz-new-conversation]');
  await d.type('[data-cz-input]', 'Szkic, którego szkoda');
  await user.openChat(d);
  await d.waitUntil(() => document.querySelector('[data-cz-input]').value === 'Szkic, którego szkoda', null, { what: 'the draft' });
});

scenario('a folder gone from the disk shows the gate, which keeps Tab inside, and comes back', async () => {
  const away = `${folder}-gdzie-indziej`;
  fs.renameSync(folder, away);
  try {
    // Noticed on the next listing, or already as the window takes the focus.
    await d.eval(() => document.querySelector('[data-cz-files-refresh]').click());
    await d.waitFor('[data-cz-sync-gate]');
    assert.ok((await d.text('[data-cz-sync] span')).startsWith('Folderu „Moje AI” teraz nie widać'));
    for (let i = 0; i < 4; i++) {
      await d.press(':focus', 'Tab');
      assert.ok(await d.eval(() => document.querySelector('[data-cz-sync-gate]').contains(document.activeElement)), `Tab ${i}`);
    }
  } finally {
    fs.renameSync(away, folder);
  }
  await d.click('[data-cz-sync-gate-pick]');
  await d.waitFor('[data-cz-sync-gate]', { state: 'hidden' });
  assert.ok((await d.text('[data-cz-sync] span')).includes('„Moje AI”'));
  // The folder's calls failed while it was gone (the harness logs each
  // failed call); nothing else may have.
  assert.deepEqual(d.errors().filter((e) => !/^Failed to load resource: the server responded with a status of 400/.test(e)), []);
});
