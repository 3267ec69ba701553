// No lost work and no false state: every way out of an unsaved edit, a draft
// or a running answer (another folder, another conversation, a link, a
// double click, a retry, a reload) asks first or keeps the work, and what the
// page says afterwards is true. Driven in Chromium through the loopback
// harness with the fake cloud; the tests run in order on one page and two
// folders, each building on what the previous one left.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { startHarness } from './support/harness.mjs';
import { startFakeCloud } from '../support/fake-cloud/server.mjs';
import { createChatService, TEMPLATE_FILES } from '../support/fake-cloud/chat-routes.mjs';
import * as user from './support/chat-user.mjs';

const { TURN_MS } = user;

let h;
let cloud;
let chat;
let page;
let scratch;
let folderA;
let folderB;

const disk = (folder, rel) => path.join(folder, ...rel.split('/'));
const read = (folder, rel) => fs.readFileSync(disk(folder, rel), 'utf8');
const conversationsOnDisk = (folder) => {
  try {
    return fs.readdirSync(path.join(folder, '.vantel', 'rozmowy')).filter((n) => n.endsWith('.meta.json'));
  } catch {
    return [];
  }
};
const titlesOnDisk = (folder) =>
  conversationsOnDisk(folder).map((n) => JSON.parse(fs.readFileSync(path.join(folder, '.vantel', 'rozmowy', n), 'utf8')).title);
const setPick = (p) => page.evaluate((to) => window.__HOST__.core.invoke('test_set_pick', { path: to }), p);
const barText = () => page.textContent('[data-cz-sync] span');
const input = () => page.locator('[data-cz-input]');
const stopDialog = () => page.locator('[data-cz-stop-dialog]');
const unsavedDialog = () => page.locator('[data-cz-unsaved-dialog]');
const streaming = () => page.locator('.cz-assistant.cz-streaming');
const turnEnded = () => page.waitForSelector('.cz-assistant.cz-streaming', { state: 'detached', timeout: TURN_MS });

async function changeFolder() {
  await page.click('[data-cz-tab="files"]');
  await page.click('[data-cz-sync] button:has-text("Zmień folder")');
}

// Sends a message whose answer is still streaming when this returns.
async function startSlowTurn(text, step) {
  chat.queue(step);
  await page.click('[data-cz-tab="chat"]');
  await input().fill(text);
  await input().press('Enter');
  await page.locator('.cz-assistant.cz-streaming .cz-text').first().waitFor({ timeout: TURN_MS });
}

before(async () => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vantel-czat-kept-'));
  folderA = path.join(scratch, 'Folder A');
  folderB = path.join(scratch, 'Folder B');
  fs.mkdirSync(folderA);
  fs.mkdirSync(path.join(folderB, 'notatki'), { recursive: true });
  fs.writeFileSync(disk(folderB, 'notatki/plan.md'), 'Plan z folderu B.\n');
  chat = createChatService();
  cloud = await startFakeCloud({ scenarios: [chat.scenario] });
  h = await startHarness({ settings: { ca_file: cloud.caFile, connect_to: cloud.connectTo }, pickFolder: folderA, testCommands: true });
  page = h.page;
  await page.setViewportSize({ width: 1000, height: 700 });
  await user.signIn(page, h.url);
  await user.openChat(page, h.url);
  await page.click('[data-cz-sync-gate-pick]');
  await page.locator('[data-cz-sync-gate]').waitFor({ state: 'hidden' });
});

