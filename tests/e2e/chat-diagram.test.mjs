// The diagram as a user reads it, in Chromium at 1,280 px: the template
// folder fits whole at actual size; in a folder of 600 files the folders are
// boxes that fold and unfold, names that repeat show their folders, the
// filter finds a file, zoom and pan move the picture by buttons, keys, wheel
// and drag; and hostile file names are shown as text.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import * as user from './support/chat-user.mjs';

let session;
let page;
let folder;
let total;

const MARKUP = '<img src=x onerror="window.__pwned=1">.md';
const LONG = `${'bardzo-dlugi-'.repeat(7)}koniec.md`;
const RTL = 'fa\u202Ecod.md';

const write = (rel, text) => {
  const file = path.join(folder, ...rel.split('/'));
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
};

async function showDiagram() {
  await page.click('[data-cz-tab="graph"]');
  await page.click('[data-cz-graph-refresh]');
  await page.waitForFunction(() => !document.querySelector('[data-cz-graph-summary]').textContent.startsWith('Rysuję'));
  await page.waitForSelector('[data-cz-graph] svg');
}

const zoomText = () => page.textContent('[data-cz-graph-zoom]');
const transform = () => page.getAttribute('.cz-graph-viewport', 'transform');
const boxOf = async (selector) => {
  await page.locator(selector).waitFor({ state: 'visible' });
  return page.locator(selector).evaluate((n) => n.getBoundingClientRect().toJSON());
};

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vantel-czat-diagram-'));
  session = await user.startChatOnFolder(folder);
  page = session.page;
  await page.setViewportSize({ width: 1280, height: 800 });
});

after(async () => {
  await session?.close();
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

test('the five-file template fits whole at 1,280 px, at actual size', async () => {
  await showDiagram();
  const nodes = await page.locator('.cz-graph-node').evaluateAll((n) => n.map((g) => g.dataset.path));
  assert.equal(nodes.length, 5);
  assert.equal(await zoomText(), '100%');
  const frame = await boxOf('[data-cz-graph]');
  const boxes = await page.locator('.cz-graph-node, .cz-graph-folder, .cz-graph-head').evaluateAll((n) => n.map((g) => g.getBoundingClientRect().toJSON()));
  for (const b of boxes) {
    assert.ok(b.left >= frame.left && b.right <= frame.right && b.top >= frame.top && b.bottom <= frame.bottom, JSON.stringify({ b, frame }));
  }
  // Nothing is cut off inside the page either.
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), true);
});

