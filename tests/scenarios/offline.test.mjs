// The chat without the internet, in both engines: a user works online, the
// network goes (the platform stopped, and separately a network that
// swallows every connection), the page is reloaded, and everything in the
// folder still works; only sending waits for the connection, and works
// again when it returns, without a reload. The kept account answers belong
// to one user: another one signing in on the same profile never gets them.
// The scenarios run in order on one window and one folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';

import { issueIdToken } from '../support/fake-cloud/server.mjs';
import { startEngine } from './support/driver.mjs';
import { ENGINE, scenarioSuite } from './support/suite.mjs';
import * as user from './support/user.mjs';

const scenario = scenarioSuite(import.meta.filename);

const OTHER = { username: 'bartek@vantel.example', password: 'Inne-haslo-2', email: 'bartek@vantel.example', sub: 'test-user-2' };
const FIRST_CONNECTION = /^Pierwsze połączenie z czatem wymaga internetu/;
const SEND_OFFLINE = 'Asystent potrzebuje internetu, a teraz go nie ma. Wiadomość zostaje w polu; wyślesz ją, gdy połączenie wróci.';

let d;
let cloud;
let chat;
let folder;
const readDisk = (rel) => fs.readFileSync(path.join(folder, ...rel.split('/')), 'utf8');

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vantel-offline-'));
  let testSettings;
  ({ chat, cloud, testSettings } = await user.startCloud());
  cloud.users.set(OTHER.username, { ...OTHER });
  d = await startEngine(ENGINE, { testSettings, pickFolder: folder, size: { width: 1100, height: 760 } });
});

