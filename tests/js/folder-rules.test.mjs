import { test } from 'node:test';
import assert from 'node:assert/strict';

import { skipped, skippedDir, hasEarlyZero, isWellFormed, walkRequest } from '../../site/src/czat/folder-rules.js';

test('which walked files the chat does not show', () => {
  const long = `${'a'.repeat(100)}/${'b'.repeat(100)}/${'c'.repeat(95)}.md`;
  const cases = [
    [long, false],
    [long.replace('.md', 'c.md'), true], // 301 units
    [`${'n'.repeat(117)}.md`, false],
    [`${'n'.repeat(118)}.md`, true], // a name of 121 units
    ['p0/p1/p2/p3/p4/p5/p6/f.md', false],
    ['p0/p1/p2/p3/p4/p5/p6/p7/f.md', true],
    ['a/.git/x.md', true],
    ['.env', true],
    ['node_modules/x.js', true],
    ['a/__MACOSX/b.md', true],
    ['zdjecia/Thumbs.db', true],
    ['Desktop.ini', true],
    ['Icon\r', true],
    ['a\\b.md', true],
    ['a\u0007b.md', true],
    ['a//b.md', true],
    ['notatki/plan.md', false],
  ];
  for (const [path, hidden] of cases) assert.equal(skipped(path), hidden, JSON.stringify(path));
  for (const [name, skip] of [['.vantel', true], ['node_modules', true], ['__MACOSX', true], ['_szkice', false], ['notatki', false]]) {
    assert.equal(skippedDir(name), skip, name);
  }
  assert.deepEqual(walkRequest(), { maxDepth: 8, maxEntries: 200000, skipNames: ['node_modules', '__MACOSX'], skipHidden: true });
});

test('the binary test looks at the first 8000 bytes; lone surrogates are told from pairs', () => {
  const at = (i) => {
    const b = new Uint8Array(9000).fill(0x61);
    b[i] = 0;
    return b;
  };
  assert.equal(hasEarlyZero(at(0)), true);
  assert.equal(hasEarlyZero(at(7999)), true);
  assert.equal(hasEarlyZero(at(8000)), false);
  assert.equal(hasEarlyZero(new Uint8Array(0)), false);
  for (const [text, ok] of [['zwykły', true], ['\u{1F600}', true], ['a\uD800', false], ['\uDC00a', false], ['\uDE00\uD83D', false]]) {
    assert.equal(isWellFormed(text), ok, JSON.stringify(text));
  }
});
