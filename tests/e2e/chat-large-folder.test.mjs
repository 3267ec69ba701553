// The on-computer chat on a folder of more than a thousand files, through
// the chat page as a user drives it: the diagram covers every file and
// links them, the file tree starts folded with a filter and follows a
// file opened from the diagram, a scripted search turn finds every match among the files
// it reads and says how many files it searched, and a large text opens in
// the editor with its beginning and can only be saved whole.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import * as user from './support/chat-user.mjs';

const FILES = 1003;
const NEEDLE = 'zielony-kangur';
const pathOf = (i) => `notatki/${String(Math.floor(i / 100)).padStart(2, '0')}/wpis-${String(i).padStart(4, '0')}.md`;

let h;
let cloud;
let chat;
let page;
let folder;

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vantel-czat-duzy-'));
  for (let i = 0; i < FILES; i++) {
    // Each file mentions the next; one in 50 holds the needle.
    const text = `# Wpis ${i}\n\nZobacz ${pathOf((i + 1) % FILES)}.\n` + (i % 50 === 7 ? `Tu jest ${NEEDLE}.\n` : 'Nic.\n');
    const file = path.join(folder, ...pathOf(i).split('/'));
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, text);
  }
  ({ chat, cloud, h, page } = await user.startChatOnFolder(folder));
});