after(async () => {
  await d?.close();
  await cloud?.close();
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

const recheck = () => d.invoke('net_recheck');
const waitOnline = (online, timeout = 20000) =>
  d.waitUntil((want) => window.VantelDesktop.status().online === want, online, { timeout, what: online ? 'online' : 'offline' });

async function cut(how) {
  if (how === 'stopped') await cloud.goOffline();
  else await cloud.blackHole();
}

async function restore() {
  await cloud.goOnline();
  await recheck();
  await waitOnline(true);
}

async function setToken(token) {
  await d.eval((t) => {
    if (t) localStorage.setItem('farcourt_id_token', t);
    else localStorage.removeItem('farcourt_id_token');
  }, token);
}

// The chat after a reload with the folder connected and its list shown.
async function chatInFolder() {
  await d.goto('/czat/');
  await user.chatReady(d, 20000);
  await d.waitFor('[data-cz-sync-gate]', { state: 'hidden' });
  await d.waitFor('[data-cz-conversations] .cz-conv-open', { state: 'attached' });
}

scenario('online: sign in, fill the folder, a turn that edits a file, a saved edit', async () => {
  await user.signIn(d);
  await user.openChat(d);
  await user.connectFolder(d);
  chat.queue(
    { texts: ['Wpisuję.'], tools: [{ name: 'edit_file', input: { path: 'kontekst/ja.md', old_string: 'Imię: ', new_string: 'Imię: Ola' } }] },
    { texts: ['Gotowe.'] },
  );
  await user.sendAndWait(d, 'Wpisz imię Ola');
  assert.match(readDisk('kontekst/ja.md'), /^Imię: Ola$/m);
});

for (const how of ['stopped', 'black-holed']) {
  scenario(`the platform ${how}: after a reload the folder opens from the kept answers; a past conversation, undo, edit, save, restore and the diagram all work`, async () => {
    const stepsBefore = chat.steps.length;
    // A new message, not yet sent.
    await d.click('[data-cz-new-conversation]');
    await d.type('[data-cz-input]', `Szkic ${how}`);
    await cut(how);
    try {
      // The stopped platform is noticed at once; the black hole only by
      // the monitor's time-out, long after the page has to be ready.
      if (how === 'stopped') {
        await recheck();
        await waitOnline(false);
      }
      await chatInFolder();
      assert.equal(await d.value('[data-cz-input]'), `Szkic ${how}`);
      if (how === 'black-holed') {
        await recheck();
        await waitOnline(false);
      }
      assert.equal(await d.text('#vt-desktop-status'), 'Offline');
      assert.equal(await d.visible('#vt-desktop-offline'), true);

      // A past conversation with its change cards; the newest change undone.
      await d.click('[data-cz-conversations] .cz-conv-open');
      await d.waitFor('.cz-assistant .cz-change');
      await d.waitUntil(() => [...document.querySelectorAll('.cz-change')].every((c) => c.dataset.undoable), null, { what: 'the change cards checked' });
      const undone = await d.eval(() => {
        const undo = [...document.querySelectorAll('.cz-change[data-undoable="true"] .cz-change-actions button')].at(-1);
        undo.click();
        return undo.getAttribute('aria-label');
      });
      await d.waitFor('.cz-change[data-undone="true"]', { state: 'attached' });
      if (how === 'stopped') {
        assert.equal(undone, 'Cofnij zmianę w kontekst/ja.md');
        assert.match(readDisk('kontekst/ja.md'), /^Imię: $/m);
      } else {
        assert.equal(undone, 'Cofnij zmianę w notatki.md');
        assert.equal(fs.existsSync(path.join(folder, 'notatki.md')), false);
      }

      // The editor: save, then the older version restored.
      await d.click('[data-cz-tab="files"]');
      await d.click('[data-cz-tree] button[data-path="kontekst/ja.md"]');
      await d.waitUntil(() => document.querySelector('.cz-editor-path')?.textContent === 'kontekst/ja.md');
      await d.eval((t) => {
        const area = document.querySelector('[data-cz-editor-text]');
        area.value = t;
        area.dispatchEvent(new Event('input', { bubbles: true }));
      }, `Imię: ${how}\n`);
      await d.click('[data-cz-save]');
      await d.waitUntil(() => /Zapisano/.test(document.querySelector('[data-cz-editor-status]')?.textContent || ''), null, { what: 'Zapisano.' });
      assert.equal(readDisk('kontekst/ja.md'), `Imię: ${how}\n`);
      await d.click('[data-cz-history]');
      await d.waitFor('[data-cz-versions] [data-cz-restore]', { state: 'attached' });
      await d.click('[data-cz-versions] [data-cz-restore]');
      await d.waitUntil(() => /Przywrócono/.test(document.querySelector('[data-cz-editor-status]')?.textContent || document.querySelector('#cz-toast')?.textContent || ''), null, { what: 'the restore' });
      assert.notEqual(readDisk('kontekst/ja.md'), `Imię: ${how}\n`);

      // The diagram of the folder.
      await d.click('[data-cz-tab="graph"]');
      await d.waitUntil(() => document.querySelectorAll('#cz-view-graph svg, #cz-view-graph [data-cz-graph-node]').length > 0, null, { what: 'the diagram' });

      // Sending says the assistant needs the internet and keeps the text,
      // across a reload too.
      await d.click('[data-cz-tab="chat"]');
      await d.click('[data-cz-new-conversation]');
      await d.waitUntil((t) => document.querySelector('[data-cz-input]').value === t, `Szkic ${how}`, { what: 'the draft back in the box' });
      await d.press('[data-cz-input]', 'Enter');
      await d.waitFor('[data-cz-send-note]');
      assert.equal(await d.text('[data-cz-send-note]'), SEND_OFFLINE);
      assert.equal(await d.value('[data-cz-input]'), `Szkic ${how}`);
      await chatInFolder();
      assert.equal(await d.value('[data-cz-input]'), `Szkic ${how}`);
      assert.equal(chat.steps.length, stepsBefore);
      await d.eval(() => {
        window.__samePage = true;
      });
    } finally {
      await cloud.goOnline();
    }

    // Back online, the same page sends.
    await recheck();
    await waitOnline(true);
    await d.waitFor('[data-cz-send-note]', { state: 'hidden' });
    chat.queue(
      { texts: ['Jestem.'], tools: [{ name: 'write_file', input: { path: 'notatki.md', content: `${how}\n` } }] },
      { texts: ['Zapisane.'] },
    );
    // The kept text itself is sent, as the user would: Enter in the box.
    const i = await d.count('.cz-assistant');
    await d.press('[data-cz-input]', 'Enter');
    await d.waitUntil((n) => document.querySelectorAll('.cz-assistant').length > n, i, { what: 'the answer' });
    await d.waitFor('.cz-assistant.cz-streaming', { state: 'detached', timeout: user.TURN_MS });
    assert.equal(await d.eval(() => window.__samePage ?? null), true);
    assert.deepEqual((await user.answerOf(d, i)).texts, ['Jestem.', 'Zapisane.']);
    assert.equal(readDisk('notatki.md'), `${how}\n`);
    const sent = chat.steps.at(-2).history.filter((m) => m.role === 'user').at(-1);
    assert.ok(sent.parts.some((p) => p.text === `Szkic ${how}`), JSON.stringify(sent));
    assert.deepEqual(d.errors(), []);
  });
}

scenario('an expired token offline keeps the folder; back online the usual check signs the user out', async () => {
  const expired = issueIdToken({ email: 'anna@vantel.example', exp: Math.floor(Date.now() / 1000) - 60 });
  const fresh = await d.eval(() => localStorage.getItem('farcourt_id_token'));
  await cloud.goOffline();
  try {
    await recheck();
    await waitOnline(false);
    await setToken(expired);
    await chatInFolder();
    assert.equal(await d.text('#vt-desktop-status'), 'Offline');
    assert.equal(await d.path(), '/czat/');
  } finally {
    await cloud.goOnline();
  }
  await recheck();
  await d.waitUntil(() => location.pathname === '/konto/', null, { timeout: 20000, what: 'the account page' });
  assert.equal(await d.eval(() => localStorage.getItem('farcourt_id_token')), null);
  await setToken(fresh);
});

scenario('another user on the same profile never gets the first one\'s kept answers', async () => {
  // The first user is kept; a token of another one, offline, starts from nothing.
  await user.openChat(d);
  const other = issueIdToken({ email: OTHER.email, extra: { sub: OTHER.sub } });
  const first = await d.eval(() => localStorage.getItem('farcourt_id_token'));
  await cloud.goOffline();
  try {
    await recheck();
    await waitOnline(false);
    await d.eval((t) => localStorage.setItem('farcourt_id_token', t), other);
    await d.goto('/czat/');
    await d.waitUntil((re) => new RegExp(re).test(document.querySelector('#cz-screen:not([hidden])')?.textContent || ''), FIRST_CONNECTION.source, { what: 'the first-connection screen' });
    assert.equal(await d.visible('[data-cz-sync-gate]'), false);
    // The first user's answers were dropped then: back to that user, offline,
    // the chat has nothing kept either.
    await d.eval((t) => localStorage.setItem('farcourt_id_token', t), first);
    await d.goto('/czat/');
    await d.waitUntil((re) => new RegExp(re).test(document.querySelector('#cz-screen:not([hidden])')?.textContent || ''), FIRST_CONNECTION.source, { what: 'the first-connection screen' });
  } finally {
    await restore();
  }
  // Signing out on the account page drops what was kept.
  await user.chatReady(d, 20000);
  await d.goto('/konto/');
  await d.click('#logowanie-wyloguj');
  await d.waitFor('#logowanie-formularz');
  const left = await d.eval(() => new Promise((r) => {
    const open = indexedDB.open('vantel-czat-konto', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('odpowiedzi');
    open.onsuccess = () => {
      const q = open.result.transaction('odpowiedzi').objectStore('odpowiedzi').count();
      q.onsuccess = () => { open.result.close(); r(q.result); };
    };
  }));
  assert.equal(left, 0);
});