after(async () => {
  await h?.close();
  await cloud?.close();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

test('"Zmień folder" asks about an unsaved edit first; a refused pick leaves the connected folder as it was', async () => {
  await page.click('[data-cz-tab="files"]');
  await page.click('[data-cz-tree] button[data-path="CLAUDE.md"]');
  await page.waitForSelector('.cz-editor-path >> text=CLAUDE.md');
  const area = page.locator('[data-cz-editor-text]');
  await area.fill('Moja niezapisana zasada.\n');
  await setPick(folderB);

  await changeFolder();
  await unsavedDialog().waitFor();
  await page.click('[data-cz-unsaved-dialog] [data-cz-choice="cancel"]');
  assert.equal(await area.inputValue(), 'Moja niezapisana zasada.\n');
  assert.ok((await barText()).includes('„Folder A”'));

  await changeFolder();
  await page.click('[data-cz-unsaved-dialog] [data-cz-choice="save"]');
  await page.waitForFunction(() => document.querySelector('[data-cz-sync] span')?.textContent.includes('„Folder B”'));
  assert.equal(read(folderA, 'CLAUDE.md'), 'Moja niezapisana zasada.\n');

  // A system folder is refused: a toast says why, the gate stays down and
  // folder B is still the one connected, after a reload too.
  await setPick('/usr');
  await changeFolder();
  await page.waitForSelector('#cz-toast:not([hidden]) >> text=Ten folder jest za duży albo systemowy');
  assert.equal(await page.isVisible('[data-cz-sync-gate]'), false);
  assert.ok((await barText()).includes('„Folder B”'));
  await page.click('[data-cz-files-refresh]');
  await page.waitForSelector('[data-cz-tree] button[data-path="notatki/plan.md"]');
  await user.openChat(page, h.url);
  await page.click('[data-cz-tab="files"]');
  assert.equal(await page.isVisible('[data-cz-sync-gate]'), false);
  assert.ok((await barText()).includes('„Folder B”'));
});

test('"Zmień folder" during an answer stops it first: nothing of the turn reaches the new folder', async () => {
  await setPick(folderA);
  await startSlowTurn('Zmień plan', {
    texts: ['Zaraz ', 'zmienię ', 'plan.'],
    delayMs: 500,
    tools: [{ name: 'write_file', input: { path: 'notatki/plan.md', content: 'Plan nadpisany.\n' } }],
  });
  await changeFolder();
  await stopDialog().waitFor();
  await page.click('[data-cz-stop-dialog] [data-cz-choice="stop"]');
  await page.waitForFunction(() => document.querySelector('[data-cz-sync] span')?.textContent.includes('„Folder A”'));
  // The tool call may have been answered by the model already: it never ran.
  await new Promise((r) => setTimeout(r, 1500));
  assert.equal(fs.existsSync(disk(folderA, 'notatki/plan.md')), false);
  assert.equal(read(folderB, 'notatki/plan.md'), 'Plan z folderu B.\n');
  assert.equal(conversationsOnDisk(folderA).length, 0);
  assert.equal(conversationsOnDisk(folderB).length, 1);
  await page.click('[data-cz-tab="chat"]');
  assert.equal(await page.locator('.cz-msg').count(), 0);
});

test('"Nowa rozmowa" and another conversation wait for a running answer; the next message starts afresh', async () => {
  await user.sendAndWait(page, 'Pierwsza rozmowa');
  await page.click('[data-cz-new-conversation]');
  await startSlowTurn('Druga rozmowa', { texts: ['Odpowiadam ', 'powoli ', 'i długo.'], delayMs: 400 });

  // Staying keeps the answer running to its end.
  await page.click('[data-cz-new-conversation]');
  await stopDialog().waitFor();
  assert.ok(await page.evaluate(() => document.activeElement?.dataset.czChoice === 'cancel'));
  await page.keyboard.press('Escape');
  await turnEnded();
  assert.equal(await page.locator('.cz-assistant').last().locator('.cz-md').textContent(), 'Odpowiadam powoli i długo.');

  // Another conversation clicked during an answer asks too, then opens.
  await startSlowTurn('Jeszcze jedno', { texts: ['Długa ', 'odpowiedź ', 'tu.'], delayMs: 400 });
  await page.locator('.cz-conv-open', { hasText: 'Pierwsza rozmowa' }).click();
  await stopDialog().waitFor();
  await page.click('[data-cz-stop-dialog] [data-cz-choice="stop"]');
  await page.waitForSelector('.cz-user >> text=Pierwsza rozmowa');
  assert.equal(await page.locator('.cz-user').count(), 1);

  // "Nowa rozmowa" with the answer stopped: the next message is the first
  // of a new conversation, not a continuation of the old one.
  await startSlowTurn('Trzecia', { texts: ['Trwa ', 'odpowiedź.'], delayMs: 400 });
  await page.click('[data-cz-new-conversation]');
  await page.click('[data-cz-stop-dialog] [data-cz-choice="stop"]');
  await page.waitForSelector('[data-cz-messages] > .cz-empty');
  const steps = chat.steps.length;
  await user.sendAndWait(page, 'Całkiem nowa');
  const history = chat.steps[steps].history;
  assert.equal(history.filter((m) => m.role === 'user').length, 1);
  await page.waitForSelector('.cz-conv-open[aria-current="true"] >> text=Całkiem nowa');
});

test('a conversation deleted while its answer streams stays deleted', async () => {
  await page.click('[data-cz-new-conversation]');
  await user.sendAndWait(page, 'Do usunięcia');
  await startSlowTurn('Dopisz coś', { texts: ['Piszę ', 'powoli ', 'dalej.'], delayMs: 500 });
  const row = page.locator('.cz-conv', { hasText: 'Do usunięcia' });
  await row.locator('.cz-conv-delete').click();
  await row.locator('.cz-conv-delete').click();
  await page.waitForSelector('.cz-conv-title >> text=Do usunięcia', { state: 'detached' });
  await turnEnded();
  await new Promise((r) => setTimeout(r, 1000));
  assert.ok(!titlesOnDisk(folderA).includes('Do usunięcia'), titlesOnDisk(folderA).join(', '));
  await user.openChat(page, h.url);
  assert.equal(await page.locator('.cz-conv-title', { hasText: 'Do usunięcia' }).count(), 0);
});

test('a double click is one command: "Wyślij" does not stop its answer, "Zapisz" reports no false conflict', async () => {
  chat.queue({ texts: ['Jedna ', 'odpowiedź.'], delayMs: 300 });
  await input().fill('Dwuklik');
  await page.dblclick('[data-cz-send]');
  await turnEnded();
  const answer = page.locator('.cz-assistant').last();
  assert.equal(await answer.locator('.cz-error-card').count(), 0);
  assert.equal(await answer.locator('.cz-md').textContent(), 'Jedna odpowiedź.');

  await page.click('[data-cz-tab="files"]');
  await page.click('[data-cz-tree] button[data-path="CLAUDE.md"]');
  await page.waitForSelector('.cz-editor-path >> text=CLAUDE.md');
  const area = page.locator('[data-cz-editor-text]');
  await area.fill('Po dwukliku.\n');
  await page.dblclick('[data-cz-save]');
  await page.waitForSelector('[data-cz-editor-status] >> text=Zapisano.');
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await page.textContent('[data-cz-editor-status]'), 'Zapisano.');
  assert.equal(read(folderA, 'CLAUDE.md'), 'Po dwukliku.\n');

  // Return pressed twice on the focused button.
  await area.fill('Po dwóch Enterach.\n');
  await page.focus('[data-cz-save]');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  await page.waitForSelector('[data-cz-editor-status] >> text=Zapisano.');
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await page.textContent('[data-cz-editor-status]'), 'Zapisano.');
  assert.equal(read(folderA, 'CLAUDE.md'), 'Po dwóch Enterach.\n');
});