after(async () => {
  await h?.close();
  await cloud?.close();
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

test('the diagram of a large folder covers every file and links them, folded into folder boxes', async () => {
  await page.click('[data-cz-tab="graph"]');
  await page.waitForSelector('[data-cz-graph] svg', { timeout: 60000 });
  const summary = await page.textContent('[data-cz-graph-summary]');
  assert.ok(summary.startsWith("1003 pliki, 1003 powiązania."), summary);
  assert.ok(!summary.includes('Diagram'), summary);
  // Folded at the start: the folders of a hundred stand for their files;
  // the last one, of three, is open.
  const atStart = await page.locator('.cz-graph-node').evaluateAll((n) => n.map((g) => g.dataset.path));
  assert.deepEqual(atStart, [pathOf(1000), pathOf(1001), pathOf(1002)]);
  assert.equal(await page.locator('.cz-graph-folder[data-dir="notatki/07"] .cz-graph-folder-head').getAttribute('aria-expanded'), 'false');
  await page.click('[data-cz-graph-unfold]');
  await page.waitForSelector(`.cz-graph-node[data-path="${pathOf(1002)}"]`);
  const nodes = await page.locator('.cz-graph-node').evaluateAll((n) => n.map((g) => g.dataset.path));
  assert.deepEqual(nodes.sort(), Array.from({ length: FILES }, (_, i) => pathOf(i)).sort());
  // More links than the picture draws at once: the note says so, and a node
  // in focus (panned into view) shows its own (each file links to the next, the last to the
  // first).
  assert.equal(await page.locator('.cz-graph-edges:not(.cz-graph-edges-lit) path').count(), 600);
  assert.ok((await page.textContent('[data-cz-graph-filter-status]')).includes(`Pokazano 600 z ${FILES} strzałek`));
  await page.locator(`.cz-graph-node[data-path="${pathOf(1002)}"]`).focus();
  const lit = await page.locator('.cz-graph-edges-lit path').evaluateAll((p) => p.map((e) => `${e.dataset.source}->${e.dataset.target}`));
  assert.deepEqual(lit.sort(), [`${pathOf(1001)}->${pathOf(1002)}`, `${pathOf(1002)}->${pathOf(0)}`].sort());
  await page.click('[data-cz-graph-fold]');
  await page.click('[data-cz-tab="chat"]');
});

test('the tree of a large folder starts folded, filters by path, and follows a file opened from the diagram', async () => {
  await page.click('[data-cz-tab="files"]');
  await page.waitForSelector('[data-cz-tree] details[data-dir="notatki"]', { state: 'attached' });
  assert.equal(await page.locator('[data-cz-tree] details[open]').count(), 0);
  assert.equal(await page.isVisible(`[data-cz-tree] button[data-path="${pathOf(512)}"]`), false);

  await page.fill('[data-cz-tree-filter]', 'WPIS-0512');
  await page.waitForSelector(`[data-cz-tree] button[data-path="${pathOf(512)}"]`);
  assert.deepEqual(await page.locator('[data-cz-tree] button[data-path]').evaluateAll((b) => b.map((x) => x.dataset.path)), [pathOf(512)]);
  await page.fill('[data-cz-tree-filter]', 'nie-ma-takiego');
  assert.equal(await page.textContent('[data-cz-tree]'), 'Żaden plik nie pasuje do filtra.');
  await page.fill('[data-cz-tree-filter]', '');
  assert.equal(await page.locator('[data-cz-tree] details[open]').count(), 0);

  await page.click('[data-cz-tab="graph"]');
  await page.waitForSelector('[data-cz-graph] svg', { timeout: 60000 });
  await page.fill('[data-cz-graph-filter]', 'wpis-0731');
  await page.locator(`.cz-graph-node[data-path="${pathOf(731)}"]`).click();
  await page.waitForSelector(`[data-cz-tree] button[data-path="${pathOf(731)}"][aria-current="true"]`);
  assert.equal(await page.textContent('.cz-editor-path'), pathOf(731));
  assert.deepEqual(await page.locator('[data-cz-tree] details[open]').evaluateAll((d) => d.map((x) => x.dataset.dir)), ['notatki', 'notatki/07']);
  await page.click('[data-cz-tab="chat"]');
});

test('a search turn searches every file of the folder and finds every match', async () => {
  chat.queue({ texts: ['Szukam.'], tools: [{ name: 'grep', input: { pattern: NEEDLE } }] }, { texts: ['Znalazłem.'] });
  await user.sendAndWait(page, 'Gdzie jest zielony kangur?');
  const result = chat.steps.at(-1).history.at(-1);
  assert.equal(result.role, 'tool');
  const expected = [];
  for (let i = 0; i < FILES; i++) if (i % 50 === 7) expected.push(`${pathOf(i)}:4: Tu jest ${NEEDLE}.`);
  assert.deepEqual(result.parts.map((p) => [p.output, p.is_error]), [[expected.join('\n'), false]]);
  assert.deepEqual(h.violations(), []);
});

test('a large text opens with its beginning and is saved only whole', async () => {
  // Over the editor's 200,000 characters, under the 1 MB a save may carry.
  const lines = Array.from({ length: 8000 }, (_, i) => `Linia ${i}: zażółć gęślą jaźń, trochę tekstu do wypełnienia wiersza.`);
  const text = lines.join('\n') + '\n';
  const file = path.join(folder, 'duzy.txt');
  fs.writeFileSync(file, text);
  await page.click('[data-cz-tab="files"]');
  for (let i = 0; i < 10 && !(await page.isVisible('[data-cz-tree] button[data-path="duzy.txt"]')); i++) {
    await page.click('[data-cz-files-refresh]');
    await new Promise((r) => setTimeout(r, 300));
  }
  await page.click('[data-cz-tree] button[data-path="duzy.txt"]');
  const area = page.locator('[data-cz-editor-text]');
  await page.waitForSelector('[data-cz-partial]');
  const head = await area.inputValue();
  assert.ok(head.length < 60000 && text.startsWith(head) && head.endsWith('\n'), `head of ${head.length}`);
  assert.equal(await area.evaluate((a) => a.readOnly), true);
  assert.equal(await page.isDisabled('[data-cz-save]'), true);
  await area.focus();
  await page.keyboard.press('Control+s');
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(fs.readFileSync(file, 'utf8'), text);

  await page.click('[data-cz-load-whole]');
  assert.equal(await area.inputValue(), text);
  assert.equal(await page.isDisabled('[data-cz-save]'), false);
  await area.evaluate((a) => {
    a.value = a.value.replace('Linia 7999:', 'Ostatnia linia:');
    a.dispatchEvent(new Event('input'));
  });
  await page.click('[data-cz-save]');
  await page.waitForSelector('[data-cz-editor-status] >> text=Zapisano.');
  assert.equal(fs.readFileSync(file, 'utf8'), text.replace('Linia 7999:', 'Ostatnia linia:'));
});
