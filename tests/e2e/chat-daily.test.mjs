// The chat as a user meets it every day, in Chromium through the loopback
// harness with the fake cloud: reached from the start page by clicking,
// answers rendered as Markdown without letting markup or scripts through,
// code copied, unsaved editor text guarded, failed turns and lost
// connections recovered, and a reopened conversation showing what it changed.
// The tests run in order on one page and one folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { startHarness } from './support/harness.mjs';
import { startFakeCloud, TEST_USER } from '../support/fake-cloud/server.mjs';
import { createChatService } from '../support/fake-cloud/chat-routes.mjs';
import * as user from './support/chat-user.mjs';

const { TURN_MS } = user;

let h;
let cloud;
let chat;
let page;
let folder;
const foreignRequests = [];

const readDisk = (rel) => fs.readFileSync(path.join(folder, ...rel.split('/')), 'utf8');
const sendAndWait = (text) => user.sendAndWait(page, text);
const recheck = () => page.evaluate(() => window.__HOST__.core.invoke('net_recheck'));

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vantel-czat-daily-'));
  chat = createChatService();
  cloud = await startFakeCloud({ scenarios: [chat.scenario] });
  h = await startHarness({ settings: { ca_file: cloud.caFile, connect_to: cloud.connectTo }, pickFolder: folder, testCommands: true });
  page = h.page;
  await page.setViewportSize({ width: 900, height: 600 });
  // Anything the page asks of a host other than the harness.
  page.on('request', (req) => {
    if (!req.url().startsWith(h.url) && !req.url().startsWith('data:')) foreignRequests.push(req.url());
  });
  await user.signIn(page, h.url);
});

