import { test } from 'node:test';
import assert from 'node:assert/strict';

import { cutLongLines } from '../../site/src/czat/long-lines.js';

test('lines over the display limit are cut with a note; shorter text comes back as it was', () => {
  const cases = [
    ['', ''],
    ['krótki\nwiersz\n', 'krótki\nwiersz\n'],
    ['abcdefghij', 'abcdefghij'],
    ['abcdefghijkl\nok\n', 'abcdefghij … [wiersz skrócony w widoku, pominięte znaki: 2]\nok\n'],
    // A character outside the basic plane straddling the limit stays whole.
    ['abcdefghi\u{1F600}xyz', 'abcdefghi … [wiersz skrócony w widoku, pominięte znaki: 5]'],
  ];
  for (const [text, shown] of cases) assert.equal(cutLongLines(text, 10), shown);
});

test('a 3,000,000-character line is cut to the limit', () => {
  const huge = 'x'.repeat(3_000_000);
  const shown = cutLongLines(`początek\n${huge}\nkoniec`);
  const lines = shown.split('\n');
  assert.equal(lines.length, 3);
  assert.equal(lines[0], 'początek');
  assert.ok(lines[1].startsWith('x'.repeat(10_000) + ' … [wiersz skrócony'));
  assert.ok(lines[1].length < 10_100);
  assert.equal(lines[2], 'koniec');
});