test('an edit that meets the assistant\'s change of the same file can still be saved, the change kept as a version', async () => {
  const area = page.locator('[data-cz-editor-text]');
  await area.fill('Moja wersja zasad.\n');
  chat.queue(
    { texts: ['Poprawiam zasady.'], tools: [{ name: 'write_file', input: { path: 'CLAUDE.md', content: 'Zasady od asystenta.\n' } }] },
    { texts: ['Gotowe.'] },
  );
  await page.click('[data-cz-tab="chat"]');
  await user.sendAndWait(page, 'Popraw zasady');
  assert.equal(read(folderA, 'CLAUDE.md'), 'Zasady od asystenta.\n');
  await page.click('[data-cz-tab="files"]');
  assert.equal(await area.inputValue(), 'Moja wersja zasad.\n');
  await page.click('[data-cz-save-over]');
  await page.waitForSelector('[data-cz-editor-status] >> text=Zapisano.');
  assert.equal(read(folderA, 'CLAUDE.md'), 'Moja wersja zasad.\n');
  await page.click('[data-cz-history]');
  const items = page.locator('[data-cz-versions] li');
  await items.first().waitFor();
  await items.nth(1).getByRole('button', { name: 'Pokaż' }).click();
  await page.waitForSelector('.cz-version-text >> text=Zasady od asystenta.');
});

