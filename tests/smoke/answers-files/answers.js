// An answer with formulas, coloured code, a long list and table and hostile
// TeX, streamed into a chat block in the real window and then reopened: the
// formulas are typeset in the bundled fonts, the code is coloured, nothing
// hostile became a link, an image or a page element, and both renderings
// agree. One line "ANSWERS OK" or "ANSWERS-FAILED reason" goes out through
// the smoke host; the screenshot shows the streamed answer.
import { createMarkdownBlock, plainForm } from '/czat/markdown-view.js';

const report = (line) => window.__HOST__.core.invoke('smoke_report', { line });
const TEXT = [
  Array.from({ length: 60 }, (_, i) => `${i + 1}. krok`).join('\n') + '\n\n',
  '## Wzory i kod\n\n',
  'Pole koła to $\\pi r^2$, a bilet kosztuje $40.\n\n',
  '$$\n\\int_0^1 x^2\\,dx = \\frac{1}{3}\n$$\n\n',
  '```python\ndef pole(r):\n    return 3.14 * r * r\n```\n\n',
  '$\\href{javascript:window.__pwned=1}{x}$ $\\htmlClass{cz-btn}{y}$ $\\includegraphics{https://zly.example/a.png}$ $\\def\\a{\\a\\a}\\a$\n\n',
  Array.from({ length: 150 }, (_, i) => `- punkt ${i} z $x_{${i}}$`).join('\n') + '\n\n',
  '| a | b |\n|---|---|\n' + Array.from({ length: 230 }, (_, i) => `| ${i} | [link][r] |\n`).join('') + '\n',
  '[r]: https://vantel.example/r\n',
].join('');

const tick = () => new Promise((r) => setTimeout(r, 0));
const until = async (ok, what) => {
  for (let i = 0; i < 600 && !ok(); i++) await new Promise((r) => setTimeout(r, 20));
  if (!ok()) throw new Error(what);
};

async function run() {
  const list = document.getElementById('list');
  const article = document.createElement('article');
  article.className = 'cz-msg cz-assistant';
  list.append(article);
  const streamed = createMarkdownBlock();
  article.append(streamed.element);
  for (let at = 0; at < TEXT.length; at += 23) {
    streamed.append(TEXT.slice(at, at + 23));
    await tick();
  }
  streamed.finish();
  await until(() => !streamed.busy, 'the streamed answer did not finish');
  const md = streamed.element;
  const problems = [];
  if (md.querySelectorAll('.katex').length < 150) problems.push('formulas not typeset');
  if (!md.querySelector('.katex-display')) problems.push('no display formula');
  if (!md.textContent.includes('bilet kosztuje $40.')) problems.push('the price did not stay text');
  if (!md.querySelector('.cz-code .hljs-keyword')) problems.push('code not coloured');
  if (md.querySelector('a[href^="javascript"], img, .katex .cz-btn, .katex [class*="cz-"]')) problems.push('hostile TeX became markup');
  if (md.querySelectorAll('a[href="https://vantel.example/r"]').length !== 230) problems.push('the late reference did not make its links');
  await document.fonts.ready;
  if (!document.fonts.check('16px KaTeX_Main')) problems.push('the formula font is not loaded');
  if (window.__pwned !== undefined) problems.push('a script ran');

  const again = document.createElement('article');
  again.className = 'cz-msg cz-assistant';
  list.append(again);
  const reopened = createMarkdownBlock({ text: TEXT });
  again.append(reopened.element);
  await until(() => !reopened.busy, 'the reopened answer did not finish');
  if (plainForm(reopened.element).innerHTML !== plainForm(md).innerHTML) problems.push('streamed and reopened differ');
  again.remove();
  // The screenshot shows the end of the numbered list and what follows.
  list.scrollTop = 900;
  return problems;
}

run().then(
  (problems) => report(problems.length ? 'ANSWERS-FAILED ' + problems.join('; ') : 'ANSWERS OK'),
  (e) => report('ANSWERS-FAILED ' + String((e && e.stack) || e)),
);
