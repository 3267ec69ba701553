import { test } from 'node:test';
import assert from 'node:assert/strict';

import { messageOf } from '../../site/src/czat/errors.js';

test('engine failures reach the page in Polish with their own text kept; the app\'s own texts pass unchanged', () => {
  let notIterable;
  try {
    const [a] = {};
    void a;
  } catch (err) {
    notIterable = err;
  }
  const cases = [
    [notIterable, `wewnętrzny błąd programu (${notIterable.message})`],
    [new RangeError('Invalid string length'), 'wewnętrzny błąd programu (Invalid string length)'],
    [new TypeError('Failed to fetch'), 'nie udało się połączyć z serwerem (Failed to fetch)'],
    [new Error('Nie ma pliku „a.md”.'), 'Nie ma pliku „a.md”.'],
    ['tekst', 'tekst'],
  ];
  for (const [err, text] of cases) assert.equal(messageOf(err), text);
});