test('a link in an answer to the platform\'s own site waits for the running answer and for an unsaved edit', async () => {
  await startSlowTurn('Podaj link', {
    texts: ['Zobacz [zasady](https://vantel.example/privacy.html). ', 'Dalej ', 'piszę ', 'odpowiedź.'],
    delayMs: 500,
  });
  await page.click('.cz-assistant.cz-streaming a[href="https://vantel.example/privacy.html"]');
  await stopDialog().waitFor();
  await page.click('[data-cz-stop-dialog] [data-cz-choice="cancel"]');
  await turnEnded();
  assert.equal(new URL(page.url()).pathname, '/czat/');
  assert.equal(await page.locator('.cz-assistant').last().locator('.cz-md').textContent(), 'Zobacz zasady. Dalej piszę odpowiedź.');

  await page.click('[data-cz-tab="files"]');
  await page.locator('[data-cz-editor-text]').fill('Znowu zmienione.\n');
  await page.click('[data-cz-tab="chat"]');
  await page.click('.cz-assistant a[href="https://vantel.example/privacy.html"]');
  await unsavedDialog().waitFor();
  await page.click('[data-cz-unsaved-dialog] [data-cz-choice="cancel"]');
  assert.equal(new URL(page.url()).pathname, '/czat/');

  // With the edit saved the link opens the page in the same view.
  await page.click('.cz-assistant a[href="https://vantel.example/privacy.html"]');
  await Promise.all([page.waitForURL(/\/privacy\.html$/), page.click('[data-cz-unsaved-dialog] [data-cz-choice="save"]')]);
  assert.equal(read(folderA, 'CLAUDE.md'), 'Znowu zmienione.\n');
  await user.openChat(page, h.url);
});

test('drafts: a retry leaves a newer draft alone, an unsent message survives a reload, the end of a turn leaves the focus alone', async () => {
  chat.queue({ status: 502, error: { error: 'blad', message: 'Serwer modelu nie odpowiada.' } }, { texts: ['Teraz działa.'] });
  const failed = await user.sendAndWait(page, 'Nieudana wiadomość');
  await input().fill('Nowy szkic po błędzie');
  await failed.locator('[data-cz-retry]').click();
  await turnEnded();
  assert.equal(await page.locator('.cz-assistant').last().locator('.cz-md').textContent(), 'Teraz działa.');
  assert.equal(await input().inputValue(), 'Nowy szkic po błędzie');

  // The draft belongs to this conversation and comes back after a reload,
  // which starts on it; from another conversation and back it is there too.
  const current = await page.getAttribute('.cz-conv[data-conv] .cz-conv-open[aria-current="true"]', 'class').then(
    () => page.locator('.cz-conv:has(.cz-conv-open[aria-current="true"])').getAttribute('data-conv'),
  );
  await user.openChat(page, h.url);
  await page.waitForSelector('html[data-cz-resumed="true"]');
  assert.equal(await input().inputValue(), 'Nowy szkic po błędzie');
  await page.click('[data-cz-new-conversation]');
  assert.equal(await input().inputValue(), '');
  await page.click(`.cz-conv[data-conv="${current}"] .cz-conv-open`);
  await page.waitForFunction(() => document.querySelector('[data-cz-input]').value === 'Nowy szkic po błędzie');
  await page.click('[data-cz-new-conversation]');
  assert.equal(await input().inputValue(), '');
  await input().fill('Szkic nowej rozmowy');
  await user.openChat(page, h.url);
  assert.equal(await input().inputValue(), 'Szkic nowej rozmowy');

  // The user moves to the model list while the answer runs: it stays there.
  await startSlowTurn('Szkic nowej rozmowy', { texts: ['Chwila ', 'moment.'], delayMs: 400 });
  await page.focus('[data-cz-model]');
  await turnEnded();
  assert.ok(await page.evaluate(() => document.activeElement?.matches('[data-cz-model]')));
});

