// The on-computer chat's tools as they land on disk: a turn driven through
// the chat page writes and edits files of the picked folder (also ones the
// listing hides), keeps their earlier versions and the conversation under
// .vantel, a runaway regular expression in the search tool is cut by the
// page's time limit in the real browser, a broken step answer fails the turn
// without breaking the conversation, and the version history never records
// stale bytes beside a concurrent write. Tests run in order on one page and
// one folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import * as user from './support/chat-user.mjs';

const CONV_ID_RE = /^[a-z0-9]+-[a-f0-9]{10}$/;
const VERSION_ID_RE = /^[0-9a-z]{9}-[0-9a-f]{6}$/;

// The folder the user picks: not empty, so no template is written into it.
const START = {
  'kontekst/ja.md': '# O mnie\n\nImię: \nZawód: tester\n',
  'notatki/lista.md': '# Lista\n\n- stara pozycja\n',
  'dane/litery.txt': 'a'.repeat(34) + 'b\n',
  // Never listed, but files all the same.
  'node_modules/pakiet/index.js': 'module.exports = 1;\n',
  'desktop.ini': '[.ShellClassInfo]\n',
};

let h;
let cloud;
let chat;
let page;
let folder;

const onDisk = (rel) => path.join(folder, ...rel.split('/'));
const readDisk = (rel) => fs.readFileSync(onDisk(rel), 'utf8');

// Contents of every kept version of a file, oldest first (ids sort by time).
function versionsOnDisk(rel) {
  const dir = path.join(folder, '.vantel', 'wersje', ...rel.split('/'));
  if (!fs.existsSync(dir)) return [];
  const ids = fs.readdirSync(dir).sort();
  for (const id of ids) assert.match(id, VERSION_ID_RE, `${rel}: ${id}`);
  return ids.map((id) => fs.readFileSync(path.join(dir, id), 'utf8'));
}

function conversationsOnDisk() {
  const dir = path.join(folder, '.vantel', 'rozmowy');
  return fs
    .readdirSync(dir)
    // Each conversation's document (beside its record, and the list's summary).
    .filter((n) => n.endsWith('.json') && !n.endsWith('.meta.json') && n !== 'spis.json')
    .map((n) => ({ id: n.slice(0, -'.json'.length), doc: JSON.parse(fs.readFileSync(path.join(dir, n), 'utf8')) }));
}

const sendAndWait = (text) => user.sendAndWait(page, text);

const toolResults = (history) => history.filter((m) => m.role === 'tool').flatMap((m) => m.parts);

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vantel-czat-core-'));
  for (const [rel, content] of Object.entries(START)) {
    fs.mkdirSync(path.dirname(onDisk(rel)), { recursive: true });
    fs.writeFileSync(onDisk(rel), content);
  }
  ({ chat, cloud, h, page } = await user.startChatOnFolder(folder));
});

