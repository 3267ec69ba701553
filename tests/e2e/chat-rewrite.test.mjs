// Rewriting a conversation from an earlier point, in Chromium through the
// loopback harness with the fake cloud: a message edited and sent again, the
// last answer asked for again, and what the replaced turns changed in the
// folder still listed and undoable, live and reopened. The tests run in order
// on one page and one folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import * as user from './support/chat-user.mjs';

const { TURN_MS } = user;

let session;
let h;
let chat;
let page;
let folder;

const onDisk = (rel) => path.join(folder, ...rel.split('/'));
const sendAndWait = (text) => user.sendAndWait(page, text);
const turnEnded = () => page.waitForSelector('.cz-assistant.cz-streaming', { state: 'detached', timeout: TURN_MS });
// What the model was sent in the newest step: each message as role:own words.
const lastHistory = () =>
  chat.steps.at(-1).history.map((m) => `${m.role}:${m.parts.filter((p) => p.type === 'text').at(-1)?.text ?? ''}`);
const active = (sel) => page.locator(`[data-cz-messages] > ${sel}`);

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vantel-czat-rewrite-'));
  fs.writeFileSync(onDisk('README.md'), '# Notatki\n');
  session = await user.startChatOnFolder(folder);
  ({ chat, h, page } = session);
  await page.setViewportSize({ width: 1000, height: 700 });
});

