// A streamed answer renders exactly as the whole text does, wherever the
// pieces were cut, and keeps what it finished: only the piece still
// arriving is rendered again.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import fc from 'fast-check';
import hljs from '@highlightjs/cdn-assets/es/highlight.min.js';
import katex from 'katex';
import markdownit from 'markdown-it';

import { createMarkdown } from '../../site/src/czat/markdown.js';
import { createMarkdownStream } from '../../site/src/czat/markdown-stream.js';

const { md, render } = createMarkdown({ markdownit, katex, hljs });

// The text given in pieces cut at `cuts`, each piece followed by an
// update (as one frame would), then finished. `budget`: lines read per
// update before it stops (as a slice's deadline would), 0 for no limit.
function streamed(text, cuts, { budget = 0 } = {}) {
  const s = createMarkdownStream(md);
  let at = 0;
  const deadline = () => budget > 0 && ++reads % budget === 0;
  let reads = 0;
  for (const c of [...cuts].sort((a, b) => a - b)) {
    s.append(text.slice(at, c));
    at = c;
    s.update(deadline);
  }
  s.append(text.slice(at));
  s.finish();
  while (!s.update(deadline));
  return s;
}

// Answers built of the blocks models write, with the troublesome kinds
// among them: lists tight and loose, nested, with fences and lazy lines;
// tables with rows that end them; fences with blank lines and fence-like
// lines inside; formulas, closed and not; reference links defined before
// and after their use; no-break-space lines; joined by one to three line
// breaks and written with LF or CRLF.
const line = fc.constantFrom('Akapit z **pogrubieniem** i [link][r1].', 'tekst $x^2$ i $40', 'ciąg dalszy', '\u00a0', '[r1]', '[R1][]', '# Nagłówek', '> cytat', '---', '***', '    wcięty kod', '  - wcięty punkt');
const item = fc.tuple(
  fc.constantFrom('- ', '* ', '1. ', '2) ', '- [ ] '),
  fc.array(fc.constantFrom('punkt', 'punkt [r2]', '\n  dalej', '\n  - pod', '\n\n  drugi akapit', '\n  ```\n  kod\n\n  ```', '\nleniwy', '\n  $$\n  a\n  $$'), { minLength: 1, maxLength: 3 }),
).map(([m, parts]) => m + parts.join(''));
const list = fc.tuple(fc.array(item, { minLength: 1, maxLength: 5 }), fc.constantFrom('\n', '\n\n')).map(([items, sep]) => items.join(sep));
const table = fc.tuple(
  fc.constantFrom('| a | b |\n|---|:-:|', 'x | y\n--- | ---', 'Wstęp:\n| a |\n|---|'),
  fc.array(fc.constantFrom('| 1 | 2 |', '| $a$ | [r1] |', '3 | 4', '| tylko jeden |', '- przerywa', '## też przerywa', 'zwykły', '$$'), { maxLength: 5 }),
).map(([head, rows]) => [head, ...rows].join('\n'));
const fence = fc.tuple(
  fc.constantFrom('```', '~~~', '````'),
  fc.constantFrom('js', 'python', 'nieznany', '"><img src=x>', ''),
  fc.array(fc.constantFrom('kod', '', '  wcięty', '```js', '~~', '- nie lista', '$$'), { maxLength: 5 }),
).map(([f, lang, lines]) => [f + lang, ...lines, f].join('\n'));
const math = fc.constantFrom('$$\na+b\n$$', '$$ x $$', '\\[\n\\frac{1}{2}\n\\]', '$$\nniezamknięte', 'Cena $40 i $50.', 'Tekst\n$$\ny\n$$\n- po wzorze');
const definition = fc.constantFrom('[r1]: https://vantel.example/a', '[R2]: https://vantel.example/b "t"', '[r1]: https://vantel.example/c', '[r3]: /nie-link');
const block = fc.oneof(line, list, table, fence, math, definition, fc.array(line, { minLength: 2, maxLength: 3 }).map((l) => l.join('\n')));
const answer = fc
  .tuple(fc.array(fc.tuple(block, fc.constantFrom('\n', '\n\n', '\n\n\n')), { minLength: 1, maxLength: 8 }), fc.constantFrom('\n', '\r\n'), fc.boolean())
  .map(([parts, eol, endsWithBreak]) => {
    let text = parts.map(([b, sep]) => b + sep).join('');
    if (!endsWithBreak) text = text.replace(/\n+$/, '');
    return eol === '\n' ? text : text.replace(/\n/g, eol);
  });
// And text of no shape at all, built of the characters that open blocks.
const soup = fc
  .array(fc.constantFrom('a', 'b c', '- ', '* ', '1. ', '2) ', '# ', '> ', '```', '~~~', '    ', '  ', '\t', '|', '---', '$$', '$', '\\[', '\\]', '[r]', '[r]: https://x.example', '\u00a0', ' ', '\n', '\n', '\r\n', '\r', '=', '**'), { minLength: 1, maxLength: 40 })
  .map((p) => p.join(''));

const cutsOf = (text, cuts) => cuts.map((c) => c % (text.length + 1));