after(async () => {
  await h?.close();
  await cloud?.close();
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

test('an applied turn changes the files on disk, keeps their earlier versions and saves the conversation', async () => {
  assert.equal(await page.inputValue('[data-cz-write-mode]'), 'apply');
  const nowy = '# Nowy\n\nTreść nowego pliku.\n';
  const lista = '# Lista\n\n- nowa pozycja\n';
  chat.queue(
    {
      texts: ['Zmieniam pliki.'],
      tools: [
        { name: 'write_file', input: { path: 'notatki/nowy.md', content: nowy } },
        { name: 'write_file', input: { path: 'notatki/lista.md', content: lista } },
        { name: 'edit_file', input: { path: 'kontekst/ja.md', old_string: 'Imię: ', new_string: 'Imię: Ewa' } },
      ],
    },
    { texts: ['Gotowe.'] },
  );
  const message = 'Uporządkuj moje notatki';
  const steps = chat.steps.length;
  const answer = await sendAndWait(message);
  assert.equal(chat.steps.length, steps + 2);
  assert.equal(await answer.locator('.cz-tool[data-status="done"]').count(), 3);

  assert.equal(readDisk('notatki/nowy.md'), nowy);
  assert.equal(readDisk('notatki/lista.md'), lista);
  const ja = START['kontekst/ja.md'].replace('Imię: ', 'Imię: Ewa');
  assert.equal(readDisk('kontekst/ja.md'), ja);

  // A replaced file keeps what it held before the turn, then the new text.
  assert.deepEqual(versionsOnDisk('notatki/lista.md'), [START['notatki/lista.md'], lista]);
  assert.deepEqual(versionsOnDisk('kontekst/ja.md'), [START['kontekst/ja.md'], ja]);
  assert.deepEqual(versionsOnDisk('notatki/nowy.md'), [nowy]);

  const convs = conversationsOnDisk();
  assert.equal(convs.length, 1);
  const { id, doc } = convs[0];
  assert.match(id, CONV_ID_RE);
  assert.equal(doc.conversation_id, id);
  assert.ok(fs.existsSync(path.join(folder, '.vantel', 'rozmowy', `${id}.meta.json`)));
  const user = doc.messages[0];
  assert.equal(user.role, 'user');
  assert.equal(user.parts.at(-1).text, message);
  assert.deepEqual(
    toolResults(doc.messages).map((p) => [p.output, p.is_error]),
    [
      ['Utworzono notatki/nowy.md.', false],
      ['Zastąpiono treść notatki/lista.md.', false],
      ['Zmieniono kontekst/ja.md.', false],
    ],
  );
  // The tool results are paired with the calls of the step that made them.
  const calls = doc.messages.filter((m) => m.role === 'assistant').flatMap((m) => m.parts.filter((p) => p.type === 'tool_call'));
  assert.deepEqual(toolResults(doc.messages).map((p) => p.call_id), calls.map((c) => c.id));
  assert.equal(doc.messages.at(-1).role, 'assistant');
});

test('a catastrophic regular expression in the search tool is stopped after 2 seconds', async () => {
  chat.queue(
    { texts: ['Szukam.'], tools: [{ name: 'grep', input: { pattern: '(a+)+$', regex: true, path: 'dane' } }] },
    { texts: ['Nie udało się.'] },
  );
  const steps = chat.steps.length;
  await sendAndWait('Znajdź linie z samych liter a');
  assert.equal(chat.steps.length, steps + 2);
  const result = chat.steps.at(-1).history.at(-1);
  assert.equal(result.role, 'tool');
  assert.deepEqual(
    result.parts.map((p) => [p.output, p.is_error]),
    [['Błąd: wyrażenie regularne działa za długo (limit 2 s).', true]],
  );

  // The page stays usable: a plain search right after answers normally.
  chat.queue(
    { texts: ['Szukam tekstu.'], tools: [{ name: 'grep', input: { pattern: 'Zawód', path: 'kontekst' } }] },
    { texts: ['Znalazłem.'] },
  );
  await sendAndWait('Gdzie jest mój zawód?');
  assert.deepEqual(chat.steps.at(-1).history.at(-1).parts.map((p) => p.output), ['kontekst/ja.md:4: Zawód: tester']);
  assert.deepEqual(h.violations(), []);
});

test('files the listing hides are replaced with a version, never reported as created', async () => {
  const js = 'module.exports = 2;\n';
  const ini = '[.ShellClassInfo]\nIconResource=x\n';
  chat.queue(
    {
      texts: ['Zapisuję.'],
      tools: [
        { name: 'write_file', input: { path: 'node_modules/pakiet/index.js', content: js } },
        { name: 'write_file', input: { path: 'desktop.ini', content: ini } },
      ],
    },
    { texts: ['Gotowe.'] },
  );
  await sendAndWait('Zapisz te dwa pliki');
  assert.deepEqual(toolResults(chat.steps.at(-1).history).slice(-2).map((p) => [p.output, p.is_error]), [
    ['Zastąpiono treść node_modules/pakiet/index.js.', false],
    ['Zastąpiono treść desktop.ini.', false],
  ]);
  assert.equal(readDisk('node_modules/pakiet/index.js'), js);
  assert.deepEqual(versionsOnDisk('node_modules/pakiet/index.js'), [START['node_modules/pakiet/index.js'], js]);
  assert.deepEqual(versionsOnDisk('desktop.ini'), [START['desktop.ini'], ini]);
});

test('a step answer without a message fails the turn; stored bad records do not stop the conversation from opening', async () => {
  await page.click('[data-cz-new-conversation]');
  chat.queue({ texts: ['Zaraz...'], withoutMessage: true });
  const answer = await sendAndWait('Pytanie bez odpowiedzi');
  await answer.locator('.cz-error-card >> text=Model nie odpowiedział.').waitFor();
  const conv = conversationsOnDisk().find((c) => c.doc.messages[0]?.parts.at(-1).text === 'Pytanie bez odpowiedzi');
  assert.deepEqual(conv.doc.messages.map((m) => m?.role), ['user']);

  // A document an older version left with a null record still opens and is shown.
  const file = path.join(folder, '.vantel', 'rozmowy', `${conv.id}.json`);
  const doc = JSON.parse(fs.readFileSync(file, 'utf8'));
  doc.messages.push(null, { role: 'assistant', parts: [{ type: 'text', text: 'Odpowiedź z dysku.' }] });
  fs.writeFileSync(file, JSON.stringify(doc));
  await user.openChat(page, h.url);
  await page.click(`.cz-conv[data-conv="${conv.id}"] .cz-conv-open`);
  await page.waitForSelector('.cz-assistant >> text=Odpowiedź z dysku.');
  assert.equal(await page.locator('.cz-user >> text=Pytanie bez odpowiedzi').count(), 1);
});

test('the version history, asked for while another write holds the file, never lists the bytes that write replaced', async () => {
  const rel = 'notatki/lista.md';
  const result = await page.evaluate(async (rel) => {
    const enc = new TextEncoder();
    const { createLocalMode } = await import('/czat/local-mode.js');
    const handle = await window.VantelDesktop.folder.showDirectoryPicker();
    const open = () => {
      const mode = createLocalMode({});
      mode.store.setFolder(handle, handle.name);
      mode.store.markReady();
      return mode;
    };
    const reader = open();
    const writer = open();
    let release;
    let taken;
    const isTaken = new Promise((r) => (taken = r));
    const held = navigator.locks.request(`vantel-lokalny:plik:${rel}`, () => {
      taken();
      return new Promise((r) => (release = r));
    });
    await isTaken;
    const history = reader.api('GET', `/file/versions?path=${encodeURIComponent(rel)}`);
    await new Promise((r) => setTimeout(r, 300));
    // What a write in another chat page does under that lock.
    const bytes = enc.encode('# Lista\n\n- z drugiej karty\n');
    await writer.store.writeFile(rel, bytes);
    const written = await writer.store.saveVersion(rel, bytes);
    release();
    await held;
    const { versions } = await history;
    return { written, newest: versions[0].versionId, size: versions[0].size, count: versions.length };
  }, rel);
  assert.equal(result.newest, result.written);
  assert.equal(result.size, Buffer.byteLength('# Lista\n\n- z drugiej karty\n'));
  assert.deepEqual(versionsOnDisk(rel).slice(-1), ['# Lista\n\n- z drugiej karty\n']);
});
