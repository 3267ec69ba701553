// The chat page in the on-computer mode, driven as a user would in Chromium
// through the loopback harness, with the fake cloud playing the chat API and
// a scripted model behind the step service. The tests run in order on one
// page and one folder: each builds on what the previous one left.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { startHarness } from './support/harness.mjs';
import { startFakeCloud } from '../support/fake-cloud/server.mjs';
import { createChatService, TEMPLATE_FILES } from '../support/fake-cloud/chat-routes.mjs';
import * as user from './support/chat-user.mjs';
import { plural, FILES } from '../../site/src/czat/dom.js';

const { TURN_MS } = user;

let h;
let cloud;
let chat;
let page;
let base;
let folder;
let folderName;

const onDisk = (rel) => path.join(folder, ...rel.split('/'));
const readDisk = (rel) => fs.readFileSync(onDisk(rel), 'utf8');

const signIn = () => user.signIn(page, h.url);
const openChat = () => user.openChat(page, h.url);
const sendAndWait = (text) => user.sendAndWait(page, text);

// The folder listing may be reused for a moment, so a file written from
// outside shows after a refresh or two.
async function refreshUntil(selector) {
  for (let i = 0; i < 10; i++) {
    await page.click('[data-cz-files-refresh]');
    try {
      await page.waitForSelector(selector, { timeout: 700 });
      return;
    } catch {
      // Not yet listed.
    }
  }
  throw new Error(`${selector} never listed`);
}

const gate = () => page.locator('[data-cz-sync-gate]');
const gateButton = () => page.locator('[data-cz-sync-gate-pick]');

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vantel-czat-e2e-'));
  folderName = path.basename(folder);
  chat = createChatService();
  cloud = await startFakeCloud({ scenarios: [chat.scenario] });
  h = await startHarness({ settings: { ca_file: cloud.caFile, connect_to: cloud.connectTo }, pickFolder: folder });
  page = h.page;
  await page.setViewportSize({ width: 1000, height: 650 });
  base = new URL(cloud.settings.chat_api_base).pathname.replace(/\/$/, '');
  await signIn();
});

after(async () => {
  await h?.close();
  await cloud?.close();
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
  fs.rmSync(`${folder}-moved`, { recursive: true, force: true });
});

test('the gate asks for a folder; an empty folder is filled from the template', async () => {
  await openChat();
  assert.ok(cloud.requests.some((r) => r.path === `${base}/me` && /^Bearer /.test(r.headers.authorization)));
  await gate().waitFor();
  assert.equal(await page.textContent('[data-cz-sync-gate-title]'), 'Twój folder na komputerze');
  const body = await page.textContent('[data-cz-sync-gate-body]');
  assert.ok(body.includes('Twoje pliki i rozmowy zostają na Twoim komputerze, nie w chmurze vantel.'), body);
  assert.ok(body.includes('Działa, gdy czat w aplikacji vantel jest otwarty. Kopię folderu'), body);
  assert.equal(await gateButton().textContent(), 'Wskaż folder');
  assert.equal(await page.isVisible('[data-cz-sync-gate-skip]'), false);

  await gateButton().click();
  await gate().waitFor({ state: 'hidden' });
  await page.waitForSelector('#cz-toast:not([hidden])');
  assert.equal(
    await page.textContent('#cz-toast'),
    `Folder „${folderName}” był pusty: wgrałem do niego szablon folderu AI (${plural(TEMPLATE_FILES.length, FILES)}).`,
  );
  for (const f of TEMPLATE_FILES) assert.equal(readDisk(f.path), f.content, f.path);

  await page.click('[data-cz-tab="files"]');
  await page.waitForSelector(`[data-cz-sync] >> text=Pliki i rozmowy: folder „${folderName}” na tym komputerze. Nic z niego nie zostaje w chmurze vantel.`);
  await page.waitForSelector('[data-cz-tree] button[data-path="kontekst/ja.md"]');
  await page.click('[data-cz-tab="chat"]');
});

