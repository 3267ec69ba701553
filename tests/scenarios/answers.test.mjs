// Answers for learners, the same scenarios in Chromium through the harness
// and in the product's own window (VANTEL_ENGINE): formulas typeset in the
// bundled fonts and code coloured; hostile TeX and hostile fence languages
// inert (nothing runs, nothing is fetched, no policy breach); a long answer
// shown the same streamed and reopened. The scenarios run in order on one
// window and one folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';

import { startEngine } from './support/driver.mjs';
import { ENGINE, scenarioSuite } from './support/suite.mjs';
import * as user from './support/user.mjs';

const suite = scenarioSuite(import.meta.filename);
const scenario = (title, fn) =>
  suite(title, async (t) => {
    chat.queued.length = 0;
    await fn(t);
  });

let d;
let cloud;
let chat;
let folder;

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vantel-scenario-odpowiedzi-'));
  let testSettings;
  ({ chat, cloud, testSettings } = await user.startCloud());
  d = await startEngine(ENGINE, { testSettings, pickFolder: folder, size: { width: 1100, height: 760 } });
  await user.signIn(d);
  await user.openChat(d);
  await user.connectFolder(d);
});

after(async () => {
  await d?.close();
  await cloud?.close();
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

const pieces = (text, size) => text.match(new RegExp(`[\\s\\S]{1,${size}}`, 'g'));

// Resources the page loaded from anywhere but its own origin.
const foreignLoads = () =>
  d.eval(() => performance.getEntriesByType('resource').map((e) => e.name).filter((u) => /^https?:/.test(u) && new URL(u).origin !== location.origin));

scenario('formulas are typeset in the bundled fonts, code is coloured, a price stays text', async () => {
  chat.queue({
    texts: pieces(
      'Pole koła to $\\pi r^2$, a \\(e^{i\\pi} + 1 = 0\\).\n\n$$\n\\int_0^1 x^2\\,dx = \\frac{1}{3}\n$$\n\n' +
        'Bilet kosztuje $40, a karnet $50.\n\n```python\ndef pole(r):\n    return 3.14 * r * r\n```\n\n```nieznany\nsłowa <b>bez</b> kolorów\n```\n',
      6,
    ),
  });
  const i = await user.sendAndWait(d, 'Pokaż wzory');
  await d.waitUntil(() => document.fonts.check('16px KaTeX_Main'), null, { what: 'the formula font' });
  const shown = await d.eval((n) => {
    const md = document.querySelectorAll('.cz-assistant')[n].querySelector('.cz-md');
    const codes = md.querySelectorAll('.cz-code');
    return {
      formulas: [...md.querySelectorAll('annotation')].map((a) => a.textContent),
      displays: md.querySelectorAll('.katex-display').length,
      font: getComputedStyle(md.querySelector('.katex .mord')).fontFamily,
      text: md.textContent,
      keyword: codes[0].querySelector('.hljs-keyword')?.textContent ?? null,
      coloured: getComputedStyle(codes[0].querySelector('.hljs-keyword')).color !== getComputedStyle(codes[0].querySelector('pre code')).color,
      plainSpans: codes[1].querySelectorAll('pre code span').length,
      plainText: codes[1].querySelector('pre code').textContent,
    };
  }, i);
  assert.deepEqual(shown.formulas, ['\\pi r^2', 'e^{i\\pi} + 1 = 0', '\\int_0^1 x^2\\,dx = \\frac{1}{3}']);
  assert.equal(shown.displays, 1);
  assert.match(shown.font, /KaTeX/);
  assert.ok(shown.text.includes('Bilet kosztuje $40, a karnet $50.'), shown.text);
  assert.equal(shown.keyword, 'def');
  assert.equal(shown.coloured, true);
  assert.equal(shown.plainSpans, 0);
  assert.equal(shown.plainText, 'słowa <b>bez</b> kolorów\n');
  assert.deepEqual(await foreignLoads(), []);
  assert.deepEqual(d.errors(), []);
  await d.screenshot('answers-math-code');
});

scenario('hostile TeX and hostile fence languages stay inert: nothing runs, nothing is fetched', async () => {
  chat.queue({
    texts: pieces(
      [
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
      ].join(''),
      8192,
    ),
  });
  const i = await user.sendAndWait(d, 'Wrogi TeX');
  await d.waitUntil((n) => document.querySelectorAll('.cz-assistant')[n].querySelector('.cz-md').textContent.includes('Koniec.'), i, { what: 'the end of the answer' });
  const shown = await d.eval((n) => {
    const md = document.querySelectorAll('.cz-assistant')[n].querySelector('.cz-md');
    return {
      links: md.querySelectorAll('a').length,
      images: md.querySelectorAll('img').length,
      injected: md.querySelectorAll('.katex [id], .katex [class*="cz-"], .katex [data-cz-copy], .katex [style*="position"]').length,
      // The \def loops end in errors; the huge formula shows as its source
      // (and the deep one too where the engine's stack gives out first).
      errors: md.querySelectorAll('.katex-error').length >= 2,
      sources: md.querySelectorAll('code.cz-math-source').length >= 1,
      langs: [...md.querySelectorAll('.cz-code-lang')].map((n) => n.textContent),
      spans: md.querySelectorAll('.cz-code pre code span').length,
      pwned: window.__pwned ?? null,
    };
  }, i);
  assert.deepEqual(shown, {
    links: 0,
    images: 0,
    injected: 0,
    errors: true,
    sources: true,
    langs: ['"><img', 'javascript:window.__pwned=3', '__proto__'],
    spans: 0,
    pwned: null,
  });
  assert.deepEqual(await foreignLoads(), []);
  assert.deepEqual(d.errors(), []);
});

scenario('a long answer shows the same streamed and reopened', async () => {
  await d.click('[data-cz-new-conversation]');
  const rows = Array.from({ length: 260 }, (_, k) => `| ${k} | wiersz ${k} z [odnośnikiem][p] | $x_{${k}}$ |\r\n`).join('');
  const text = [
    'Wstęp z [przewodnikiem][p].\r\n\r\n',
    Array.from({ length: 120 }, (_, k) => `${k + 1}. punkt`).join('\r\n') + '\r\n\r\n121. punkt po przerwie (lista staje się luźna)\r\n\r\n',
    '| Nr | Opis | Wzór |\r\n|--:|---|---|\r\n' + rows + '\r\n',
    '```js\r\nconst a = 1;\r\n\r\nconsole.log(a);\r\n```\r\n\r\n',
    Array.from({ length: 80 }, (_, k) => `Akapit ${k} i $a_${k}$.\r\n\u00a0\r\nciąg dalszy.\r\n\r\n`).join(''),
    '[p]: https://vantel.example/przewodnik\r\n',
  ].join('');
  chat.queue({ texts: pieces(text, 37) });
  const i = await user.sendAndWait(d, 'Długa odpowiedź');
  const plainOf = (n) =>
    import('/czat/markdown-view.js').then(({ plainForm }) =>
      [...document.querySelectorAll('.cz-assistant')[n].querySelectorAll('.cz-md')].map((md) => plainForm(md).innerHTML).join('\n'));
  const links = (n) => document.querySelectorAll('.cz-assistant')[n].querySelectorAll('a[href="https://vantel.example/przewodnik"]').length === 261;
  await d.waitUntil(links, i, { what: 'the links the late reference makes' });
  const streamed = await d.eval(plainOf, i);
  assert.equal(await d.eval((n) => document.querySelectorAll('.cz-assistant')[n].querySelectorAll('table tr').length, i), 261);
  // The long list goes on in further lists, numbered on from the first.
  const lists = (n) => [...document.querySelectorAll('.cz-assistant')[n].querySelectorAll('.cz-md ol')].map((ol) => [ol.start, ol.children.length]);
  const numbered = [[1, 25], [26, 25], [51, 25], [76, 25], [101, 21]];
  assert.deepEqual(await d.eval(lists, i), numbered);

  await d.click('[data-cz-new-conversation]');
  await d.click('[data-cz-conversations] .cz-conv-open');
  await d.waitUntil(() => document.querySelectorAll('.cz-assistant').length === 1, null, { what: 'the reopened conversation' });
  await d.waitUntil(links, 0, { what: 'the reopened answer in full', timeout: 20000 });
  assert.equal(await d.eval(plainOf, 0), streamed);
  assert.deepEqual(await d.eval(lists, 0), numbered);
  assert.deepEqual(d.errors(), []);
});

scenario('a code block being written grows in place and shows the code so far', async () => {
  const result = await d.eval(() =>
    import('/czat/markdown-view.js').then(({ createMarkdownBlock, markdownFragment, plainForm }) => {
      const text = 'Kod:\r\n\r\n```js\r\n' + Array.from({ length: 40 }, (_, k) => `if (a < ${k} && b > "x") c &= ${k};\r\n`).join('') + '```\r\n\r\nKoniec.\r\n';
      const block = createMarkdownBlock();
      document.body.append(block.element);
      const codeOf = (root) => root.querySelector('pre > code')?.textContent ?? null;
      const wrong = [];
      const boxes = new Set();
      for (let at = 0; at < text.length; at += 7) {
        block.append(text.slice(at, at + 7));
        block.flush();
        const want = document.createElement('div');
        want.append(markdownFragment(text.slice(0, at + 7)));
        if (codeOf(block.element) !== codeOf(want)) wrong.push(at);
        // While the fence is open (its first line of code begun, its closing
        // line not), the box shown stays the same.
        const sofar = text.slice(0, at + 7);
        const open = sofar.includes('```js\r\ni') && sofar.indexOf('\r\n`', sofar.indexOf('```js') + 5) < 0;
        const box = block.element.querySelector('.cz-code');
        if (box && open) boxes.add(box);
      }
      block.finish();
      const whole = document.createElement('div');
      whole.append(markdownFragment(text));
      const same = plainForm(block.element).innerHTML === whole.innerHTML;
      const label = block.element.querySelector('[data-cz-copy]').getAttribute('aria-label');
      block.element.remove();
      return { wrong, boxes: boxes.size, same, label };
    }),
  );
  // One code box, grown while the fence was open; the text so far shown at
  // every step, the finished block as the whole text renders.
  assert.deepEqual(result, { wrong: [], boxes: 1, same: true, label: 'Kopiuj kod js: if (a < 0 && b > "x") c &= 0;' });
});
