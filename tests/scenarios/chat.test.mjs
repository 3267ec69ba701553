// The chat as a new user meets it, the same scenarios in Chromium through
// the harness and in the product's own window (VANTEL_ENGINE): signing in,
// reaching the chat by clicking, an empty folder filled from the template, a
// scripted turn that reads, searches and edits with its change card and
// undo, hostile Markdown, the unsaved-text question, the search's time
// limit, conversation actions (a stopped answer kept, rename, search, copy,
// export, edit and answer again), a lost connection with the start on the
// conversation left open, and the window's close question. The scenarios
// run in order on one window and one folder: each builds on the last.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';

import { TEMPLATE_FILES } from '../support/fake-cloud/chat-routes.mjs';
import { startEngine } from './support/driver.mjs';
import { ENGINE, scenarioSuite } from './support/suite.mjs';
import * as user from './support/user.mjs';

const suite = scenarioSuite(import.meta.filename, { driver: () => d });
// Each scenario starts from an empty model script, so one that failed
// midway leaves no steps behind for the next.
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
let folder;
const readDisk = (rel) => fs.readFileSync(path.join(folder, ...rel.split('/')), 'utf8');

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vantel-scenario-'));
  let testSettings;
  ({ chat, cloud, testSettings } = await user.startCloud());
  d = await startEngine(ENGINE, { testSettings, pickFolder: folder, size: { width: 1100, height: 760 } });
});