test('a turn streams its text, pairs tool cards, and an applied change can be undone', async () => {
  chat.queue(
    { texts: ['Najpierw ', 'czytam ', 'plan.'], delayMs: 250, tools: [{ name: 'read_file', input: { path: 'projekty/plan-nauki.md' } }] },
    { texts: ['Zapisuję cele.'], tools: [{ name: 'write_file', input: { path: 'notatki/cele.md', content: '# Cele\n\n- nauczyć się promptów\n' } }] },
    { texts: ['Gotowe: ', 'zapisałem notatki/cele.md.'] },
  );
  await page.fill('[data-cz-input]', 'Przeczytaj plan i zapisz moje cele');
  await page.press('[data-cz-input]', 'Enter');
  // The first words show while the step is still streaming.
  const answer = page.locator('.cz-assistant').last();
  await answer.locator('.cz-text', { hasText: 'Najpierw' }).waitFor();
  assert.equal(await answer.evaluate((n) => n.classList.contains('cz-streaming')), true);
  assert.equal(await page.isVisible('[data-cz-stop]'), true);
  assert.equal(await page.isDisabled('[data-cz-send]'), true);
  await page.waitForSelector('.cz-assistant.cz-streaming', { state: 'detached', timeout: TURN_MS });

  const texts = await answer.locator('.cz-text').allTextContents();
  assert.deepEqual(texts, ['Najpierw czytam plan.', 'Zapisuję cele.', 'Gotowe: zapisałem notatki/cele.md.']);
  const cards = await answer.locator('.cz-tool').evaluateAll((nodes) =>
    nodes.map((n) => [n.dataset.status, n.querySelector('.cz-tool-label').textContent, n.querySelector('.cz-tool-summary').textContent]),
  );
  assert.deepEqual(cards, [
    ['done', 'Czytam: projekty/plan-nauki.md', cards[0][2]],
    ['done', 'Zapisuję: notatki/cele.md', 'Utworzono notatki/cele.md.'],
  ]);
  assert.ok(cards[0][2].length > 0);
  // The change card sits right after the card of the tool that made it.
  const afterWrite = await answer.locator('.cz-tool').nth(1).evaluate((n) => n.nextElementSibling?.className);
  assert.equal(afterWrite, 'cz-change');
  assert.ok((await answer.locator('.cz-change .cz-diff').textContent()).includes('+# Cele'));
  assert.equal(await answer.locator('.cz-usage').textContent(), 'Koszt odpowiedzi: 0,0011 USD · tokeny: 3600 → 240');
  assert.equal(readDisk('notatki/cele.md'), '# Cele\n\n- nauczyć się promptów\n');

  // The model got the read's result and the folder's instructions.
  assert.equal(chat.steps.length, 3);
  const second = chat.steps[1].history;
  assert.ok(JSON.stringify(second[0]).includes('<instrukcje_folderu plik=\\"CLAUDE.md\\">'));
  const toolMsg = second.at(-1);
  assert.equal(toolMsg.role, 'tool');
  assert.ok(toolMsg.parts[0].output.includes('Plan nauki'));

  await answer.getByRole('button', { name: 'Cofnij zmianę' }).click();
  await answer.locator('.cz-change-state', { hasText: 'Cofnięto zmianę.' }).waitFor();
  assert.equal(fs.existsSync(onDisk('notatki/cele.md')), false);
});

test('in propose mode nothing is written until the proposal is applied', async () => {
  await page.selectOption('[data-cz-write-mode]', 'propose');
  chat.queue(
    { texts: ['Proponuję zmianę.'], tools: [{ name: 'edit_file', input: { path: 'kontekst/ja.md', old_string: 'Imię: ', new_string: 'Imię: Anna' } }] },
    { texts: ['Zaproponowałem.'] },
  );
  const answer = await sendAndWait('Wpisz moje imię: Anna');
  const before = TEMPLATE_FILES.find((f) => f.path === 'kontekst/ja.md').content;
  assert.equal(readDisk('kontekst/ja.md'), before);
  // Same conversation: the step saw the earlier turn.
  assert.ok(JSON.stringify(chat.steps.at(-1).history).includes('Przeczytaj plan i zapisz moje cele'));

  const card = answer.locator('.cz-change');
  assert.equal(await card.getAttribute('data-applied'), 'false');
  await card.getByRole('button', { name: 'Zastosuj' }).click();
  await card.locator('.cz-change-state', { hasText: 'Zastosowano.' }).waitFor();
  assert.equal(readDisk('kontekst/ja.md'), before.replace('Imię: ', 'Imię: Anna'));
  await page.selectOption('[data-cz-write-mode]', 'apply');
});