after(async () => {
  await h?.close();
  await cloud?.close();
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

test('the chat is reached from the start page by clicking; typing goes to the message box once the folder is connected', async () => {
  await page.goto(h.url + 'konto/');
  const navFirst = await page.locator('header nav a').first().textContent();
  assert.equal(navFirst, 'Czat');
  await page.click('#czat-wejscie a[data-start-chat]');
  await page.waitForSelector('html[data-cz-ready="true"]');
  assert.equal(new URL(page.url()).pathname, '/czat/');
  await page.click('[data-cz-sync-gate-pick]');
  await page.waitForSelector('[data-cz-sync-gate]', { state: 'hidden' });
  await page.waitForFunction(() => document.activeElement?.matches('[data-cz-input]'));
  await page.keyboard.type('abc');
  assert.equal(await page.inputValue('[data-cz-input]'), 'abc');
  await page.fill('[data-cz-input]', '');

  // Every page's navigation leads to the chat.
  for (const p of ['', 'privacy.html', 'konto/']) {
    await page.goto(h.url + p);
    assert.ok(await page.locator('header nav a[href="/czat/"]').count(), p);
  }
  await page.goto(h.url);
  await page.click('header nav a[href="/czat/"]');
  await page.waitForSelector('html[data-cz-ready="true"]');
});

test('the account page shows signing out and in at once; a failed sign-in reads as an error', async () => {
  await page.goto(h.url + 'konto/');
  const loggedIn = () => page.evaluate(() => {
    const dts = [...document.querySelectorAll('#stan-lista dt')];
    return dts.find((dt) => dt.textContent === 'Zalogowany')?.nextElementSibling.textContent;
  });
  await page.waitForFunction(() => document.querySelector('#stan-lista:not([hidden])'));
  assert.equal(await loggedIn(), 'tak');
  // Well within the page's 30-second refresh.
  await page.click('#logowanie-wyloguj');
  await page.waitForFunction(() => [...document.querySelectorAll('#stan-lista dd')].some((dd) => dd.textContent === 'nie' && dd.previousElementSibling.textContent === 'Zalogowany'), null, { timeout: 3000 });

  await page.fill('#logowanie-email', 'ktos@vantel.example');
  await page.fill('#logowanie-haslo', 'zle-haslo');
  await page.click('#logowanie-formularz button[type=submit]');
  await page.waitForSelector('#logowanie-blad:not([hidden])');
  const look = await page.$eval('#logowanie-blad', (n) => {
    const s = getComputedStyle(n);
    return { color: s.color, border: s.borderLeftStyle, text: getComputedStyle(n.closest('form')).color };
  });
  assert.notEqual(look.color, look.text);
  assert.equal(look.border, 'solid');

  // Signing in on the same page, without a reload.
  await page.fill('#logowanie-email', TEST_USER.username);
  await page.fill('#logowanie-haslo', TEST_USER.password);
  await page.click('#logowanie-formularz button[type=submit]');
  await page.waitForSelector('#logowanie-zalogowany:not([hidden])');
  await page.waitForFunction(() => [...document.querySelectorAll('#stan-lista dd')].some((dd) => dd.textContent === 'tak' && dd.previousElementSibling.textContent === 'Zalogowany'), null, { timeout: 3000 });
  await user.openChat(page, h.url);
});

test('an answer renders as Markdown; raw HTML and script links stay inert', async () => {
  const answerText = [
    '## Plan\n\n',
    '- jeden\n- **dwa** i ~~trzy~~\n- [x] zrobione\n\n',
    '| Krok | Czas |\n|---|--:|\n| czytanie | 5 min |\n\n',
    '```js\nconst cel = "nauka";\nconsole.log(cel);\n```\n\n',
    '<img src="https://obrazki.example/x.png" onerror="window.__pwned = 1">\n\n',
    '[kliknij](javascript:window.__pwned=2) oraz [strona](https://vantel.example/kursy), [opis](https://docs.example/przewodnik?q=1) i `kod`\n',
  ];
  // Cut across the constructs so the page renders them while they stream.
  const pieces = answerText.join('').match(/[\s\S]{1,7}/g);
  chat.queue({ texts: pieces });
  const answer = await sendAndWait('Rozpisz plan');
  const md = answer.locator('.cz-md');
  assert.equal(await md.locator('h2').textContent(), 'Plan');
  assert.deepEqual(await md.locator('ul > li').allTextContents(), ['jeden', 'dwa i trzy', 'zrobione']);
  assert.equal(await md.locator('ul strong').textContent(), 'dwa');
  assert.equal(await md.locator('ul s').textContent(), 'trzy');
  assert.equal(await md.locator('li.cz-task input[type=checkbox]').evaluate((n) => n.checked && n.disabled), true);
  assert.deepEqual(await md.locator('table td').allTextContents(), ['czytanie', '5 min']);
  const code = md.locator('.cz-code');
  assert.equal(await code.locator('.cz-code-lang').textContent(), 'js');
  assert.equal(await code.locator('pre code').textContent(), 'const cel = "nauka";\nconsole.log(cel);\n');
  assert.match(await code.locator('pre').evaluate((n) => getComputedStyle(n.querySelector('code')).fontFamily), /mono/i);

  // The HTML is text, the javascript: link is no link, and nothing ran or loaded.
  assert.equal(await answer.locator('img').count(), 0);
  assert.ok((await md.textContent()).includes('<img src="https://obrazki.example/x.png" onerror="window.__pwned = 1">'));
  const hrefs = await md.locator('a').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
  assert.ok(hrefs.includes('https://vantel.example/kursy'), hrefs);
  assert.ok(hrefs.every((href) => href.startsWith('https://')), hrefs);
  assert.ok((await md.textContent()).includes('[kliknij](javascript:window.__pwned=2)'));
  assert.equal(await md.locator(':not(pre) > code').textContent(), 'kod');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  // A foreign link goes to the system browser; the page stays.
  const opened = () => page.evaluate(() => window.__HOST__.core.invoke('test_opened'));
  const before = (await opened()).length;
  await md.locator('a', { hasText: 'opis' }).click();
  await page.waitForFunction((n) => window.__HOST__.core.invoke('test_opened').then((l) => l.length > n), before);
  assert.equal((await opened()).at(-1), 'https://docs.example/przewodnik?q=1');
  assert.equal(new URL(page.url()).pathname, '/czat/');
  assert.deepEqual(foreignRequests, []);
  assert.deepEqual(h.violations(page), []);

  // The copy button puts the code on the clipboard.
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(h.url).origin });
  await code.locator('[data-cz-copy]').click();
  await page.waitForFunction(() => document.querySelector('.cz-code [data-cz-copy]').textContent === 'Skopiowano');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'const cel = "nauka";\nconsole.log(cel);\n');
});