test('a folder of 600 files: folders fold, repeated names show their folders, hostile names are text', async () => {
  for (let i = 0; i < 600; i++) write(`notatki/${String(Math.floor(i / 50)).padStart(2, '0')}/wpis-${String(i).padStart(3, '0')}.md`, `# Wpis ${i}\n`);
  write('README.md', '# Główny\nZobacz projekty/a/README.md.\n');
  write('projekty/a/README.md', '# A\n');
  write('projekty/b/README.md', '# B\n');
  write(`inne/${MARKUP}`, '# markup\n');
  write(`inne/${LONG}`, '# długi\n');
  write(`inne/${RTL}`, '# rtl\n');
  // The template's five, the 600 notes, three README.md and the hostile
  // names (the one with markup only where the file system takes it).
  await showDiagram();
  for (let i = 0; i < 10 && !(await page.textContent('[data-cz-graph-summary]')).startsWith('61'); i++) await showDiagram();
  total = Number((await page.textContent('[data-cz-graph-summary]')).split(' ')[0]);
  assert.ok(total === 610 || total === 611, String(total));

  // The notes' folder starts unfolded with its twelve sub-folders folded,
  // each one box with its count.
  const head = (dir) => page.locator(`.cz-graph-folder[data-dir="${dir}"] .cz-graph-folder-head`);
  assert.equal(await head('notatki').getAttribute('aria-expanded'), 'true');
  assert.equal(await head('notatki/07').getAttribute('aria-expanded'), 'false');
  assert.ok((await head('notatki/07').textContent()).includes('50'));
  assert.equal(await page.locator('.cz-graph-node[data-path^="notatki/0"]').count(), 0);
  await head('notatki').click();
  await page.waitForSelector('.cz-graph-folder[data-dir="notatki/07"]', { state: 'detached' });
  assert.equal(await head('notatki').getAttribute('aria-expanded'), 'false');
  assert.ok((await head('notatki').textContent()).includes('601'));
  await head('notatki').press('Enter');
  await head('notatki/07').press('Enter');
  await page.waitForSelector('.cz-graph-node[data-path="notatki/07/wpis-351.md"]');
  assert.equal(await page.locator('.cz-graph-node[data-path^="notatki/07/"]').count(), 50);

  // Three README.md: each says where it lies.
  const readmes = await page.locator('.cz-graph-node').evaluateAll((n) =>
    n.filter((g) => g.dataset.path.endsWith('README.md')).map((g) => [g.dataset.path, [...g.querySelectorAll('text')].map((t) => t.textContent)]),
  );
  assert.deepEqual(readmes.sort(), [
    ['README.md', ['README.md', 'folder główny']],
    ['projekty/a/README.md', ['README.md', 'projekty/a/']],
    ['projekty/b/README.md', ['README.md', 'projekty/b/']],
  ]);
  assert.ok(await page.locator('.cz-graph-edges path[data-source="README.md"][data-target="projekty/a/README.md"]').count());

  // Hostile names: markup stays text, a long one is cut, a direction override is shown as its code.
  const label = (p) => page.locator(`.cz-graph-node[data-path="${p.replace(/"/g, '\\"')}"] text`).first().textContent();
  if (await page.locator('.cz-graph-node[data-path$="onerror=\\"window.__pwned=1\\">.md"]').count()) {
    assert.ok((await label(`inne/${MARKUP}`)).startsWith('<img src=x'));
  }
  assert.equal(await page.locator('[data-cz-graph] img, [data-cz-graph] foreignObject').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  const long = await label(`inne/${LONG}`);
  assert.ok(long.endsWith('…') && long.length < 30, long);
  assert.equal(await label(`inne/${RTL}`), 'fa⟨U+202E⟩cod.md');
});

test('the filter shows the matching files with their folders unfolded', async () => {
  await page.fill('[data-cz-graph-filter]', 'WPIS-512');
  await page.waitForSelector('.cz-graph-node[data-path="notatki/10/wpis-512.md"]');
  assert.deepEqual(await page.locator('.cz-graph-node').evaluateAll((n) => n.map((g) => g.dataset.path)), ['notatki/10/wpis-512.md']);
  assert.equal(await page.textContent('[data-cz-graph-filter-status]'), `Pasuje 1 z ${total} (1 plik).`);
  await page.fill('[data-cz-graph-filter]', 'nie-ma-takiego');
  assert.equal(await page.textContent('[data-cz-graph]'), 'Żaden plik nie pasuje do filtra.');
  await page.fill('[data-cz-graph-filter]', '');
  await page.waitForSelector('[data-cz-graph] svg');
  // The user's own unfolding is back.
  assert.equal(await page.locator('.cz-graph-node[data-path^="notatki/07/"]').count(), 50);

  // A node opens its file in the editor.
  await page.locator('.cz-graph-node[data-path="notatki/07/wpis-351.md"]').click();
  await page.waitForSelector('.cz-editor-path >> text=notatki/07/wpis-351.md');
  await page.click('[data-cz-tab="graph"]');
  await page.waitForFunction(() => !document.querySelector('[data-cz-graph-summary]').textContent.startsWith('Rysuję'));
});

test('zoom and pan: buttons, keys, Ctrl+wheel at the pointer, wheel and drag', async () => {
  await page.click('[data-cz-graph-actual]');
  assert.equal(await zoomText(), '100%');
  await page.click('[data-cz-graph-zoom-in]');
  assert.equal(await zoomText(), '125%');
  await page.click('[data-cz-graph-zoom-out]');
  await page.click('[data-cz-graph-zoom-out]');
  assert.equal(await zoomText(), '80%');
  await page.click('[data-cz-graph-fit]');
  const fitted = Number((await zoomText()).replace('%', ''));
  assert.ok(fitted < 80, `fit ${fitted}%`);

  await page.focus('[data-cz-graph]');
  await page.keyboard.press('1');
  assert.equal(await zoomText(), '100%');
  await page.keyboard.press('+');
  assert.equal(await zoomText(), '125%');
  await page.keyboard.press('-');
  assert.equal(await zoomText(), '100%');
  const before = await transform();
  await page.keyboard.press('ArrowDown');
  assert.notEqual(await transform(), before);

  // Ctrl+wheel zooms about the pointer: the node under it stays put.
  const node = '.cz-graph-node[data-path="notatki/07/wpis-351.md"]';
  // Reaching it with the focus pans it into view.
  await page.focus(node);
  const at = await boxOf(node);
  await page.mouse.move(at.left + 10, at.top + 10);
  await page.keyboard.down('Control');
  await page.mouse.wheel(0, -200);
  await page.keyboard.up('Control');
  await page.waitForFunction(() => document.querySelector('[data-cz-graph-zoom]').textContent !== '100%');
  assert.ok(Number((await zoomText()).replace('%', '')) > 100);
  const after = await boxOf(node);
  assert.ok(Math.abs(after.left - at.left) < 12 && Math.abs(after.top - at.top) < 12, JSON.stringify({ at, after }));

  // The plain wheel pans, and so does a drag, which opens nothing.
  await page.click('[data-cz-graph-actual]');
  const t0 = await transform();
  await page.mouse.move(900, 500);
  await page.mouse.wheel(0, 120);
  await page.waitForFunction((t) => document.querySelector('.cz-graph-viewport').getAttribute('transform') !== t, t0);
  const t1 = await transform();
  const from = await boxOf(node);
  await page.mouse.move(from.left + 20, from.top + 10);
  await page.mouse.down();
  await page.mouse.move(from.left + 80, from.top - 40, { steps: 5 });
  await page.mouse.up();
  assert.notEqual(await transform(), t1, JSON.stringify(from));
  const moved = await boxOf(node);
  // Sideways the picture, narrower than the view, stops at its margin.
  assert.ok(moved.left > from.left && moved.left <= from.left + 60.5 && Math.abs(moved.top - from.top + 50) < 2, JSON.stringify({ from, moved }));
  assert.equal(await page.isVisible('#cz-view-graph'), true, 'a drag opens no file');
});
