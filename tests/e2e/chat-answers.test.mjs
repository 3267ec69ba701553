// Answers for learners, in Chromium through the loopback harness with the
// fake cloud: formulas typeset with the bundled fonts and code coloured,
// hostile TeX and hostile fence languages inert (nothing runs, nothing is
// fetched, the page policy is not breached), and a long answer shown the
// same when it streamed in as when its conversation is reopened.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import * as user from './support/chat-user.mjs';

let h;
let cloud;
let chat;
let page;
let folder;
const foreignRequests = [];
const fontRequests = [];

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vantel-czat-odpowiedzi-'));
  ({ chat, cloud, h, page } = await user.startChatOnFolder(folder));
  await page.setViewportSize({ width: 1000, height: 700 });
  page.on('request', (req) => {
    const url = req.url();
    if (!url.startsWith(h.url) && !url.startsWith('data:')) foreignRequests.push(url);
    if (/\.(woff2?|ttf)$/.test(url)) fontRequests.push(new URL(url).pathname);
  });
});

after(async () => {
  await h?.close();
  await cloud?.close();
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

// The answer's Markdown as one rendering, without the groups it is kept in.
const plain = (answer) =>
  answer.evaluate(async (node) => {
    const { plainForm } = await import('/czat/markdown-view.js');
    return [...node.querySelectorAll('.cz-md')].map((md) => plainForm(md).innerHTML).join('\n');
  });

const pieces = (text, size) => text.match(new RegExp(`[\\s\\S]{1,${size}}`, 'g'));

test('formulas are typeset with the bundled fonts, code is coloured, prices stay text', async () => {
  const text = [
    'Pole koła to $\\pi r^2$, a \\(e^{i\\pi} + 1 = 0\\).\n\n',
    '$$\n\\int_0^1 x^2\\,dx = \\frac{1}{3}\n$$\n\n',
    '\\[\n\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}\n\\]\n\n',
    'Bilet kosztuje $40, a karnet $50.\n\n',
    '```python\ndef pole(r):\n    return 3.14 * r * r\n```\n\n',
    '```nieznany\nsłowa <b>bez</b> kolorów\n```\n',
  ].join('');
  chat.queue({ texts: pieces(text, 5) });
  const answer = await user.sendAndWait(page, 'Pokaż wzory');
  const md = answer.locator('.cz-md');
  assert.equal(await md.locator('.katex').count(), 4);
  assert.equal(await md.locator('.katex-display').count(), 2);
  assert.deepEqual(
    await md.locator('annotation').allTextContents(),
    ['\\pi r^2', 'e^{i\\pi} + 1 = 0', '\\int_0^1 x^2\\,dx = \\frac{1}{3}', '\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}'],
  );
  assert.ok((await md.textContent()).includes('Bilet kosztuje $40, a karnet $50.'));
  // The typesetter's fonts come from the bundle and are in use.
  await page.waitForFunction(() => document.fonts.check('16px KaTeX_Main') && document.fonts.check('16px KaTeX_Math'));
  assert.ok(fontRequests.some((p) => p.startsWith('/czat/vendor/katex/fonts/KaTeX_Main-Regular.woff2')), fontRequests.join());
  assert.match(await md.locator('.katex .mord').first().evaluate((n) => getComputedStyle(n).fontFamily), /KaTeX/);

  const [python, unknown] = [md.locator('.cz-code').nth(0), md.locator('.cz-code').nth(1)];
  assert.equal(await python.locator('.cz-code-lang').textContent(), 'python');
  assert.equal(await python.locator('.hljs-keyword').first().textContent(), 'def');
  const keyword = await python.locator('.hljs-keyword').first().evaluate((n) => getComputedStyle(n).color);
  const plainText = await python.locator('pre code').evaluate((n) => getComputedStyle(n).color);
  assert.notEqual(keyword, plainText, 'the light theme colours keywords');
  assert.equal(await python.locator('pre code').textContent(), 'def pole(r):\n    return 3.14 * r * r\n');
  assert.equal(await unknown.locator('pre code span').count(), 0);
  assert.equal(await unknown.locator('pre code').textContent(), 'słowa <b>bez</b> kolorów\n');
  assert.deepEqual(foreignRequests, []);
  assert.deepEqual(h.violations(page), []);
});

test('hostile TeX and hostile fence languages stay inert: nothing runs, nothing is fetched', async () => {
  const text = [
    '$\\href{javascript:window.__pwned=1}{kliknij}$ i $\\url{https://zly.example/}$\n\n',
    '$\\htmlClass{cz-btn}{x}$ $\\htmlId{cz-app}{y}$ $\\htmlStyle{position:fixed;inset:0;background:red}{z}$ $\\htmlData{cz-copy=1}{w}$\n\n',
    '$\\includegraphics{https://zly.example/a.png}$\n\n',
    '$\\def\\a{\\a\\a}\\a$ i $\\def\\b{\\b}\\b$\n\n',
    '$' + '{'.repeat(3000) + 'x' + '}'.repeat(3000) + '$\n\n',
    '$$' + 'x+'.repeat(200000) + '1$$\n\n',
    '```"><img src="https://zly.example/b.png" onerror="window.__pwned=2">\nkod\n```\n\n',
    '```javascript:window.__pwned=3\nkod\n```\n\n',
    '```__proto__\nkod\n```\n\n',
    'Koniec.\n',
  ].join('');
  chat.queue({ texts: pieces(text, 4096) });
  const answer = await user.sendAndWait(page, 'Wrogi TeX');
  const md = answer.locator('.cz-md');
  await md.locator('p', { hasText: 'Koniec.' }).waitFor();
  assert.equal(await md.locator('a').count(), 0);
  assert.equal(await md.locator('img').count(), 0);
  assert.equal(await md.locator('.katex [id], .katex [class*="cz-"], .katex [data-cz-copy], .katex [style*="position"]').count(), 0);
  // \def loops end in an error, the deep and the huge formula show as source.
  assert.equal(await md.locator('.katex-error').count() >= 2, true);
  assert.equal(await md.locator('code.cz-math-source').count(), 2);
  assert.deepEqual(await md.locator('.cz-code-lang').allTextContents(), ['"><img', 'javascript:window.__pwned=3', '__proto__']);
  assert.equal(await md.locator('.cz-code pre code span').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(foreignRequests, []);
  assert.deepEqual(h.violations(page), []);
});

test('a long answer shows the same streamed and reopened', async () => {
  await page.click('[data-cz-new-conversation]');
  const rows = Array.from({ length: 260 }, (_, i) => `| ${i} | wiersz ${i} z [odnośnikiem][p] | $x_{${i}}$ |\r\n`).join('');
  const text = [
    'Wstęp z [przewodnikiem][p].\r\n\r\n',
    Array.from({ length: 120 }, (_, i) => `- punkt ${i}`).join('\r\n') + '\r\n\r\n- punkt po przerwie (lista staje się luźna)\r\n\r\n',
    '| Nr | Opis | Wzór |\r\n|--:|---|---|\r\n' + rows + '\r\n',
    '```js\r\nconst a = 1;\r\n\r\nconsole.log(a);\r\n```\r\n\r\n',
    Array.from({ length: 80 }, (_, i) => `Akapit ${i} ze \u00a0spacją i $a_${i}$.\r\n\u00a0\r\nciąg dalszy.\r\n\r\n`).join(''),
    '1. krok\r\n   - pod\r\n     - głębiej\r\n2. krok\r\n\r\n',
    '[p]: https://vantel.example/przewodnik\r\n',
  ].join('');
  chat.queue({ texts: pieces(text, 37) });
  const streamed = await user.sendAndWait(page, 'Długa odpowiedź');
  const shownStreaming = await plain(streamed);
  // The reference defined at the end made the earlier links.
  assert.equal(await streamed.locator('a[href="https://vantel.example/przewodnik"]').count(), 261);
  assert.equal(await streamed.locator('table tr').count(), 261);
  assert.equal(await streamed.locator('.cz-md > .cz-md-part').count() > 1, true);

  await page.click('[data-cz-new-conversation]');
  await page.click('[data-cz-conversations] .cz-conv-open >> text=Długa odpowiedź');
  const reopened = page.locator('.cz-assistant').first();
  await reopened.locator('.cz-md p', { hasText: 'Akapit 79' }).waitFor();
  await page.waitForFunction(() => document.querySelectorAll('.cz-assistant .cz-md a[href="https://vantel.example/przewodnik"]').length === 261);
  assert.equal(await plain(reopened), shownStreaming);
});
