// The texts a regular expression's every match must contain: what the
// desktop application may filter files by. A wrong text would hide matches,
// so every case is also checked against the engine itself: each match of
// the expression on a sample holds one of the texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { requiredLiterals } from '../../site/src/czat/regex-literals.js';

test('required texts of expressions, checked against the engine', () => {
  const cases = [
    ['foo', ['foo'], ['a foo b']],
    ['foo|bar', ['foo', 'bar'], ['bar', 'foo']],
    ['a.*bcd', ['bcd'], ['a---bcd']],
    ['fo+d', ['fo'], ['fooood']],
    ['(ab|cd)ef', ['abef', 'cdef'], ['xcdef']],
    ['\\bword\\b', ['word'], ['a word']],
    ['[abc]xyz', ['xyz'], ['bxyz']],
    ['a{2}bc', ['abc'], ['aabc']],
    ['a{', ['a{'], ['a{']],
    ['(?=abc)def', ['def'], []],
    ['colou?r', ['colo'], ['color', 'colour']],
    ['Zażółć.*gęślą', ['Zażółć'], ['Zażółć tę gęślą']],
    ['\\d+px', ['px'], ['12px']],
    ['ab\\.cd\\u0041', ['ab.cdA'], ['ab.cdA']],
    ['^import\\s+', ['import'], ['import x']],
    ['(?:foo|bar)+baz', ['foobaz', 'barbaz'], ['foobarbaz']],
    ['(?<n>ab)\\k<n>', ['ab'], ['abab']],
    ['[]a]b', ['a]b'], []],
    ['x?', null, ['', 'x']],
    ['a|b*', null, ['', 'a']],
    ['.*', null, ['']],
    ['(', null, []],
    ['\\uD800', null, []],
  ];
  for (const [pattern, expected, samples] of cases) {
    const got = requiredLiterals(pattern);
    assert.deepEqual(got, expected, pattern);
    if (!got) continue;
    for (const sample of samples) {
      for (const flags of ['', 'i']) {
        const m = new RegExp(pattern, flags).exec(sample);
        assert.ok(m, `${pattern} should match ${sample}`);
        assert.ok(got.some((t) => m[0].toLowerCase().includes(t.toLowerCase())), `${pattern} on ${sample}`);
      }
    }
  }
});

// Random expressions from a small alphabet: every match the engine finds
// holds one of the required texts.
test('required texts hold for every match of random expressions', () => {
  const pieces = ['a', 'b', 'ab', '.', 'a*', 'b+', '(a|b)', '(ab|ba)', 'c?', '[ab]', '\\b', '(?:a|bc)+', 'a{2}', '|'];
  let seed = 7;
  const rnd = (n) => ((seed = (seed * 1103515245 + 12345) % 2147483648) % n);
  const words = [];
  for (let i = 0; i < 300; i++) {
    let w = '';
    for (let k = rnd(12); k > 0; k--) w += 'abc '[rnd(4)];
    words.push(w);
  }
  for (let i = 0; i < 2000; i++) {
    let pattern = '';
    for (let k = 1 + rnd(5); k > 0; k--) pattern += pieces[rnd(pieces.length)];
    let re;
    try {
      re = new RegExp(pattern, 'g');
    } catch {
      continue;
    }
    const need = requiredLiterals(pattern);
    if (!need) continue;
    for (const w of words) {
      for (const m of w.matchAll(re)) assert.ok(need.some((t) => m[0].includes(t)), `${pattern} ${JSON.stringify(need)} on ${w}`);
    }
  }
});