test('the editor saves with the file tag, reloads on a conflict, and restores an old version', async () => {
  const original = TEMPLATE_FILES.find((f) => f.path === 'CLAUDE.md').content;
  fs.writeFileSync(onDisk('obraz.png'), Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 0, 0, 0x0d]));
  await page.click('[data-cz-tab="files"]');
  await refreshUntil('[data-cz-tree] button[data-path="obraz.png"]');

  await page.click('[data-cz-tree] button[data-path="obraz.png"]');
  await page.waitForSelector('[data-cz-binary]');
  assert.equal(await page.isVisible('[data-cz-editor-text]'), false);

  await page.click('[data-cz-tree] button[data-path="CLAUDE.md"]');
  const area = page.locator('[data-cz-editor-text]');
  await area.waitFor();
  assert.equal(await area.inputValue(), original);
  await area.fill(original + 'Dodatkowa zasada.\n');
  await page.keyboard.press('Control+s');
  await page.waitForSelector('[data-cz-editor-status] >> text=Zapisano.');
  assert.equal(readDisk('CLAUDE.md'), original + 'Dodatkowa zasada.\n');

  // Another program changes the file: saving now is refused, and taking the
  // file from the disk (the edit let go) shows what is there.
  fs.writeFileSync(onDisk('CLAUDE.md'), 'Zmiana z innego programu.\n');
  await area.fill('Moja wersja.\n');
  await page.click('[data-cz-save]');
  await page.waitForSelector('[data-cz-editor-status] >> text=Plik zmienił się w międzyczasie. Odśwież widok.');
  assert.equal(readDisk('CLAUDE.md'), 'Zmiana z innego programu.\n');
  await page.click('[data-cz-reload]');
  await page.click('[data-cz-unsaved-dialog] [data-cz-choice="discard"]');
  await page.waitForFunction(() => document.querySelector('[data-cz-editor-text]')?.value === 'Zmiana z innego programu.\n');

  await page.click('[data-cz-history]');
  const items = page.locator('[data-cz-versions] li');
  await items.first().waitFor();
  // Template as first kept, the saved edit, and the outside change as latest.
  assert.equal(await items.count(), 3);
  assert.ok((await items.first().textContent()).includes('aktualna'));
  await items.last().getByRole('button', { name: 'Pokaż' }).click();
  await page.waitForSelector(`.cz-version-text >> text=Pracujesz na plikach mojego folderu AI.`);
  await items.last().getByRole('button', { name: 'Przywróć' }).click();
  await page.waitForSelector('[data-cz-editor-status] >> text=Przywrócono wersję');
  assert.equal(readDisk('CLAUDE.md'), original);
  assert.equal(await area.inputValue(), original);
  assert.equal(await page.locator('[data-cz-versions] li').count(), 4);
});

test('the history opens at the first press after switching files', async () => {
  // The history of CLAUDE.md is open from the test before.
  await page.waitForSelector('[data-cz-versions]');
  await page.click('[data-cz-tree] button[data-path="kontekst/ja.md"]');
  await page.waitForSelector('.cz-editor-path >> text=kontekst/ja.md');
  assert.equal(await page.locator('[data-cz-versions]').count(), 0);
  await page.click('[data-cz-history]');
  await page.waitForSelector('[data-cz-versions]');
});

test('the diagram draws the folder in category columns with its links', async () => {
  fs.writeFileSync(onDisk('notatki/duza.md'), '# Duża\n' + 'x'.repeat(250000));
  await page.click('[data-cz-tab="graph"]');
  await page.waitForSelector('[data-cz-graph] svg');
  assert.equal(await page.textContent('[data-cz-graph-root]'), `Folder „${folderName}” na komputerze`);
  const heads = await page.locator('.cz-graph-head').allTextContents();
  assert.deepEqual(heads, ['Instrukcje', 'Asystenci', 'Kontekst', 'Projekty', 'Notatki']);
  const nodes = await page.locator('.cz-graph-node').evaluateAll((n) => n.map((g) => g.dataset.path));
  assert.deepEqual(nodes.sort(), ['CLAUDE.md', 'asystenci/brain.md', 'kontekst/ja.md', 'notatki/pomysly.md', 'projekty/plan-nauki.md']);
  const edges = await page.locator('.cz-graph-edges path').evaluateAll((p) => p.map((e) => `${e.dataset.source}->${e.dataset.target}`));
  for (const e of ['projekty/plan-nauki.md->kontekst/ja.md', 'projekty/plan-nauki.md->asystenci/brain.md', 'CLAUDE.md->kontekst/ja.md']) {
    assert.ok(edges.includes(e), `${e} in ${edges}`);
  }
  // The big file may need a fresh listing of the folder to be counted.
  let summary = '';
  for (let i = 0; i < 10 && !summary.includes('Pominięto'); i++) {
    if (i > 0) {
      await new Promise((r) => setTimeout(r, 400));
      await page.click('[data-cz-graph-refresh]');
      await page.waitForFunction(() => !document.querySelector('[data-cz-graph-summary]').textContent.startsWith('Rysuję'));
    }
    summary = await page.textContent('[data-cz-graph-summary]');
  }
  assert.equal(summary, `5 plików, ${plural(edges.length, { one: 'powiązanie', few: 'powiązania', many: 'powiązań' })}. Pominięto 1 plik większy niż 200 kB.`);

  // A node opens its file.
  await page.click('.cz-graph-node[data-path="kontekst/ja.md"]');
  await page.waitForSelector('.cz-editor-path >> text=kontekst/ja.md');
  await page.click('[data-cz-tab="chat"]');
});

