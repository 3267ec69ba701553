// The start on the conversation the user left, in Chromium through the
// loopback harness with the fake cloud: a reload comes back to it, a new
// conversation stays new, a conversation gone from the folder is forgotten,
// and whatever the user does before it has arrived wins (the start's read is
// held back to make sure it arrives late). The tests run in order on one page
// and one folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import * as user from './support/chat-user.mjs';

let session;
let h;
let chat;
let page;
let folder;

const input = () => page.locator('[data-cz-input]');
const shownUserTexts = () => page.locator('[data-cz-messages] > .cz-user .cz-text').allTextContents();
const lastKept = () => page.evaluate(() => JSON.parse(localStorage.getItem('vantel-czat-ostatnia') || 'null')?.id ?? null);

// Reloads the chat and waits until the start on the last conversation has
// either happened or given way; `meanwhile` runs as soon as the page is
// ready, before that.
async function restart(meanwhile) {
  await page.goto(h.url + 'czat/');
  await page.waitForSelector('html[data-cz-ready="true"]');
  if (meanwhile) await meanwhile();
  await page.waitForSelector('html[data-cz-resumed="true"]');
}

// Holds back the folder's reads of conversation `id` while `work` runs.
async function holdingBack(id, work) {
  const pattern = /\/folder_read$/;
  const handler = async (route) => {
    const body = route.request().postData() || '';
    if (body.includes(`rozmowy/${id}`)) await new Promise((r) => setTimeout(r, 1500));
    await route.continue().catch(() => {
      // Let go when the page went away meanwhile.
    });
  };
  await page.route(pattern, handler);
  try {
    await work();
  } finally {
    await page.unroute(pattern, handler);
  }
}

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vantel-czat-resume-'));
  fs.writeFileSync(path.join(folder, 'README.md'), '# Notatki\n');
  session = await user.startChatOnFolder(folder);
  ({ chat, h, page } = session);
  await page.setViewportSize({ width: 1000, height: 700 });
});

after(async () => {
  await session?.close();
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

test('a reload starts on the conversation left open, with its draft; a new conversation stays new', async () => {
  chat.queue({ texts: ['Odpowiedź pierwsza.'] });
  await user.sendAndWait(page, 'Pierwsza rozmowa');
  await input().fill('Szkic w pierwszej');
  await restart();
  assert.deepEqual(await shownUserTexts(), ['Pierwsza rozmowa']);
  assert.equal(await input().inputValue(), 'Szkic w pierwszej');
  assert.ok((await page.locator('.cz-conv-open[aria-current="true"]').textContent()).startsWith('Pierwsza rozmowa'));

  await page.click('[data-cz-new-conversation]');
  await input().fill('Szkic nowej');
  await restart();
  assert.equal(await page.locator('[data-cz-messages] > .cz-empty').count(), 1);
  assert.equal(await input().inputValue(), 'Szkic nowej');
  await input().fill('');
});

test('whatever the user does before the start has arrived wins: typing, another conversation, another tab', async () => {
  chat.queue({ texts: ['Odpowiedź druga.'] });
  await user.sendAndWait(page, 'Druga rozmowa');
  const second = await lastKept();
  assert.ok(second);
  const first = await page.locator('.cz-conv:has-text("Pierwsza rozmowa")').getAttribute('data-conv');

  const cases = [
    {
      name: 'typing',
      act: () => input().pressSequentially('Nowe pytanie'),
      check: async () => {
        assert.equal(await input().inputValue(), 'Nowe pytanie');
        assert.equal(await page.locator('[data-cz-messages] > .cz-empty').count(), 1);
      },
    },
    {
      name: 'another conversation',
      act: () => page.click(`.cz-conv[data-conv="${first}"] .cz-conv-open`),
      check: async () => {
        await page.waitForFunction(() => document.querySelector('[data-cz-messages] > .cz-user'));
        // Past the held-back read: nothing replaces the user's choice later.
        await page.waitForTimeout(1000);
        assert.deepEqual(await shownUserTexts(), ['Pierwsza rozmowa']);
      },
    },
    {
      name: 'another tab',
      act: () => page.click('[data-cz-tab="files"]'),
      check: async () => {
        assert.equal(await page.getAttribute('[data-cz-tab="files"]', 'aria-selected'), 'true');
        assert.equal(await page.locator('[data-cz-messages] > .cz-user').count(), 0);
      },
    },
  ];
  for (const c of cases) {
    // The conversation left open is the second one each time.
    await page.evaluate((id) => {
      const kept = JSON.parse(localStorage.getItem('vantel-czat-ostatnia'));
      localStorage.setItem('vantel-czat-ostatnia', JSON.stringify({ ...kept, id }));
    }, second);
    await holdingBack(second, () => restart(c.act));
    await c.check();
    await page.click('[data-cz-tab="chat"]');
    await input().fill('');
  }
});

test('a conversation left open and since removed from the folder is forgotten; a start without one is a new conversation', async () => {
  chat.queue({ texts: ['Odpowiedź trzecia.'] });
  await user.sendAndWait(page, 'Trzecia rozmowa');
  const third = await lastKept();
  for (const name of [`${third}.json`, `${third}.meta.json`]) fs.rmSync(path.join(folder, '.vantel', 'rozmowy', name));
  await restart();
  assert.equal(await page.locator('[data-cz-messages] > .cz-empty').count(), 1);
  assert.equal(await page.locator('#cz-toast:not([hidden])').count(), 0);
  assert.equal(await lastKept(), null);

  await page.evaluate(() => localStorage.setItem('vantel-czat-ostatnia', '{zepsute'));
  await restart();
  assert.equal(await page.locator('[data-cz-messages] > .cz-empty').count(), 1);
  // No script failed (a refused read of the removed file is the folder's answer, not one).
  assert.deepEqual(h.errors(page).filter((e) => !e.startsWith('Failed to load resource')), []);
});