test('a long streamed answer keeps the view at its end, unless the user scrolled up', async () => {
  const long = Array.from({ length: 120 }, (_, i) => `Akapit ${i}: ${'słowo '.repeat(12)}\n\n`);
  chat.queue({ texts: long, delayMs: 5 });
  await sendAndWait('Napisz dużo');
  const gap = await page.$eval('[data-cz-messages]', (n) => n.scrollHeight - n.scrollTop - n.clientHeight);
  assert.ok(gap < 40, `gap ${gap}`);

  chat.queue({ texts: ['Początek.\n\n'].concat(long), delayMs: 10 });
  await page.fill('[data-cz-input]', 'Jeszcze raz');
  await page.press('[data-cz-input]', 'Enter');
  await page.locator('.cz-assistant').last().locator('.cz-md', { hasText: 'Akapit 5' }).waitFor();
  await page.$eval('[data-cz-messages]', (n) => {
    n.scrollTop = 0;
  });
  await page.waitForSelector('.cz-assistant.cz-streaming', { state: 'detached', timeout: TURN_MS });
  assert.equal(await page.$eval('[data-cz-messages]', (n) => n.scrollTop), 0);
});

test('a failed turn gives the message back and can be tried again', async () => {
  chat.queue({ status: 502, error: { error: 'blad', message: 'Serwer modelu nie odpowiada.' } }, { texts: ['Teraz działa.'] });
  const answer = await sendAndWait('Wiadomość, której szkoda pisać drugi raz');
  assert.ok((await answer.locator('.cz-error-card').textContent()).includes('Serwer modelu nie odpowiada.'));
  assert.equal(await page.inputValue('[data-cz-input]'), 'Wiadomość, której szkoda pisać drugi raz');
  const before = await page.locator('.cz-assistant').count();
  await answer.locator('[data-cz-retry]').click();
  await page.locator('.cz-assistant').nth(before).waitFor();
  await page.waitForSelector('.cz-assistant.cz-streaming', { state: 'detached', timeout: TURN_MS });
  assert.equal(await page.locator('.cz-assistant').last().locator('.cz-md').textContent(), 'Teraz działa.');
  assert.equal(await page.inputValue('[data-cz-input]'), '');
  assert.equal(await page.locator('[data-cz-retry]').count(), 0);
});

test('tool cards open their full output; an undone change is told as such; a reopened conversation shows its changes', async () => {
  await page.click('[data-cz-new-conversation]');
  chat.queue(
    {
      texts: ['Zapisuję dwa pliki.'],
      tools: [
        { name: 'write_file', input: { path: 'notatki/a.md', content: '# A\n' } },
        { name: 'write_file', input: { path: 'notatki/b.md', content: '# B\n' } },
        { name: 'list_files', input: {} },
      ],
    },
    { texts: ['Gotowe.'] },
  );
  const answer = await sendAndWait('Zapisz a i b');
  const tools = answer.locator('.cz-tool');
  const listing = tools.nth(2);
  assert.equal(await listing.locator('.cz-tool-output').isHidden(), true);
  await listing.locator('[data-cz-tool-toggle]').click();
  const output = await listing.locator('.cz-tool-output').textContent();
  assert.ok(output.includes('notatki/a.md') && output.includes('notatki/b.md') && output.split('\n').length > 2, output);
  await listing.locator('[data-cz-tool-toggle]').click();
  assert.equal(await listing.locator('.cz-tool-output').isHidden(), true);

  // Undo the first file: its tool card stops saying it was created.
  assert.equal(await tools.nth(0).locator('.cz-tool-summary').textContent(), 'Utworzono notatki/a.md.');
  await answer.locator('.cz-change[data-path="notatki/a.md"] button', { hasText: 'Cofnij zmianę' }).click();
  await answer.locator('.cz-change[data-path="notatki/a.md"][data-undone="true"]').waitFor();
  const told = await tools.nth(0).locator('.cz-tool-summary').textContent();
  assert.ok(!told.startsWith('Utworzono'), told);
  assert.equal(fs.existsSync(path.join(folder, 'notatki', 'a.md')), false);

  // Reopened: both change cards are back; a says it was undone, only b can
  // still be undone.
  await page.click('[data-cz-new-conversation]');
  await page.click('[data-cz-conversations] .cz-conv-open >> text=Zapisz a i b');
  const shown = page.locator('.cz-assistant').first();
  await shown.locator('.cz-change[data-path="notatki/b.md"][data-undoable]').waitFor();
  assert.equal(await shown.locator('.cz-change').count(), 2);
  assert.equal(await shown.locator('.cz-change[data-path="notatki/a.md"]').getAttribute('data-undoable'), 'false');
  assert.equal(await shown.locator('.cz-change[data-path="notatki/a.md"]').getAttribute('data-undone'), 'true');
  assert.ok((await shown.locator('.cz-change[data-path="notatki/b.md"] .cz-diff').textContent()).includes('+# B'));
  await shown.locator('.cz-change[data-path="notatki/b.md"] button', { hasText: 'Cofnij zmianę' }).click();
  await shown.locator('.cz-change[data-path="notatki/b.md"][data-undone="true"]').waitFor();
  assert.equal(fs.existsSync(path.join(folder, 'notatki', 'b.md')), false);
});