test('streamed in any pieces, and reopened in slices, an answer renders as the whole text', () => {
  for (const [gen, runs] of [
    [answer, 600],
    [soup, 1500],
  ]) {
    fc.assert(
      fc.property(gen, fc.array(fc.nat(), { maxLength: 12 }), fc.nat(6), (text, cuts, budget) => {
        const want = render(text);
        assert.equal(streamed(text, cutsOf(text, cuts)).toHtml(), want, JSON.stringify(text));
        assert.equal(streamed(text, [], { budget }).toHtml(), want, JSON.stringify(text));
      }),
      { numRuns: runs },
    );
  }
});

test('the faults of the earlier renderer', () => {
  const cases = [
    // "```\r" closes a fence: later blocks are still cut and kept.
    'Tekst\r\n\r\n```js\r\nx\r\n```\r\n\r\nDalej\r\n\r\nI dalej\r\n',
    // A line of only a no-break space continues the paragraph.
    'Pierwsza linia\n\u00a0\ndruga linia\n\nNastępny akapit\n',
    // A reference defined after its use, many pieces later.
    '[przewodnik] na początku.\n\n' + 'Akapit.\n\n'.repeat(50) + '[przewodnik]: https://vantel.example/p\n',
    // An item after a blank line makes the whole list loose, earlier items too.
    '- a\n- b\n- c\n\n- d\n',
  ];
  for (const text of cases) {
    const s = streamed(text, Array.from({ length: text.length }, (_, i) => i));
    assert.equal(s.toHtml(), render(text), JSON.stringify(text));
  }
  // The CRLF fence closes: the block after it is kept, not redone.
  const s = createMarkdownStream(md);
  s.append('```\r\nx\r\n```\r\n\r\nDalej\r\n\r\nI\r\n');
  s.update();
  assert.deepEqual(s.takeChanges().map((c) => c.piece.text), ['```\r\nx\r\n```\r\n\r\n', 'Dalej\r\n\r\n']);
  assert.equal(s.pending.html, '<p>I</p>\n');
});

test('a long list, table or text grows by its last piece only', () => {
  const shapes = [
    ['list', (i) => `- punkt ${i} z **pogrubieniem**\n`, 'item'],
    ['ordered loose list', (i) => `${i + 1}. krok ${i}\n\n   opis kroku\n\n`, 'item'],
    ['nested list', (i) => `- punkt ${i}\n  - pod ${i}\n    - głębiej\n`, 'item'],
    ['table', (i) => (i === 0 ? '| a | b |\n|---|---|\n' : `| ${i} | ${'x'.repeat(i % 7)} |\n`), 'rows'],
    ['prose', (i) => `Akapit ${i} z $x_${i}$ i [linkiem](https://vantel.example/${i}).\n\n`, 'block'],
  ];
  for (const [name, unit, kind] of shapes) {
    const s = createMarkdownStream(md);
    let text = '';
    let largest = 0;
    const kinds = new Set();
    for (let i = 0; i < 600; i++) {
      const piece = unit(i);
      // Each unit arrives in two pieces, cut in its middle.
      for (const part of [piece.slice(0, piece.length >> 1), piece.slice(piece.length >> 1)]) {
        s.append(part);
        text += part;
        s.update();
        const changes = s.takeChanges();
        for (const c of changes) if (c.op === 'add') kinds.add(c.piece.kind);
        // Nothing finished is rendered again (the loose list's second
        // item makes it loose once, early).
        if (i > 2) assert.ok(changes.every((c) => c.op !== 'update'), name);
        largest = Math.max(largest, s.pending?.html.length ?? 0, ...changes.map((c) => c.piece?.html.length ?? 0));
      }
    }
    assert.ok(largest < 5000, `${name}: the largest piece rendered was ${largest} characters`);
    s.finish();
    s.update();
    assert.equal(s.toHtml(), render(text), name);
    assert.deepEqual([...kinds].filter((k) => k !== 'block'), kind === 'block' ? [] : [kind], name);
  }
});

test('a long table ends where its rows lack too many cells, counted over all its batches', () => {
  const head = '|' + ' h |'.repeat(150) + '\n|' + '---|'.repeat(150) + '\n';
  const rows = (n, row) => Array.from({ length: n }, (_, i) => row(i)).join('');
  // Each short row lacks 149 cells; a row with more cells than the header
  // counts against those, even rows and batches before.
  const short = (i) => `| wiersz ${i} ${'x'.repeat(30)} |\n`;
  const cases = [
    [head + rows(600, short) + '\nDalej\n', 'wiersz 440'],
    [head + rows(20, () => '|' + ' a |'.repeat(400) + '\n') + rows(600, short), 'wiersz 473'],
    // One very wide row: the batches after it may lack far more cells
    // than one batch on its own could.
    [head + '|' + 'a|'.repeat(70400) + '\n' + rows(1000, (i) => `${i}\n`), '<p>911\n'],
    // An escaped pipe is no cell border.
    [head + rows(600, (i) => `| ${i} \\| b | c \\|\n`), '<p>| 442 '],
  ];
  for (const [text, endsAt] of cases) {
    const want = render(text);
    assert.ok(want.includes(endsAt), `the table ends at ${endsAt}`);
    const cuts = Array.from({ length: Math.ceil(text.length / 997) }, (_, i) => i * 997);
    assert.equal(streamed(text, cuts).toHtml(), want, endsAt);
    assert.equal(streamed(text, []).toHtml(), want, endsAt);
  }
});