test('a reopened conversation shows an undone change as undone and the cost of every answer', async () => {
  await page.click('[data-cz-new-conversation]');
  chat.queue(
    { texts: ['Zapisuję.'], tools: [{ name: 'write_file', input: { path: 'notatki/cofnij.md', content: '# Do cofnięcia\n' } }], cost_est: 0.0021 },
    { texts: ['Gotowe.'], cost_est: 0.0004 },
  );
  const answer = await user.sendAndWait(page, 'Zapisz i cofnę');
  const live = await answer.locator('.cz-usage').textContent();
  await answer.getByRole('button', { name: 'Cofnij zmianę w notatki/cofnij.md' }).click();
  await answer.locator('.cz-change-state', { hasText: 'Cofnięto zmianę.' }).waitFor();
  assert.equal(fs.existsSync(disk(folderA, 'notatki/cofnij.md')), false);
  const id = await page.locator('.cz-conv:has(.cz-conv-open[aria-current="true"])').getAttribute('data-conv');

  await user.openChat(page, h.url);
  await page.click(`.cz-conv[data-conv="${id}"] .cz-conv-open`);
  const reopened = page.locator('.cz-assistant').last();
  await reopened.locator('.cz-change-state', { hasText: 'Cofnięto zmianę.' }).waitFor();
  assert.equal(await reopened.locator('.cz-change-state', { hasText: 'nie da się już tu cofnąć' }).count(), 0);
  assert.equal(await reopened.locator('.cz-tool-summary').first().textContent(), 'Cofnięto utworzenie notatki/cofnij.md.');
  assert.equal(await reopened.locator('.cz-usage').textContent(), live);
});

test('a save without a change makes no version', async () => {
  fs.writeFileSync(disk(folderA, 'notatki/staly.md'), 'Bez zmian.\n');
  chat.queue(
    { texts: ['Zapisuję to samo.'], tools: [{ name: 'write_file', input: { path: 'notatki/staly.md', content: 'Bez zmian.\n' } }] },
    { texts: ['Jeszcze raz.'], tools: [{ name: 'write_file', input: { path: 'notatki/staly.md', content: 'Bez zmian.\n' } }] },
    { texts: ['Gotowe.'] },
  );
  await user.sendAndWait(page, 'Zapisz to samo dwa razy');
  await page.click('[data-cz-tab="files"]');
  await page.click('[data-cz-files-refresh]');
  await page.click('[data-cz-tree] button[data-path="notatki/staly.md"]');
  await page.locator('[data-cz-editor-text]').waitFor();
  for (let i = 0; i < 3; i++) {
    await page.click('[data-cz-save]');
    await page.waitForSelector('[data-cz-editor-status] >> text=Nie ma zmian do zapisania.');
  }
  await page.click('[data-cz-history]');
  await page.locator('[data-cz-versions] li').first().waitFor();
  assert.equal(await page.locator('[data-cz-versions] li').count(), 1);
  assert.equal(read(folderA, 'notatki/staly.md'), 'Bez zmian.\n');
});