after(async () => {
  await d?.close();
  await cloud?.close();
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

scenario('signing in on the account page', async () => {
  await user.signIn(d);
  assert.equal(await d.path(), '/konto/');
  await d.waitUntil(() => window.VantelDesktop.status().logged_in, null, { what: 'the bridge to see the session' });
  assert.deepEqual(d.errors(), []);
});

scenario('the chat is reached from the start page by clicking, and an empty folder gets the template', async () => {
  await d.goto('/konto/');
  await d.click('#czat-wejscie a[data-start-chat]');
  await user.chatReady(d);
  assert.equal(await d.path(), '/czat/');
  await d.waitFor('[data-cz-sync-gate]');
  assert.equal(await d.text('[data-cz-sync-gate-pick]'), 'Wskaż folder');
  await user.connectFolder(d);
  await d.waitFor('#cz-toast');
  assert.equal(
    await d.text('#cz-toast'),
    `Folder „${path.basename(folder)}” był pusty: wgrałem do niego szablon folderu AI (${TEMPLATE_FILES.length} plików).`,
  );
  for (const f of TEMPLATE_FILES) assert.equal(readDisk(f.path), f.content, f.path);
  await d.screenshot('chat-connected');
});

scenario('a scripted turn reads, searches and edits a file; its change card undoes the edit', async () => {
  chat.queue(
    { texts: ['Czytam.'], tools: [{ name: 'read_file', input: { path: 'kontekst/ja.md' } }] },
    { texts: ['Szukam.'], tools: [{ name: 'grep', input: { pattern: 'Imię', path: 'kontekst' } }] },
    { texts: ['Wpisuję imię.'], tools: [{ name: 'edit_file', input: { path: 'kontekst/ja.md', old_string: 'Imię: ', new_string: 'Imię: Zażółć' } }] },
    { texts: ['Gotowe.'] },
  );
  const i = await user.sendAndWait(d, 'Wpisz moje imię: Zażółć');
  const answer = await user.answerOf(d, i);
  assert.deepEqual(answer.texts, ['Czytam.', 'Szukam.', 'Wpisuję imię.', 'Gotowe.']);
  assert.deepEqual(answer.tools.map((t) => t[0]), ['done', 'done', 'done']);
  assert.equal(chat.steps.at(-2).history.at(-1).parts[0].output, 'kontekst/ja.md:3: Imię: ');
  assert.match(readDisk('kontekst/ja.md'), /^Imię: Zażółć$/m);
  const diff = await d.eval((n) => document.querySelectorAll('.cz-assistant')[n].querySelector('.cz-change .cz-diff').textContent, i);
  assert.ok(diff.includes('+Imię: Zażółć'), diff);

  await d.click('.cz-assistant:last-of-type .cz-change-actions button', { text: 'Cofnij zmianę' });
  await d.waitUntil(() => document.querySelector('.cz-assistant:last-of-type .cz-change-state')?.textContent === 'Cofnięto zmianę.', null, { what: 'Cofnięto zmianę.' });
  assert.match(readDisk('kontekst/ja.md'), /^Imię: $/m);
});

scenario('hostile Markdown in an answer stays inert', async () => {
  chat.queue({
    texts: [
      '## Plan\n\n- **dwa**\n\n',
      '<img src="https://obrazki.example/x.png" onerror="window.__pwned = 1">\n\n',
      '<script>window.__pwned = 3</script>\n\n',
      '[kliknij](javascript:window.__pwned=2) i [strona](https://vantel.example/kursy)\n',
    ],
  });
  const i = await user.sendAndWait(d, 'Rozpisz plan');
  const shown = await d.eval((n) => {
    const md = document.querySelectorAll('.cz-assistant')[n].querySelector('.cz-md');
    return {
      h2: md.querySelector('h2')?.textContent,
      strong: md.querySelector('strong')?.textContent,
      imgs: md.querySelectorAll('img, script').length,
      hrefs: [...md.querySelectorAll('a')].map((a) => a.getAttribute('href')),
      text: md.textContent,
      pwned: window.__pwned ?? null,
    };
  }, i);
  assert.equal(shown.h2, 'Plan');
  assert.equal(shown.strong, 'dwa');
  assert.equal(shown.imgs, 0);
  // Addresses in the text become links of their own; a javascript: one never.
  assert.ok(shown.hrefs.includes('https://vantel.example/kursy'), shown.hrefs);
  assert.ok(shown.hrefs.every((href) => href.startsWith('https://')), shown.hrefs);
  assert.ok(shown.text.includes('onerror="window.__pwned = 1"') && shown.text.includes('[kliknij](javascript:'), shown.text);
  assert.equal(shown.pwned, null);
  assert.deepEqual(d.errors(), []);
});

scenario('unsaved editor text asks first: "Anuluj" keeps it, "Odrzuć" drops it, "Zapisz" saves it', async () => {
  const dialog = '[data-cz-unsaved-dialog]';
  const choose = (label) => d.click(`${dialog} button`, { text: label });
  const open = async (file) => {
    await d.click(`[data-cz-tree] button[data-path="${file}"]`);
  };
  const editorPath = () => d.text('.cz-editor-path');
  await d.click('[data-cz-tab="files"]');
  await open('kontekst/ja.md');
  await d.waitUntil(() => document.querySelector('.cz-editor-path')?.textContent === 'kontekst/ja.md');
  await d.type('[data-cz-editor-text]', 'Imię: Łucja');

  await open('CLAUDE.md');
  await d.waitFor(dialog);
  assert.ok((await d.text(dialog)).includes('„kontekst/ja.md”'));
  await choose('Anuluj');
  await d.waitFor(dialog, { state: 'hidden' });
  assert.equal(await editorPath(), 'kontekst/ja.md');
  assert.equal(await d.value('[data-cz-editor-text]'), 'Imię: Łucja');

  await open('CLAUDE.md');
  await choose('Odrzuć');
  await d.waitUntil(() => document.querySelector('.cz-editor-path')?.textContent === 'CLAUDE.md');
  assert.equal(readDisk('kontekst/ja.md'), TEMPLATE_FILES.find((f) => f.path === 'kontekst/ja.md').content);

  await open('kontekst/ja.md');
  await d.waitUntil(() => document.querySelector('.cz-editor-path')?.textContent === 'kontekst/ja.md');
  await d.type('[data-cz-editor-text]', 'Imię: Łucja');
  await open('CLAUDE.md');
  await choose('Zapisz');
  await d.waitUntil(() => document.querySelector('.cz-editor-path')?.textContent === 'CLAUDE.md');
  assert.equal(readDisk('kontekst/ja.md'), 'Imię: Łucja');
  await d.click('[data-cz-tab="chat"]');
});

scenario('a runaway regular expression ends with the time-limit error, and search goes on working', async () => {
  chat.queue(
    { texts: ['Zapisuję.'], tools: [{ name: 'write_file', input: { path: 'dane/a.txt', content: 'a'.repeat(40) + 'b\n' } }] },
    { texts: ['Szukam.'], tools: [{ name: 'grep', input: { pattern: '(a+)+$', regex: true, path: 'dane' } }] },
    { texts: ['Nie udało się.'] },
    { texts: ['Szukam tekstu.'], tools: [{ name: 'grep', input: { pattern: 'Łucja', path: 'kontekst' } }] },
    { texts: ['Znalazłem.'] },
  );
  await user.sendAndWait(d, 'Znajdź linie z samych liter a');
  assert.deepEqual(
    chat.steps.at(-1).history.at(-1).parts.map((p) => [p.output, p.is_error]),
    [['Błąd: wyrażenie regularne działa za długo (limit 2 s).', true]],
  );
  await user.sendAndWait(d, 'Gdzie jest Łucja?');
  assert.deepEqual(chat.steps.at(-1).history.at(-1).parts.map((p) => p.output), ['kontekst/ja.md:1: Imię: Łucja']);
});

scenario('a stopped answer is kept; the conversation is renamed, found, copied and exported', async () => {
  await d.click('[data-cz-new-conversation]');
  chat.queue({ texts: ['Połowa odpowiedzi ', 'o fotosyntezie'], hang: true });
  await d.type('[data-cz-input]', 'Opowiedz o fotosyntezie');
  await d.press('[data-cz-input]', 'Enter');
  await d.waitUntil(() => document.querySelector('.cz-assistant.cz-streaming .cz-md')?.textContent.includes('o fotosyntezie'), null, { what: 'the streamed half' });
  await d.click('[data-cz-stop]');
  await d.waitFor('.cz-assistant.cz-streaming', { state: 'detached', timeout: user.TURN_MS });
  const current = '[data-cz-conversations] [aria-current="true"]';
  await d.waitFor(current);
  const id = await d.eval((sel) => document.querySelector(sel).closest('[data-conv]').dataset.conv, current);

  // Reopened from the folder, the stopped answer is still there, marked.
  await d.click(current);
  await d.waitFor('.cz-partial');
  assert.equal((await user.answerOf(d, (await d.count('.cz-assistant')) - 1)).markdown, 'Połowa odpowiedzi o fotosyntezie');
  assert.ok(await d.eval(() => [...document.querySelectorAll('.cz-msg-time')].every((t) => !Number.isNaN(Date.parse(t.getAttribute('datetime'))))));
  assert.ok((await d.count('.cz-user .cz-msg-time')) >= 1);

  await d.click('.cz-assistant:last-of-type [data-cz-copy-answer]');
  await d.waitUntil(() => document.querySelector('.cz-assistant:last-of-type [data-cz-copy-answer]')?.textContent === 'Skopiowano', null, { what: 'Skopiowano' });

  // Renaming: an empty name is refused and changes nothing; a real one is stored.
  const meta = () => JSON.parse(readDisk(`.vantel/rozmowy/${id}.meta.json`));
  const rename = async (title) => {
    await d.click(`[data-conv="${id}"] .cz-conv-rename-btn`);
    await d.waitFor('.cz-conv-rename');
    await d.eval((t) => {
      document.querySelector('.cz-conv-rename').value = t;
    }, title);
    await d.press('.cz-conv-rename', 'Enter');
    await d.waitFor('.cz-conv-rename', { state: 'detached' });
  };
  await rename('   ');
  await d.waitUntil(() => document.querySelector('#cz-toast')?.textContent === 'Nazwa rozmowy nie może być pusta.', null, { what: 'the empty-name error' });
  assert.equal(meta().title, 'Opowiedz o fotosyntezie');
  await rename('Fotosynteza: notatki');
  await d.waitUntil((cid) => document.querySelector(`[data-conv="${cid}"] .cz-conv-title`)?.textContent === 'Fotosynteza: notatki', id, { what: 'the new name' });
  assert.equal(meta().title, 'Fotosynteza: notatki');

  // The search looks into the text of every conversation, not only titles.
  const search = async (q) => {
    await d.eval((v) => {
      const box = document.querySelector('[data-cz-conv-search]');
      box.value = v;
      box.dispatchEvent(new Event('input', { bubbles: true }));
    }, q);
  };
  await search('POLOWA odpowiedzi');
  await d.waitUntil(() => {
    const rows = document.querySelectorAll('[data-cz-conversations] .cz-conv');
    return rows.length === 1 && rows[0].querySelector('.cz-conv-snippet')?.textContent.includes('Połowa odpowiedzi');
  }, null, { what: 'one hit with its snippet' });
  await search('ksylofon');
  await d.waitUntil(() => document.querySelector('[data-cz-conversations]').textContent === 'Nic nie znaleziono.', null, { what: 'no hits' });
  await search('');
  await d.waitUntil(() => document.querySelectorAll('[data-cz-conversations] .cz-conv').length > 1, null, { what: 'the whole list back' });

  // Exported into the folder as a new file each time, never over an older one.
  for (const name of ['Fotosynteza-notatki.md', 'Fotosynteza-notatki-2.md']) {
    await d.click('[data-cz-conv-export]');
    await d.waitUntil((n) => document.querySelector('#cz-toast')?.textContent === `Zapisano rozmowę w pliku rozmowy/${n}.`, name, { what: `the export to ${name}` });
    const md = readDisk(`rozmowy/${name}`);
    assert.match(md, /^# Fotosynteza: notatki\n\n## Ty \(.+\)\n\nOpowiedz o fotosyntezie\n\n## Asystent/);
    assert.ok(md.includes('Połowa odpowiedzi o fotosyntezie\n\n> (odpowiedź przerwana)'), md);
  }
  assert.deepEqual(d.errors(), []);
});

scenario('a message is edited and sent again, the last answer asked for again; a replaced change is still undone', async () => {
  await d.click('[data-cz-new-conversation]');
  chat.queue(
    { texts: ['Zapisuję.'], tools: [{ name: 'write_file', input: { path: 'notatki/szkic.md', content: 'pierwszy szkic\n' } }] },
    { texts: ['Zapisane.'] },
  );
  await user.sendAndWait(d, 'Zapisz szkic');
  assert.equal(readDisk('notatki/szkic.md'), 'pierwszy szkic\n');

  // An empty edit is refused and sends nothing.
  const steps = chat.steps.length;
  await d.click('[data-cz-messages] > .cz-user [data-cz-edit]');
  await d.waitFor('[data-cz-edit-input]');
  await d.eval(() => {
    document.querySelector('[data-cz-edit-input]').value = '  ';
  });
  await d.click('[data-cz-edit-send]');
  await d.waitUntil(() => document.querySelector('[data-cz-edit-note]')?.textContent === 'Wiadomość nie może być pusta.', null, { what: 'the empty-edit note' });
  assert.equal(chat.steps.length, steps);

  chat.queue({ texts: ['Tym razem bez pliku.'] });
  await d.eval(() => {
    document.querySelector('[data-cz-edit-input]').value = 'Nie zapisuj szkicu';
  });
  const answers = await d.count('.cz-assistant');
  await d.click('[data-cz-edit-send]');
  await d.waitUntil((n) => document.querySelectorAll('.cz-assistant').length > n && !document.querySelector('.cz-streaming'), answers, { timeout: user.TURN_MS, what: 'the new answer' });
  assert.deepEqual(chat.steps.at(-1).history.map((m) => m.parts.at(-1).text), ['Nie zapisuj szkicu']);

  chat.queue({ texts: ['Druga wersja odpowiedzi.'] });
  await d.click('[data-cz-regenerate]');
  await d.waitUntil(() => document.querySelector('[data-cz-messages] > .cz-assistant:last-of-type .cz-md')?.textContent === 'Druga wersja odpowiedzi.' && !document.querySelector('.cz-streaming'), null, { timeout: user.TURN_MS, what: 'the regenerated answer' });
  assert.deepEqual(chat.steps.at(-1).history.map((m) => m.parts.at(-1).text), ['Nie zapisuj szkicu']);

  // The first version's change, folded with what it replaced, is undone.
  await d.eval(() => {
    for (const b of document.querySelectorAll('[data-cz-replaced]')) b.open = true;
  });
  await d.click('[data-cz-replaced] .cz-change[data-path="notatki/szkic.md"] button');
  await d.waitFor('[data-cz-replaced] .cz-change[data-path="notatki/szkic.md"][data-undone="true"]');
  assert.equal(fs.existsSync(path.join(folder, 'notatki', 'szkic.md')), false);
  assert.deepEqual(d.errors(), []);
});

scenario('a first start offline (no account answer kept) says it needs the internet, and finishes starting when it is back, without a reload', async () => {
  const recheck = () => d.invoke('net_recheck');
  // As on a computer where the chat has never reached the platform.
  await d.eval(() => new Promise((r) => { const q = indexedDB.deleteDatabase('vantel-czat-konto'); q.onsuccess = q.onerror = q.onblocked = () => r(true); }));
  await cloud.goOffline();
  try {
    await recheck();
    await d.waitUntil(() => !window.VantelDesktop.status().online, null, { timeout: 15000, what: 'offline' });
    await d.goto('/czat/');
    await d.waitUntil(() => /^Pierwsze połączenie z czatem wymaga internetu/.test(document.querySelector('#cz-screen:not([hidden])')?.textContent || ''), null, { what: 'the first-connection screen' });
    await d.eval(() => {
      window.__samePage = true;
    });
  } finally {
    await cloud.goOnline();
  }
  await recheck();
  await user.chatReady(d, 20000);
  assert.equal(await d.eval(() => window.__samePage), true);
  // The page opens on the conversation the user left (the one above).
  await d.waitFor('[data-cz-messages] > .cz-user');
  assert.equal(await d.eval(() => [...document.querySelectorAll('[data-cz-messages] > .cz-user .cz-text')].at(-1).textContent), 'Nie zapisuj szkicu');
  chat.queue({ texts: ['Jestem z powrotem.'] });
  const i = await user.sendAndWait(d, 'Działa?');
  assert.equal((await user.answerOf(d, i)).markdown, 'Jestem z powrotem.');
});

scenario('closing the window over unsaved text asks; staying keeps it open, leaving closes it', {
  notIn: {
    webkit:
      'WebDriver accepts the leave-page question of a view it controls by itself, so the window never asks under automation; ' +
      'the unautomated window answers it in the smoke case close-unsaved',
  },
}, async () => {
  await d.click('[data-cz-tab="files"]');
  await d.click('[data-cz-tree] button[data-path="CLAUDE.md"]');
  await d.waitUntil(() => document.querySelector('.cz-editor-path')?.textContent === 'CLAUDE.md');
  await d.type('[data-cz-editor-text]', 'Nowe instrukcje');
  const stay = await d.closeWindow('stay');
  assert.deepEqual(stay, { asked: true, closed: false });
  assert.equal(await d.value('[data-cz-editor-text]'), 'Nowe instrukcje');
  const leave = await d.closeWindow('leave');
  assert.deepEqual(leave, { asked: true, closed: true });
  assert.equal(readDisk('CLAUDE.md'), TEMPLATE_FILES[0].content);
});