test('unsaved editor text raises the question; "Anuluj" keeps it, "Zapisz" saves before moving on', async () => {
  await page.click('[data-cz-tab="files"]');
  await page.click('[data-cz-tree] button[data-path="kontekst/ja.md"]');
  const area = page.locator('[data-cz-editor-text]');
  await area.waitFor();
  await area.fill('# O mnie\n\nImię: Ola\n');
  const dialog = page.locator('[data-cz-unsaved-dialog]');

  await page.click('[data-cz-tree] button[data-path="CLAUDE.md"]');
  await dialog.waitFor();
  assert.ok((await dialog.textContent()).includes('„kontekst/ja.md”'));
  await dialog.locator('button', { hasText: 'Anuluj' }).click();
  assert.equal(await dialog.isVisible(), false);
  assert.equal(await page.textContent('.cz-editor-path'), 'kontekst/ja.md');
  assert.equal(await area.inputValue(), '# O mnie\n\nImię: Ola\n');

  // Leaving for another page asks too.
  await page.click('header nav a[href="/konto/"]');
  await dialog.waitFor();
  await dialog.locator('button', { hasText: 'Anuluj' }).click();
  assert.equal(new URL(page.url()).pathname, '/czat/');
  assert.equal(await area.inputValue(), '# O mnie\n\nImię: Ola\n');

  await page.click('[data-cz-tree] button[data-path="CLAUDE.md"]');
  await dialog.locator('button', { hasText: 'Zapisz' }).click();
  await page.waitForFunction(() => document.querySelector('.cz-editor-path')?.textContent === 'CLAUDE.md');
  assert.equal(readDisk('kontekst/ja.md'), '# O mnie\n\nImię: Ola\n');

  // Saving shows the new size.
  await area.fill('x'.repeat(1500));
  await page.click('[data-cz-save]');
  await page.waitForSelector('[data-cz-editor-status] >> text=Zapisano.');
  assert.equal(await page.textContent('[data-cz-editor-size]'), '1,5 kB');
  await page.click('[data-cz-tab="chat"]');
});

test('a first start offline (no account answer kept) says it needs the internet, and finishes starting when it is back, without a reload', async () => {
  await page.evaluate(() => new Promise((r) => { const q = indexedDB.deleteDatabase('vantel-czat-konto'); q.onsuccess = q.onerror = q.onblocked = () => r(true); }));
  await cloud.goOffline();
  try {
    await recheck();
    await page.waitForFunction(() => !window.VantelDesktop.status().online, null, { timeout: 15000 });
    await page.goto(h.url + 'czat/');
    await page.waitForSelector('#cz-screen:not([hidden]) >> text=Pierwsze połączenie z czatem wymaga internetu');
    await page.evaluate(() => {
      window.__samePage = true;
    });
  } finally {
    await cloud.goOnline();
  }
  await recheck();
  await page.waitForSelector('html[data-cz-ready="true"]', { timeout: 20000 });
  assert.equal(await page.evaluate(() => window.__samePage), true);
  assert.equal(await page.isVisible('#cz-screen'), false);
  // The page has come back to the conversation left open before.
  await page.waitForSelector('html[data-cz-resumed="true"]');
  chat.queue({ texts: ['Jestem z powrotem.'] });
  const answer = await sendAndWait('Działa?');
  assert.equal(await answer.locator('.cz-md').textContent(), 'Jestem z powrotem.');
});

test('at 900×600 the message list keeps at least half the height; the box grows with its text up to a limit', async () => {
  const list = await page.$eval('[data-cz-messages]', (n) => n.getBoundingClientRect().height);
  assert.ok(list >= 300, `message list ${list}px`);
  const box = page.locator('[data-cz-input]');
  const one = await box.evaluate((n) => n.getBoundingClientRect().height);
  await box.fill('linia\nlinia\nlinia');
  const four = await box.evaluate((n) => n.getBoundingClientRect().height);
  await box.fill('linia\n'.repeat(60));
  const many = await box.evaluate((n) => n.getBoundingClientRect().height);
  assert.ok(four > one && many > four && many <= 600 / 4 + 1, `heights ${one} ${four} ${many}`);
  const shrunk = await page.$eval('[data-cz-messages]', (n) => n.getBoundingClientRect().height);
  assert.ok(shrunk >= 300, `message list with a long message ${shrunk}px`);
  await box.fill('');
});