test('big text files are text: read in part by the assistant, shown for reading where an edit could not be saved', async () => {
  const line = '<p>Akapit z polskimi znakami: zażółć gęślą jaźń.</p>\n';
  fs.mkdirSync(disk(folderA, 'duze'), { recursive: true });
  fs.writeFileSync(disk(folderA, 'duze/wszystko.html'), line.repeat(Math.ceil(2200000 / Buffer.byteLength(line))));
  fs.writeFileSync(disk(folderA, 'duze/srednie.md'), line.repeat(Math.ceil(1390000 / Buffer.byteLength(line))));
  // One line of emoji: the 50,000-unit head falls between the halves of a pair.
  fs.writeFileSync(disk(folderA, 'duze/emoji.txt'), 'a' + '😀'.repeat(120000));

  chat.queue(
    { texts: ['Czytam.'], tools: [{ name: 'read_file', input: { path: 'duze/wszystko.html', limit: 3 } }] },
    { texts: ['Przeczytane.'] },
  );
  await page.click('[data-cz-tab="chat"]');
  const answer = await user.sendAndWait(page, 'Przeczytaj duży plik');
  const summary = await answer.locator('.cz-tool-summary').first().textContent();
  assert.ok(summary.includes('Akapit z polskimi znakami'), summary);
  assert.ok(!(await answer.locator('.cz-tool').first().textContent()).includes('binarny'));

  await page.click('[data-cz-tab="files"]');
  await page.click('[data-cz-files-refresh]');
  await page.click('[data-cz-tree] button[data-path="duze/wszystko.html"]');
  await page.waitForSelector('.cz-editor-path >> text=duze/wszystko.html');
  assert.equal(await page.locator('[data-cz-binary]').count(), 0);
  assert.ok((await page.locator('[data-cz-editor-text]').inputValue()).startsWith(line));
  assert.ok((await page.textContent('[data-cz-read-only]')).startsWith('Duży plik (2,2 MB): pokazano początek.'));
  assert.equal(await page.isDisabled('[data-cz-save]'), true);

  // Over the size a save may have: readable, never editable, even whole.
  await page.click('[data-cz-tree] button[data-path="duze/srednie.md"]');
  await page.waitForSelector('.cz-editor-path >> text=duze/srednie.md');
  assert.ok((await page.textContent('[data-cz-read-only]')).includes('więcej niż edytor może zapisać'));
  await page.click('[data-cz-load-whole]');
  assert.equal(await page.isDisabled('[data-cz-save]'), true);
  assert.equal(await page.locator('[data-cz-editor-text]').evaluate((a) => a.readOnly), true);

  await page.click('[data-cz-tree] button[data-path="duze/emoji.txt"]');
  await page.waitForSelector('.cz-editor-path >> text=duze/emoji.txt');
  const head = await page.locator('[data-cz-editor-text]').inputValue();
  assert.ok(head.length < 50001 && head.length > 49000, String(head.length));
  assert.equal(/[\uD800-\uDBFF]$/.test(head), false);
  fs.rmSync(disk(folderA, 'duze'), { recursive: true });
  await page.click('[data-cz-files-refresh]');
});

test('a folder gone from the disk while connected is said plainly, and reconnected with the edit kept', async () => {
  await page.click('[data-cz-tab="files"]');
  await page.click('[data-cz-tree] button[data-path="CLAUDE.md"]');
  await page.waitForSelector('.cz-editor-path >> text=CLAUDE.md');
  await page.locator('[data-cz-editor-text]').fill('Edycja sprzed odłączenia.\n');
  const away = `${folderA}-odlaczony`;
  fs.renameSync(folderA, away);
  try {
    // Noticed on the next listing (or when the window gets the focus back).
    await page.evaluate(() => document.querySelector('[data-cz-files-refresh]').click());
    await page.locator('[data-cz-sync-gate]').waitFor();
    assert.ok((await page.textContent('[data-cz-sync-gate-body] p')).includes('ale aplikacja go teraz nie widzi'));
    assert.equal(await page.textContent('[data-cz-sync-gate-pick]'), 'Otwórz folder „Folder A”');
    assert.equal(await barText(), 'Folderu „Folder A” teraz nie widać: mógł zostać przeniesiony albo dysk jest odłączony.');
    assert.equal(await page.locator('[data-cz-conversations] >> text=Jeszcze nie ma rozmów.').count(), 0);
    assert.ok(!(await page.textContent('[data-cz-files-summary]')).includes('wskazany folder'));
  } finally {
    fs.renameSync(away, folderA);
  }
  await page.click('[data-cz-sync-gate-pick]');
  await page.locator('[data-cz-sync-gate]').waitFor({ state: 'hidden' });
  assert.ok((await barText()).includes('„Folder A”'));
  assert.equal(await page.locator('[data-cz-editor-text]').inputValue(), 'Edycja sprzed odłączenia.\n');
  await page.click('[data-cz-save]');
  await page.waitForSelector('[data-cz-editor-status] >> text=Zapisano.');
  assert.equal(read(folderA, 'CLAUDE.md'), 'Edycja sprzed odłączenia.\n');
  await page.waitForSelector('[data-cz-conversations] .cz-conv');
});

