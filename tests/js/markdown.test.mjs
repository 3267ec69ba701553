// The chat's Markdown: what model text may and may not become on the page,
// formulas and highlighted code included.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import fc from 'fast-check';
import hljs from '@highlightjs/cdn-assets/es/highlight.min.js';
import katex from 'katex';
import markdownit from 'markdown-it';

import { createMarkdown, isAllowedLink } from '../../site/src/czat/markdown.js';

const { render } = createMarkdown({ markdownit, katex, hljs });
const mathOf = (html) => [...html.matchAll(/<annotation encoding="application\/x-tex">([^<]*)<\/annotation>/g)].map((m) => m[1]);

test('only absolute web and mail addresses are links', () => {
  const cases = [
    ['https://vantel.example/a?b#c', true],
    ['http://localhost:8080/', true],
    ['mailto:ola@vantel.example', true],
    [' HTTPS://VANTEL.EXAMPLE ', true],
    ['javascript:alert(1)', false],
    ['JaVaScRiPt:alert(1)', false],
    ['java\tscript:alert(1)', false],
    ['data:text/html,<script>alert(1)</script>', false],
    ['vbscript:msgbox', false],
    ['file:///etc/passwd', false],
    ['tel:+48123', false],
    ['/czat/', false],
    ['notatki/a.md', false],
    ['', false],
  ];
  for (const [url, want] of cases) assert.equal(isAllowedLink(url), want, url);
});

test('raw HTML stays text, bad links stay text, images become links', () => {
  const cases = [
    ['<img src=x onerror="alert(1)">', '<p>&lt;img src=x onerror=&quot;alert(1)&quot;&gt;</p>\n'],
    ['<script>alert(1)</script>', '<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>\n'],
    ['[x](javascript:alert(1))', '<p>[x](javascript:alert(1))</p>\n'],
    ['<javascript:alert(1)>', '<p>&lt;javascript:alert(1)&gt;</p>\n'],
    ['[x](data:text/html;base64,PHNjcmlwdD4=)', '<p>[x](data:text/html;base64,PHNjcmlwdD4=)</p>\n'],
    ['[x](/czat/)', '<p>[x](/czat/)</p>\n'],
    ['[x](https://vantel.example "t")', '<p><a href="https://vantel.example" title="t">x</a></p>\n'],
    ['![wykres](https://obrazki.example/a.png)', '<p><a href="https://obrazki.example/a.png">wykres</a></p>\n'],
    ['![](https://obrazki.example/a.png)', '<p><a href="https://obrazki.example/a.png">https://obrazki.example/a.png</a></p>\n'],
    ['![x](javascript:alert(1))', '<p>![x](javascript:alert(1))</p>\n'],
    ['[x](https://a.example/"onmouseover="alert(1))', '<p><a href="https://a.example/%22onmouseover=%22alert(1)">x</a></p>\n'],
  ];
  for (const [md, want] of cases) assert.equal(render(md), want, md);
});

test('GitHub tables, task lists and strikethrough', () => {
  const html = render('- [ ] a\n- [x] b\n- c [ ] d\n\n|a|b|\n|-|-:|\n|1|2|\n\n~~weg~~');
  assert.ok(html.includes('<li class="cz-task"><input type="checkbox" disabled aria-label="a">a</li>'), html);
  assert.ok(html.includes('<li class="cz-task"><input type="checkbox" disabled checked aria-label="b">b</li>'), html);
  assert.ok(html.includes('<li>c [ ] d</li>'), html);
  assert.ok(html.includes('<td style="text-align:right">2</td>'), html);
  assert.ok(html.includes('<s>weg</s>'), html);
  // A task marker in a paragraph outside a list is text.
  assert.equal(render('[x] nie lista'), '<p>[x] nie lista</p>\n');
});

test('formulas between the four pairs of delimiters; prices and half-written ones stay text', () => {
  const cases = [
    // [source, formulas typeset (their source), displayed ones]
    ['Pole: $\\pi r^2$.', ['\\pi r^2'], 0],
    ['Wzór \\(a+b\\) w zdaniu', ['a+b'], 0],
    ['$$\\sum_{i=1}^n i$$', ['\\sum_{i=1}^n i'], 1],
    ['\\[\nx^2\n\\]', ['x^2'], 1],
    ['$$\na\n\nb\n$$', [], 0],
    ['Kosztuje $40, a tamto $50.', [], 0],
    ['$40 i $x$', ['x'], 0],
    ['$ x $', [], 0],
    ['\\$x\\$ i `$y$`', [], 0],
    ['$$\nniezamknięty wzór', [], 0],
    ['$$a$$ i $$b$$', ['a', 'b'], 2],
    ['- $x$\n- krok', ['x'], 0],
  ];
  for (const [md, formulas, displays] of cases) {
    const html = render(md);
    assert.deepEqual(mathOf(html), formulas, md);
    assert.equal((html.match(/class="katex-display"/g) || []).length, displays, md);
  }
  assert.match(render('Kosztuje $40, a tamto $50.'), /<p>Kosztuje \$40, a tamto \$50\.<\/p>/);
});

test('hostile TeX becomes text: no link, no class, no style, no loop, no freeze', () => {
  const cases = [
    '$\\href{javascript:alert(1)}{kliknij}$',
    '$\\url{https://zly.example/}$',
    '$\\htmlClass{cz-btn}{x}$',
    '$\\htmlId{cz-app}{x}$',
    '$\\htmlStyle{position:fixed;inset:0}{x}$',
    '$\\htmlData{cz-copy=1}{x}$',
    '$\\includegraphics{https://zly.example/a.png}$',
    '$\\def\\a{\\a}\\a$',
    '$\\def\\a{\\a\\a}\\a$',
    '$' + '{'.repeat(6000) + 'x' + '}'.repeat(6000) + '$',
    '$$' + 'x+'.repeat(500000) + '1$$',
  ];
  for (const md of cases) {
    const html = render(md);
    assert.doesNotMatch(html, /<a\s|<img|\sid="|class="[^"]*cz-(?!math)|\sdata-|style="[^"]*position/, md.slice(0, 40));
  }
  // A formula the typesetter gives up on, or one too long, is shown as its source.
  assert.match(render(cases[9]), /<code class="cz-math-source">\{\{\{/);
  assert.match(render(cases[10]), /<code class="cz-math-source">x\+x\+/);
  assert.match(render(cases[7]), /class="katex-error" title="ParseError: KaTeX parse error: Too many expansions/);
});

test('code is coloured for a known language and plain for any other name', () => {
  assert.match(render('```js\nconst a = 1;\n```'), /<pre><code class="language-js"><span class="hljs-keyword">const<\/span> a = <span class="hljs-number">1<\/span>;\n<\/code><\/pre>/);
  const cases = [
    ['```nieznany\n<b>x</b>\n```', '<pre><code class="language-nieznany">&lt;b&gt;x&lt;/b&gt;\n</code></pre>\n'],
    ['```constructor\nx\n```', '<pre><code class="language-constructor">x\n</code></pre>\n'],
    ['```__proto__\nx\n```', '<pre><code class="language-__proto__">x\n</code></pre>\n'],
    ['```"><img src=x onerror=alert(1)>\nx\n```', '<pre><code class="language-&quot;&gt;&lt;img">x\n</code></pre>\n'],
    ['```../../etc/passwd\nx\n```', '<pre><code class="language-../../etc/passwd">x\n</code></pre>\n'],
    ['```\n<i>x</i>\n```', '<pre><code>&lt;i&gt;x&lt;/i&gt;\n</code></pre>\n'],
  ];
  for (const [md, want] of cases) assert.equal(render(md), want, md);
});
