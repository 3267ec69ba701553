// The chat on a folder that already holds the user's files, in both engines
// (VANTEL_ENGINE): connecting it writes no template and lists what is
// there, a search turn reads every file and finds every match, and a large
// text opens in the editor with its beginning and is saved only whole.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';

import { startEngine } from './support/driver.mjs';
import { ENGINE, scenarioSuite } from './support/suite.mjs';
import * as user from './support/user.mjs';

const scenario = scenarioSuite(import.meta.filename, { driver: () => d });

const FILES = 300;
const NEEDLE = 'zielony-kangur';
const pathOf = (i) => `notatki/${String(Math.floor(i / 100)).padStart(2, '0')}/wpis-${String(i).padStart(4, '0')}.md`;

let d;
let cloud;
let chat;
let folder;
const onDisk = (rel) => path.join(folder, ...rel.split('/'));

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vantel-scenario-full-'));
  for (let i = 0; i < FILES; i++) {
    fs.mkdirSync(path.dirname(onDisk(pathOf(i))), { recursive: true });
    fs.writeFileSync(onDisk(pathOf(i)), `# Wpis ${i}\n\n` + (i % 25 === 3 ? `Tu jest ${NEEDLE}.\n` : 'Nic.\n'));
  }
  fs.mkdirSync(onDisk('kontekst'));
  fs.writeFileSync(onDisk('kontekst/ja.md'), '# O mnie\n\nImię: Ola\n');
  let testSettings;
  ({ chat, cloud, testSettings } = await user.startCloud());
  d = await startEngine(ENGINE, { testSettings, pickFolder: folder, size: { width: 1100, height: 760 } });
  await user.signIn(d);
});

after(async () => {
  await d?.close();
  await cloud?.close();
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

scenario('a folder with files in it is connected as it is: no template, its files listed', async () => {
  await user.openChat(d);
  await user.connectFolder(d);
  await d.click('[data-cz-tab="files"]');
  await d.waitFor('[data-cz-tree] button[data-path="kontekst/ja.md"]');
  assert.equal(fs.existsSync(onDisk('CLAUDE.md')), false);
  assert.equal(fs.readFileSync(onDisk('kontekst/ja.md'), 'utf8'), '# O mnie\n\nImię: Ola\n');
  await d.click('[data-cz-tab="chat"]');
});

scenario('a search turn reads every file of the folder and finds every match', async () => {
  chat.queue({ texts: ['Szukam.'], tools: [{ name: 'grep', input: { pattern: NEEDLE } }] }, { texts: ['Znalazłem.'] });
  await user.sendAndWait(d, 'Gdzie jest zielony kangur?');
  const result = chat.steps.at(-1).history.at(-1);
  const expected = [];
  for (let i = 0; i < FILES; i++) if (i % 25 === 3) expected.push(`${pathOf(i)}:3: Tu jest ${NEEDLE}.`);
  assert.deepEqual(result.parts.map((p) => [p.output, p.is_error]), [[expected.join('\n'), false]]);
  assert.deepEqual(d.errors(), []);
});

scenario('a large text opens with its beginning, read-only, and is saved only whole', async () => {
  // Over the editor's 200,000 characters, under the 1 MB a save may carry.
  const lines = Array.from({ length: 8000 }, (_, i) => `Linia ${i}: zażółć gęślą jaźń, trochę tekstu do wypełnienia wiersza.`);
  const text = lines.join('\n') + '\n';
  fs.writeFileSync(onDisk('duzy.txt'), text);
  await d.click('[data-cz-tab="files"]');
  // The listing may be reused for a moment, so a file written from outside
  // shows after a refresh or two.
  for (let i = 0; i < 20 && !(await d.visible('[data-cz-tree] button[data-path="duzy.txt"]')); i++) {
    await d.click('[data-cz-files-refresh]');
    await new Promise((r) => setTimeout(r, 300));
  }
  await d.click('[data-cz-tree] button[data-path="duzy.txt"]');
  await d.waitFor('[data-cz-partial]');
  const head = await d.value('[data-cz-editor-text]');
  assert.ok(head.length < 60000 && text.startsWith(head) && head.endsWith('\n'), `head of ${head.length}`);
  assert.deepEqual(
    await d.eval(() => [document.querySelector('[data-cz-editor-text]').readOnly, document.querySelector('[data-cz-save]').disabled]),
    [true, true],
  );

  await d.click('[data-cz-load-whole]');
  await d.waitUntil((n) => document.querySelector('[data-cz-editor-text]').value.length === n, text.length, { what: 'the whole text' });
  assert.equal(await d.eval(() => document.querySelector('[data-cz-save]').disabled), false);
  // A user's edit near the end (typing half a megabyte through the driver
  // would measure the driver, not the page).
  await d.eval(() => {
    const a = document.querySelector('[data-cz-editor-text]');
    a.value = a.value.replace('Linia 7999:', 'Ostatnia linia:');
    a.dispatchEvent(new Event('input'));
  });
  await d.click('[data-cz-save]');
  await d.waitUntil(() => document.querySelector('[data-cz-editor-status]')?.textContent.includes('Zapisano.'), null, { what: 'Zapisano.' });
  assert.equal(fs.readFileSync(onDisk('duzy.txt'), 'utf8'), text.replace('Linia 7999:', 'Ostatnia linia:'));
  assert.deepEqual(d.errors(), []);
});