test('texts tell the truth in correct Polish: the template toast counts, the account card knows who is signed in', async () => {
  const toasts = [];
  for (const count of [1, 2, 22]) {
    const folder = path.join(scratch, `szablon-${count}`);
    fs.mkdirSync(folder);
    chat.template = Array.from({ length: count }, (_, i) => ({ path: `plik-${i}.md`, content: `# ${i}\n` }));
    await setPick(folder);
    await page.evaluate(() => {
      document.getElementById('cz-toast').hidden = true;
    });
    await changeFolder();
    await page.waitForSelector('#cz-toast:not([hidden]) >> text=był pusty');
    toasts.push(await page.textContent('#cz-toast'));
  }
  chat.template = TEMPLATE_FILES.map((f) => ({ ...f }));
  assert.deepEqual(toasts.map((t) => /\((.*)\)\.$/.exec(t)[1]), ['1 plik', '2 pliki', '22 pliki']);
  await setPick(folderA);
  await changeFolder();
  await page.waitForFunction(() => document.querySelector('[data-cz-sync] span')?.textContent.includes('„Folder A”'));

  // The account's model list offers no ChatGPT plan: no text promises one.
  for (const sel of ['[data-cz-notice-text]', '[data-cz-delete-text]']) {
    const text = await page.textContent(sel);
    assert.ok(!/plan/i.test(text), `${sel}: ${text}`);
    assert.ok(text.includes('liczniki użycia'), text);
  }

  await page.goto(h.url + 'konto/');
  await page.waitForSelector('#logowanie-zalogowany:not([hidden])');
  const card = await page.locator('#czat-wejscie p').first().innerText();
  assert.ok(!card.includes('Zaloguj się'), card);
  await page.goto(h.url);
  const intro = await page.textContent('main');
  for (const promise of ['kursy', 'baza wiedzy', 'narzędzia do decyzji', 'kursów']) assert.ok(!intro.includes(promise), `${promise}: ${intro}`);
  await user.openChat(page, h.url);
});

test('access: the folder gate holds the focus, buttons name their block or file, the list is no live region, an error links only web addresses', async () => {
  chat.queue(
    {
      texts: ['Lista:\n\n- [ ] przeczytać plan\n- [x] zapisać cele\n\n```python\nprint("a")\n```\n\n```js\nconsole.log(1)\n```\n'],
      tools: [{ name: 'write_file', input: { path: 'notatki/dostep.md', content: '# Dostęp\n' } }],
    },
    { status: 402, error: { error: 'limit', message: 'Limit planu.', action: 'plan', url: 'javascript:alert(1)' } },
  );
  const answer = await user.sendAndWait(page, 'Pokaż listę');
  assert.deepEqual(await answer.locator('[data-cz-copy]').evaluateAll((b) => b.map((x) => x.getAttribute('aria-label'))), [
    'Kopiuj kod python: print("a")',
    'Kopiuj kod js: console.log(1)',
  ]);
  assert.deepEqual(await answer.locator('input[type=checkbox]').evaluateAll((b) => b.map((x) => x.getAttribute('aria-label'))), ['przeczytać plan', 'zapisać cele']);
  await answer.getByRole('button', { name: 'Cofnij zmianę w notatki/dostep.md' }).waitFor();
  const card = answer.locator('.cz-error-card');
  await card.waitFor();
  assert.equal(await card.locator('a').count(), 0);
  assert.equal(await page.getAttribute('[data-cz-messages]', 'aria-live'), null);
  assert.equal(await page.textContent('[data-cz-announce]'), 'Odpowiedź przerwana.');

  // The gate: Tab never leaves it.
  fs.renameSync(folderA, `${folderA}-gdzie-indziej`);
  try {
    await user.openChat(page, h.url).catch(() => {});
    await page.locator('[data-cz-sync-gate]').waitFor();
    for (let i = 0; i < 6; i++) {
      await page.keyboard.press('Tab');
      assert.ok(await page.evaluate(() => document.querySelector('[data-cz-sync-gate]').contains(document.activeElement)), `Tab ${i}`);
    }
  } finally {
    fs.renameSync(`${folderA}-gdzie-indziej`, folderA);
  }
  await page.click('[data-cz-sync-gate-pick]');
  await page.locator('[data-cz-sync-gate]').waitFor({ state: 'hidden' });

  // "Usuń dane czatu" opens with the focus on "Anuluj".
  await page.click('[data-cz-delete-open]');
  assert.ok(await page.evaluate(() => document.activeElement?.matches('[data-cz-delete-cancel]')));
  await page.keyboard.press('Escape');
  assert.deepEqual(h.violations(), []);
});