after(async () => {
  await session?.close();
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

test('an edited message replaces the later turns; their change stays listed and can be undone, live and reopened', async () => {
  chat.queue(
    { texts: ['Zapisuję plan.'], tools: [{ name: 'write_file', input: { path: 'plan.md', content: '# Plan A\n' } }] },
    { texts: ['Plan A gotowy.'] },
  );
  await sendAndWait('Zrób plan A');
  chat.queue({ texts: ['Dodam coś jeszcze?'] });
  await sendAndWait('Co dalej?');
  assert.equal(fs.readFileSync(onDisk('plan.md'), 'utf8'), '# Plan A\n');

  // Edit the first message: an empty text is refused, Escape gives the text back.
  const first = active('.cz-user').first();
  await first.locator('[data-cz-edit]').click();
  const box = first.locator('[data-cz-edit-input]');
  assert.equal(await box.inputValue(), 'Zrób plan A');
  await box.fill('   ');
  await box.press('Enter');
  assert.equal(await first.locator('[data-cz-edit-note]').textContent(), 'Wiadomość nie może być pusta.');
  await box.press('Escape');
  assert.equal(await first.locator('[data-cz-edit-form]').count(), 0);
  assert.equal(await first.locator('.cz-text').textContent(), 'Zrób plan A');

  chat.queue({ texts: ['Plan B, bez plików.'] });
  await first.locator('[data-cz-edit]').click();
  await first.locator('[data-cz-edit-input]').fill('Zrób plan B');
  await first.locator('[data-cz-edit-send]').click();
  await turnEnded();
  assert.deepEqual(lastHistory(), ['user:Zrób plan B']);

  // The replaced turns are folded into one block, their change card inside
  // and still undoable; the conversation goes on from the new message.
  const block = page.locator('[data-cz-replaced]');
  assert.equal(await block.count(), 1);
  assert.match(await block.locator('summary').textContent(), /wiadomości: 4, zmiany w plikach: 1/);
  assert.deepEqual(await active('.cz-user .cz-text').allTextContents(), ['Zrób plan B']);
  assert.equal(await block.locator('[data-cz-edit], [data-cz-regenerate]').count(), 0);
  await block.locator('summary').click();
  await block.locator('.cz-change[data-path="plan.md"] button', { hasText: 'Cofnij zmianę' }).click();
  await block.locator('.cz-change[data-path="plan.md"][data-undone="true"]').waitFor();
  assert.equal(fs.existsSync(onDisk('plan.md')), false);

  chat.queue({ texts: ['Dalej z planem B.'] });
  await sendAndWait('A teraz?');
  assert.deepEqual(lastHistory(), ['user:Zrób plan B', 'assistant:Plan B, bez plików.', 'user:A teraz?']);

  // Reopened: the same block, the undo recorded, the new version in place.
  await page.click('[data-cz-new-conversation]');
  await page.click('[data-cz-conversations] .cz-conv-open >> text=Zrób plan A');
  await page.locator('[data-cz-replaced]').waitFor();
  assert.deepEqual(await active('.cz-user .cz-text').allTextContents(), ['Zrób plan B', 'A teraz?']);
  const reopened = page.locator('[data-cz-replaced]');
  assert.match(await reopened.locator('summary').textContent(), /wiadomości: 4, zmiany w plikach: 1/);
  assert.equal(await reopened.locator('.cz-change[data-path="plan.md"]').getAttribute('data-undone'), 'true');
  assert.equal(await page.locator('[data-cz-regenerate]').count(), 1);
});

test('"Wygeneruj ponownie" asks for a new last answer and keeps the replaced one, whose change can still be undone', async () => {
  chat.queue(
    { texts: ['Tworzę notatkę.'], tools: [{ name: 'write_file', input: { path: 'notatka.md', content: 'pierwsza\n' } }] },
    { texts: ['Pierwsza wersja.'] },
  );
  // The answer with a change is the one asked for again.
  await sendAndWait('Napisz notatkę');
  const regenerate = page.locator('[data-cz-regenerate]');
  assert.equal(await regenerate.count(), 1);
  chat.queue({ texts: ['Druga wersja, bez zmian w plikach.'] });
  await regenerate.click();
  await turnEnded();
  assert.deepEqual(lastHistory(), ['user:Zrób plan B', 'assistant:Plan B, bez plików.', 'user:A teraz?', 'assistant:Dalej z planem B.', 'user:Napisz notatkę']);
  assert.equal(await active('.cz-assistant').last().locator('.cz-text').last().textContent(), 'Druga wersja, bez zmian w plikach.');
  assert.deepEqual((await active('.cz-user .cz-text').allTextContents()).slice(-1), ['Napisz notatkę']);
  assert.equal(await page.locator('[data-cz-regenerate]').count(), 1);

  const block = page.locator('[data-cz-replaced]').last();
  await block.locator('summary').click();
  await block.locator('.cz-change[data-path="notatka.md"] button', { hasText: 'Cofnij zmianę' }).click();
  await block.locator('.cz-change[data-path="notatka.md"][data-undone="true"]').waitFor();
  assert.equal(fs.existsSync(onDisk('notatka.md')), false);
});

test('while an answer runs nothing can be edited or asked again; a conversation changed elsewhere refuses the edit and loses nothing', async () => {
  chat.queue({ texts: ['Odpowiadam powoli…'], hang: true });
  await page.fill('[data-cz-input]', 'Długie pytanie');
  await page.press('[data-cz-input]', 'Enter');
  await page.locator('.cz-assistant.cz-streaming .cz-text').first().waitFor({ timeout: TURN_MS });
  assert.equal(await page.locator('[data-cz-edit]:visible, [data-cz-regenerate]:visible').count(), 0);
  await page.click('[data-cz-stop]');
  await turnEnded();

  // Another window rewrote the conversation: the page's edit no longer
  // matches it, and is refused before anything is sent.
  const dir = onDisk('.vantel/rozmowy');
  const doc = fs.readdirSync(dir).find((n) => /^[a-z0-9]+-[a-f0-9]{10}\.json$/.test(n));
  const stored = JSON.parse(fs.readFileSync(path.join(dir, doc), 'utf8'));
  const firstUser = stored.messages.find((m) => m.role === 'user' && !m.replaced);
  firstUser.parts.at(-1).text = 'Zmienione w innym oknie';
  fs.writeFileSync(path.join(dir, doc), JSON.stringify(stored));
  const steps = chat.steps.length;
  const first = active('.cz-user').first();
  await first.locator('[data-cz-edit]').click();
  await first.locator('[data-cz-edit-input]').fill('Zrób plan C');
  await first.locator('[data-cz-edit-send]').click();
  await turnEnded();
  await page.locator('.cz-error-card[data-code="rozmowa_zmieniona"]').waitFor();
  assert.equal(chat.steps.length, steps);
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(dir, doc), 'utf8')), stored);
  // The text the user wrote is not lost: it waits in the message box.
  assert.equal(await page.inputValue('[data-cz-input]'), 'Zrób plan C');
});