test('Stop cuts a running turn', async () => {
  await page.click('[data-cz-tab="chat"]');
  chat.queue({ texts: ['Zaczynam długą odpowiedź…'], hang: true });
  const steps = chat.steps.length;
  await page.fill('[data-cz-input]', 'Opowiedz długą historię');
  await page.press('[data-cz-input]', 'Enter');
  const answer = page.locator('.cz-assistant').last();
  await answer.locator('.cz-text', { hasText: 'Zaczynam długą odpowiedź' }).waitFor({ timeout: TURN_MS });
  await page.click('[data-cz-stop]');
  await answer.locator('.cz-error-card[data-code="przerwano"]', { hasText: 'Przerwano odpowiedź.' }).waitFor({ timeout: TURN_MS });
  await page.waitForSelector('.cz-assistant.cz-streaming', { state: 'detached' });
  assert.equal(await page.isEnabled('[data-cz-send]'), true);
  assert.equal(await page.isVisible('[data-cz-stop]'), false);
  assert.equal(chat.steps.length, steps + 1);
});

test('after a reload the folder is remembered and the conversation is listed', async () => {
  await openChat();
  await page.waitForSelector('[data-cz-conversations] .cz-conv');
  assert.equal(await gate().isVisible(), false);
  assert.deepEqual(await page.locator('.cz-conv-title').allTextContents(), ['Przeczytaj plan i zapisz moje cele']);
  await page.click('.cz-conv-open');
  await page.waitForSelector('.cz-user >> text=Wpisz moje imię: Anna');
  const labels = await page.locator('.cz-tool-label').allTextContents();
  assert.deepEqual(labels, ['Czytam: projekty/plan-nauki.md', 'Zapisuję: notatki/cele.md', 'Edytuję: kontekst/ja.md']);
  assert.ok((await page.textContent('[data-cz-conv-cost]')).startsWith('Koszt rozmowy: '));
  await page.click('[data-cz-tab="files"]');
  await page.waitForSelector(`[data-cz-sync] >> text=Pliki i rozmowy: folder „${folderName}” na tym komputerze. Nic z niego nie zostaje w chmurze vantel.`);
});

test('a folder gone from the disk opens the gate in "resume" mode with the application text', async () => {
  fs.renameSync(folder, `${folder}-moved`);
  await page.goto(h.url + 'czat/');
  await gate().waitFor();
  assert.equal(
    await page.textContent('[data-cz-sync-gate-body] p'),
    `Twoje pliki i rozmowy są w folderze „${folderName}” na tym komputerze, ale aplikacja go teraz nie widzi: mógł zostać przeniesiony albo dysk jest odłączony. Podłącz go i spróbuj ponownie albo wskaż inny folder.`,
  );
  assert.equal(await gateButton().textContent(), `Otwórz folder „${folderName}”`);
  await page.waitForSelector('[data-cz-sync-gate-body] >> text=Wskaż inny folder');

  await gateButton().click();
  await page.waitForSelector('[data-cz-sync-gate-body] .cz-error');
  assert.ok((await page.textContent('[data-cz-sync-gate-body] .cz-error')).startsWith('Nie udało się otworzyć folderu: '));
  assert.equal(await gateButton().textContent(), 'Wskaż folder');

  // The folder comes back (empty) under its old name and is picked again.
  fs.mkdirSync(folder);
  await gateButton().click();
  await gate().waitFor({ state: 'hidden' });
  await page.waitForSelector(`#cz-toast >> text=Folder „${folderName}” był pusty`);
  assert.equal(readDisk('CLAUDE.md'), TEMPLATE_FILES[0].content);
  assert.deepEqual(h.violations(), []);
});

test("an administrator switches the account to the cloud and back", async () => {
  chat.account = { ...chat.account, admin: true };
  await openChat();
  await page.click('[data-cz-tab="files"]');
  const back = page.locator('[data-cz-sync] button', { hasText: 'Wróć do plików w chmurze' });
  await back.waitFor();
  await Promise.all([page.waitForEvent('load'), back.click()]);
  assert.deepEqual(chat.settingsCalls.at(-1), { storage: 'cloud' });
  await page.waitForSelector('html[data-cz-ready="true"]');
  assert.equal(await gate().isVisible(), false);

  await page.click('[data-cz-folder-menu] summary');
  await page.waitForSelector('[data-cz-try-local-hint] >> text=Tak pracują użytkownicy bez uprawnień administratora');
  await Promise.all([page.waitForEvent('load'), page.click('[data-cz-try-local-btn]')]);
  assert.deepEqual(chat.settingsCalls.at(-1), { storage: 'local' });
  await page.waitForSelector('html[data-cz-ready="true"]');
  assert.equal(await page.isVisible('[data-cz-folder-menu]'), false);
  await page.click('[data-cz-tab="files"]');
  await page.waitForSelector(`[data-cz-sync] >> text=Pliki i rozmowy: folder „${folderName}” na tym komputerze.`);
});
