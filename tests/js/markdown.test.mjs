// The chat's Markdown: what model text may and may not become on the page,
// and the cut that lets a streamed answer keep its finished part.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import fc from 'fast-check';
import markdownit from 'markdown-it';

import { createMarkdown, isAllowedLink, stableCut } from '../../site/src/czat/markdown.js';

const render = createMarkdown(markdownit);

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

// Documents of blocks that a cut must never split wrongly: paragraphs,
// headings, quotes, tables, fenced code with blank lines inside (and fence
// lines that do not close it).
const block = fc.oneof(
  fc.constantFrom('Zwykły akapit z **pogrubieniem**.', '# Nagłówek', '> cytat\n> dalej', '| a | b |\n|---|---|\n| 1 | 2 |', 'linia\nciąg dalszy'),
  // List items, tight and (joined by the blank line between blocks) loose.
  fc.constantFrom('- punkt', '* punkt\n* drugi', '1. krok', '2) krok\n   ciąg dalszy', '- [x] zadanie'),
  fc.tuple(fc.constantFrom('```', '~~~', '````'), fc.array(fc.constantFrom('kod', '', '  wcięty', '```js', '~~'), { maxLength: 5 })).map(
    ([fence, lines]) => [fence + 'js', ...lines, fence].join('\n'),
  ),
);
const doc = fc.array(block, { minLength: 1, maxLength: 8 }).map((blocks) => blocks.join('\n\n') + '\n');

test('text before a cut renders alone as it does in the whole, whatever follows', () => {
  fc.assert(
    fc.property(doc, fc.nat(), (text, at) => {
      const prefix = text.slice(0, at % (text.length + 1));
      const cut = stableCut(prefix);
      assert.ok(cut <= prefix.length);
      assert.equal(render(text.slice(0, cut)) + render(text.slice(cut)), render(text));
    }),
    { numRuns: 300 },
  );
});

test('scanning on from an earlier cut finds the same cut as a fresh scan', () => {
  fc.assert(
    fc.property(doc, fc.array(fc.nat(), { maxLength: 6 }), (text, stops) => {
      let cut = 0;
      for (const stop of [...stops.map((s) => s % (text.length + 1))].sort((a, b) => a - b).concat(text.length)) {
        const prefix = text.slice(0, stop);
        cut = stableCut(prefix, cut);
        assert.equal(cut, stableCut(prefix));
      }
    }),
    { numRuns: 200 },
  );
});

test('a cut waits for the first line after a blank line, outside fences, not indented', () => {
  const cases = [
    ['a\n\nb\n', 3],
    ['a\n\nb', 0],
    ['a\n\n1', 0],
    ['a\n\n', 0],
    ['a\n\n  b', 0],
    ['- a\n\n- b', 0],
    ['1. a\n\n2. b\n\nc\n', 12],
    ['```\nx\n\ny\n', 0],
    ['```\nx\n```\n\nz\n', 11],
    ['```\nx\n```js\n\nz', 0],
    ['~~~\n```\n\n~~~\n\nz\n', 14],
  ];
  for (const [text, want] of cases) assert.equal(stableCut(text), want, JSON.stringify(text));
});
