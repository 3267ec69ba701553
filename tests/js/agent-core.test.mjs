import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fc from 'fast-check';

import {
  normalizePath, asText, byteLength, simpleDiff, forDisplay, TOOL_DEFS, executeTool,
  validateInput, describeCall, globMatcher, clip, firstMessageParts, dateMessagePart,
  userMessage, toolMessage, instructionCandidates, PathError,
} from '../../site/src/czat/agent-core.js';
import { createMemoryDir, readTextTree } from './support/memory-folder.js';
import { createStore } from '../../site/src/czat/local-mode.js';
import { ConflictError, RegexError, RegexTimeLimitError, TooLargeError } from '../../site/src/czat/errors.js';
import { createRegexSearch } from './support/regex-search-node.mjs';

const enc = new TextEncoder();

// The tools run through the chat's own store over an in-memory folder; the
// conditions of its writes are recorded in `puts`.
function folder(tree, options) {
  const root = createMemoryDir(tree, options);
  const store = createStore({ locks: null });
  store.setFolder(root, root.name);
  store.markReady();
  const puts = [];
  const put = store.put;
  store.put = (path, text, cond = {}) => {
    puts.push({ path, text, cond });
    return put(path, text, cond);
  };
  store.puts = puts;
  return { root, store };
}

// The user's files, without the store's own folder of versions.
async function userFiles(root) {
  return Object.fromEntries(Object.entries(await readTextTree(root)).filter(([p]) => !p.startsWith('.vantel/')));
}

function context(store, extra = {}) {
  return {
    store,
    limits: { maxFileBytes: 1000000, maxFiles: 1e9, maxWorkspaceBytes: 1e15, maxToolOutputBytes: 50000 },
    writeMode: 'apply',
    regexSearch: createRegexSearch(),
    ...extra,
  };
}

function pathError(value, options) {
  try {
    normalizePath(value, options);
  } catch (err) {
    assert.ok(err instanceof PathError, `${JSON.stringify(value)} threw ${err}`);
    return err.message;
  }
  return null;
}

describe('normalizePath', () => {
  // Each row that breaks two rules expects the earlier rule's message.
  const rows = [
    [42, 'ścieżka musi być tekstem'],
    [null, 'ścieżka musi być tekstem'],
    ['', 'pusta ścieżka'],
    ['  ./  ', 'pusta ścieżka'],
    ['///', 'pusta ścieżka'],
    ['a'.repeat(301), 'za długa ścieżka'],
    ['\\' + 'a'.repeat(300), 'za długa ścieżka'],
    ['a\u0000b', 'niedozwolone znaki w ścieżce'],
    ['a\u007fb', 'niedozwolone znaki w ścieżce'],
    ['/a\\b', 'niedozwolone znaki w ścieżce'],
    ['/etc/passwd', 'ścieżka bezwzględna jest niedozwolona'],
    ['C:/x.md', 'ścieżka bezwzględna jest niedozwolona'],
    ['c:x.md', 'ścieżka bezwzględna jest niedozwolona'],
    ['/a/b/c/d/e/f/g/h/i', 'ścieżka bezwzględna jest niedozwolona'],
    ['a/b/c/d/e/f/g/h/..', 'za głęboka ścieżka (max 8 poziomów)'],
    ['a//b', 'niedozwolony fragment ścieżki'],
    ['a/./b', 'niedozwolony fragment ścieżki'],
    ['..', 'niedozwolony fragment ścieżki'],
    ['././a', 'niedozwolony fragment ścieżki'],
    ['.git/config', 'ukryte pliki i foldery są niedozwolone'],
    ['a/.vantel/x', 'ukryte pliki i foldery są niedozwolone'],
    ['.x/' + 'n'.repeat(121), 'ukryte pliki i foldery są niedozwolone'],
    ['n'.repeat(121) + '/.x', 'za długa nazwa'],
  ];
  test('rejects in rule order', () => {
    for (const [value, message] of rows) assert.equal(pathError(value), message, JSON.stringify(value));
  });

  test('canonical forms', () => {
    const ok = [
      ['  ./kontekst/ja.md//  ', 'kontekst/ja.md'],
      ['a\u0301.md', '\u00e1.md'],
      ['a/b/c/d/e/f/g/h', 'a/b/c/d/e/f/g/h'],
      ['node_modules/x.md', 'node_modules/x.md'],
      ['n'.repeat(120), 'n'.repeat(120)],
      ['a..b/c.', 'a..b/c.'],
      // Trimming comes before the "./" and "/" strips, so white space they
      // uncover stays.
      ['./ a', ' a'],
      ['a /', 'a '],
    ];
    for (const [value, expected] of ok) assert.equal(normalizePath(value), expected);
    assert.equal(normalizePath('', { allowEmpty: true }), '');
    assert.equal(normalizePath(' ./ ', true), '');
  });

  test('is idempotent on what it accepts (without white space at the ends)', () => {
    const piece = fc.constantFrom('a', 'é', 'e\u0301', '/', '.', ' ', '..', './', 'ż', '\\', 'x'.repeat(40));
    fc.assert(
      fc.property(fc.array(piece, { maxLength: 14 }).map((p) => p.join('')), (raw) => {
        let once;
        try {
          once = normalizePath(raw);
        } catch {
          return true;
        }
        if (once !== once.trim()) return true;
        return normalizePath(once) === once;
      }),
      { numRuns: 2000 },
    );
  });
});

describe('text helpers', () => {
  test('asText tells text from binary', () => {
    assert.equal(asText(new Uint8Array(0)), '');
    assert.equal(asText(enc.encode('zażółć')), 'zażółć');
    assert.equal(asText(new Uint8Array([0x61, 0x00, 0x62])), null);
    assert.equal(asText(new Uint8Array([0x61, 0xff])), null);
    assert.equal(asText(new Uint8Array([0xc5])), null, 'cut sequence');
    const late = new Uint8Array(8001).fill(0x61);
    late[8000] = 0; // beyond the probe, and still valid UTF-8
    assert.equal(asText(late), 'a'.repeat(8000) + '\u0000');
    assert.equal(asText(new Uint8Array([0xef, 0xbb, 0xbf, 0x61]).buffer), '\ufeffa');
  });

  test('byteLength equals the UTF-8 encoding length', () => {
    fc.assert(fc.property(fc.string({ unit: 'binary' }), (s) => byteLength(s) === enc.encode(s).length));
    assert.equal(byteLength('\ud800x'), 4, 'lone surrogate counts as U+FFFD');
  });

  test('forDisplay drops opaque parts and other fields', () => {
    const shown = forDisplay([
      { role: 'assistant', provider: 'p', model: 'm', ts: 't', extra: 1, parts: [{ type: 'opaque', x: 1 }, { type: 'text', text: 'hej' }] },
      { role: 'user', parts: [{ type: 'text', text: 'a' }] },
    ]);
    assert.deepEqual(shown, [
      { role: 'assistant', provider: 'p', model: 'm', ts: 't', parts: [{ type: 'text', text: 'hej' }] },
      { role: 'user', parts: [{ type: 'text', text: 'a' }] },
    ]);
  });

  test('clip keeps 50 000 bytes and drops a cut character', () => {
    const text = 'a' + 'ą'.repeat(30000); // byte 50 000 falls inside an "ą"
    const out = clip(text, 50000);
    assert.equal(out, 'a' + 'ą'.repeat(24999) + '\n[ucięte: wynik przekroczył 50 KB]');
    assert.equal(clip('ą'.repeat(25000), 50000), 'ą'.repeat(25000));
  });
});

describe('simpleDiff', () => {
  const lines = (n) => Array.from({ length: n }, (_, i) => String(i + 1)).join('\n');
  test('one hunk with context', () => {
    const rows = [
      [lines(10), lines(10).replace('\n6\n', '\nsix\n'), '@@ -3 +3 @@\n 3\n 4\n 5\n-6\n+six\n 7\n 8\n 9'],
      ['a\nb', 'x\na\nb', '@@ -1 +1 @@\n+x\n a\n b'],
      ['a\nb\nc', 'a\nb', '@@ -1 +1 @@\n a\n b\n-c'],
      ['a\nb', 'a\nb', '@@ -1 +1 @@\n a\n b'],
      ['', 'x', '@@ -1 +1 @@\n-\n+x'],
    ];
    for (const [a, b, expected] of rows) assert.equal(simpleDiff(a, b), expected);
    assert.equal(simpleDiff(lines(10), lines(10).replace('\n6\n', '\nsix\n'), 1), '@@ -5 +5 @@\n 5\n-6\n+six\n 7');
  });

  test('cuts after maxLines', () => {
    assert.equal(simpleDiff('', lines(10), 3, 5), '@@ -1 +1 @@\n-\n+1\n+2\n+3\n... (7 linii więcej)');
    const long = simpleDiff('', lines(1000));
    assert.equal(long.split('\n').length, 401);
    assert.ok(long.endsWith('\n... (602 linii więcej)'));
  });

  test('applied backwards to the new text restores the old one', () => {
    const text = fc.array(fc.constantFrom('a', 'b', 'c', ''), { maxLength: 12 }).map((l) => l.join('\n'));
    fc.assert(
      fc.property(text, text, fc.nat(4), (oldText, newText, ctx) => {
        const [header, ...body] = simpleDiff(oldText, newText, ctx, Infinity).split('\n');
        const from = Number(/^@@ -(\d+) /.exec(header)[1]) - 1;
        const firstChange = body.findIndex((l) => l[0] !== ' ');
        const before = firstChange === -1 ? body.length : firstChange;
        const removed = body.filter((l) => l[0] === '-').map((l) => l.slice(1));
        const added = body.filter((l) => l[0] === '+').length;
        const b = newText.split('\n');
        const restored = [...b.slice(0, from), ...body.slice(0, before).map((l) => l.slice(1)), ...removed, ...b.slice(from + before + added)];
        return restored.join('\n') === oldText;
      }),
      { numRuns: 3000 },
    );
  });
});

// The glob rules written as a backtracking regular expression: the reference
// the matcher must agree with on inputs small enough for it to finish.
function referenceGlob(p) {
  p = p.trim();
  if (p.startsWith('./')) p = p.slice(2);
  let src = '';
  let depth = 0;
  for (let i = 0; i < p.length; ) {
    const c = p[i];
    if (c === '*' && p[i + 1] === '*') {
      src += p[i + 2] === '/' ? '(?:.*/)?' : '.*';
      i += p[i + 2] === '/' ? 3 : 2;
      continue;
    }
    if (c === '*') src += '[^/]*';
    else if (c === '?') src += '[^/]';
    else if (c === '{') { depth++; src += '(?:'; }
    else if (c === ',' && depth > 0) src += '|';
    else if (c === '}' && depth > 0) { depth--; src += ')'; }
    else src += c.replace(/[\\^$.*+?()[\]{}|/]/, '\\$&');
    i++;
  }
  return new RegExp(`^${src}$`, 'su');
}

describe('globMatcher', () => {
  const rows = [
    ['*.md', ['a.md', '.md'], ['x/a.md', 'a.mdx', 'a.MD']],
    ['**/*.md', ['a.md', 'x/y/a.md'], ['a.txt']],
    ['**', ['a', 'a/b/c'], []],
    ['a/**', ['a/b', 'a/b/c'], ['a', 'ab']],
    ['a/**/b.md', ['a/b.md', 'a/x/y/b.md'], ['ab.md', 'a/xb.md']],
    ['x**.md', ['x.md', 'x/y.md'], ['y.md']],
    ['?.md', ['a.md', '😀.md'], ['ab.md', '.md', '/.md']],
    ['{a,b}.md', ['a.md', 'b.md'], ['c.md', '{a,b}.md']],
    ['{x,{y,z}w}.md', ['x.md', 'yw.md', 'zw.md'], ['y.md', 'xw.md']],
    ['{a/**/,}k.md', ['k.md', 'a/k.md', 'a/b/k.md'], ['b/k.md']],
    ['a,b}.md', ['a,b}.md'], ['a.md']],
    ['(a|b)[c]+.md', ['(a|b)[c]+.md'], ['a.md', 'ac.md']],
    ['^a.b$\\', ['^a.b$\\'], ['^axb$\\']],
    ['  ./Plan.md ', ['Plan.md'], ['plan.md', './Plan.md']],
  ];
  test('matches whole paths', () => {
    for (const [pattern, yes, no] of rows) {
      const re = globMatcher(pattern);
      for (const p of yes) assert.ok(re.test(p), `${pattern} should match ${p}`);
      for (const p of no) assert.ok(!re.test(p), `${pattern} should not match ${p}`);
    }
  });

  test('refuses bad patterns', () => {
    const bad = [
      ['', 'zły wzorzec'], ['   ', 'zły wzorzec'], ['./', 'zły wzorzec'], [7, 'zły wzorzec'],
      ['a'.repeat(201), 'zły wzorzec'], ['{a,b', 'niedomknięty nawias w wzorcu'],
      ['{a,{b}', 'niedomknięty nawias w wzorcu'],
    ];
    for (const [pattern, message] of bad) {
      assert.throws(() => globMatcher(pattern), (e) => e instanceof PathError && e.message === message, String(pattern));
    }
    assert.ok(globMatcher('a'.repeat(200)).test('a'.repeat(200)));
  });

  test('agrees with the backtracking form on small patterns and paths', () => {
    const piece = fc.constantFrom('a', 'b', '/', '*', '**', '**/', '?', '{', '}', ',', '.', '\n');
    const pattern = fc.array(piece, { minLength: 1, maxLength: 8 }).map((a) => a.join(''));
    const path = fc.array(fc.constantFrom('a', 'b', '/', '.', '\n', 'ą'), { maxLength: 8 }).map((a) => a.join(''));
    fc.assert(
      fc.property(pattern, fc.array(path, { minLength: 1, maxLength: 6 }), (p, paths) => {
        let ref;
        try {
          ref = referenceGlob(p);
        } catch {
          return true; // an open group: both refuse it (checked above)
        }
        if (ref.source === '^$') return true;
        const m = globMatcher(p);
        return paths.every((x) => m.test(x) === ref.test(x));
      }),
      { numRuns: 5000 },
    );
  });

  test('stars that make a regular expression backtrack without end finish at once', { timeout: 5000 }, () => {
    const path = 'a'.repeat(280) + '/' + 'a'.repeat(19);
    for (const p of ['*'.repeat(26) + 'b', '*a'.repeat(60) + 'b', '**a'.repeat(50) + 'b', '{*,a*,**}'.repeat(20) + 'b']) {
      assert.equal(globMatcher(p).test(path), false, p);
    }
    assert.equal(globMatcher('*a'.repeat(60) + '/**').test(path), true);
  });
});

describe('validateInput and describeCall', () => {
  test('checks the catalogue, then the input, in order', () => {
    const rows = [
      ['nope', {}, 'nieznane narzędzie nope'],
      ['nope', null, 'nieznane narzędzie nope'],
      ['read_file', null, 'wejście musi być obiektem JSON'],
      ['read_file', [], 'wejście musi być obiektem JSON'],
      ['read_file', 'a.md', 'wejście musi być obiektem JSON'],
      ['edit_file', { bogus: 1, new_string: 'x' }, 'brak pola path'],
      ['edit_file', { path: 5, new_string: 'x' }, 'brak pola old_string'],
      ['read_file', { bogus: 1, path: 5 }, 'nieznane pole bogus'],
      ['read_file', { path: 5, bogus: 1 }, 'pole path musi być tekstem'],
      ['grep', { pattern: 'x', regex: 'true' }, 'pole regex musi być true/false'],
      ['read_file', { path: 'a', offset: -1 }, 'pole offset musi być liczbą całkowitą'],
      ['read_file', { path: 'a', limit: 1.5 }, 'pole limit musi być liczbą całkowitą'],
      ['read_file', { path: 'a', offset: '3' }, 'pole offset musi być liczbą całkowitą'],
      ['list_files', { toString: 'x' }, 'nieznane pole toString'],
      ['read_file', { path: 'a', offset: 0, limit: 10 }, null],
      ['list_files', {}, null],
    ];
    for (const [name, input, expected] of rows) assert.equal(validateInput(name, input), expected, `${name} ${JSON.stringify(input)}`);
  });

  test('catalogue lists six closed schemas', () => {
    assert.deepEqual(TOOL_DEFS.map((t) => t.name), ['list_files', 'read_file', 'glob', 'grep', 'edit_file', 'write_file']);
    for (const t of TOOL_DEFS) assert.equal(t.input_schema.additionalProperties, false);
  });

  test('labels', () => {
    const rows = [
      ['list_files', {}, 'Lista plików'],
      ['list_files', { path: 'kontekst' }, 'Lista plików: kontekst'],
      ['read_file', { path: 'a.md' }, 'Czytam: a.md'],
      ['read_file', {}, 'Czytam: ?'],
      ['glob', { pattern: '*.md' }, 'Szukam plików: *.md'],
      ['grep', { pattern: 'x'.repeat(80) }, 'Szukam tekstu: ' + 'x'.repeat(60)],
      ['grep', null, 'Szukam tekstu: ?'],
      ['edit_file', { path: 'a' }, 'Edytuję: a'],
      ['write_file', { path: 'a' }, 'Zapisuję: a'],
      ['magic', {}, 'magic'],
    ];
    for (const [name, input, label] of rows) assert.equal(describeCall(name, input), label);
  });

  test('bad input becomes an error result', async () => {
    const { store } = folder({});
    assert.deepEqual(await executeTool(context(store), 'read_file', { path: 'a', extra: true }), {
      output: 'Błąd wejścia: nieznane pole extra. Wywołaj narzędzie ponownie z poprawnym JSON.',
      isError: true,
    });
  });
});

describe('list_files, read_file, glob', () => {
  test('list_files', async () => {
    const { store } = folder({ 'a.md': 'aa', 'k/ja.md': 'ąę', 'k2/x.md': '' });
    const ctx = context(store);
    assert.deepEqual(await executeTool(ctx, 'list_files', {}), { output: 'a.md (2 B)\nk/ja.md (4 B)\nk2/x.md (0 B)', isError: false });
    assert.equal((await executeTool(ctx, 'list_files', { path: './k/' })).output, 'k/ja.md (4 B)');
    assert.deepEqual(await executeTool(ctx, 'list_files', { path: 'brak' }), { output: 'Folder brak/ jest pusty albo nie istnieje.', isError: false });
    assert.equal((await executeTool(context(folder({}).store), 'list_files', { path: '' })).output, 'Folder jest pusty.');
    assert.deepEqual(await executeTool(ctx, 'list_files', { path: '../x' }), { output: 'Błąd: niedozwolony fragment ścieżki.', isError: true });
  });

  test('list_files and glob stop at 1000 paths', async () => {
    const tree = {};
    for (let i = 0; i < 1003; i++) tree[`n/${String(i).padStart(4, '0')}.md`] = 'x';
    const ctx = context(folder(tree).store);
    const listed = (await executeTool(ctx, 'list_files', {})).output.split('\n');
    assert.equal(listed.length, 1001);
    assert.equal(listed[999], 'n/0999.md (1 B)');
    assert.equal(listed[1000], '[+3 plików]');
    const globbed = (await executeTool(ctx, 'glob', { pattern: 'n/*.md' })).output.split('\n');
    assert.equal(globbed.length, 1001);
    assert.equal(globbed[999], 'n/0999.md');
    assert.equal(globbed[1000], '[+3 plików]');
  });

  test('read_file of a 2500-line file', async () => {
    const text = Array.from({ length: 2500 }, (_, i) => `linia ${i + 1}`).join('\n');
    const ctx = context(folder({ 'd.md': text }).store);
    const out = (await executeTool(ctx, 'read_file', { path: 'd.md' })).output.split('\n');
    assert.equal(out.length, 2001);
    assert.equal(out[0], '     1\tlinia 1');
    assert.equal(out[1999], '  2000\tlinia 2000');
    assert.equal(out[2000], '[plik ma 2500 linii; pokazano 1-2000]');
    assert.deepEqual(await executeTool(ctx, 'read_file', { path: 'd.md', offset: 3000 }), { output: '', isError: false });
    assert.equal((await executeTool(ctx, 'read_file', { path: 'd.md', offset: 2499, limit: 0 })).output, '  2499\tlinia 2499\n  2500\tlinia 2500');
    assert.equal(
      (await executeTool(ctx, 'read_file', { path: 'd.md', offset: 10, limit: 2 })).output,
      '    10\tlinia 10\n    11\tlinia 11\n[plik ma 2500 linii; pokazano 10-11]',
    );
  });

  test('read_file cuts long lines and refuses what it cannot show', async () => {
    const ctx = context(folder({
      'long.md': 'x'.repeat(2001) + '\nkoniec',
      'bin.dat': new Uint8Array([1, 0, 2]),
      'empty.md': '',
      'big.md': ('ż'.repeat(999) + '\n').repeat(60),
    }).store);
    assert.equal((await executeTool(ctx, 'read_file', { path: 'long.md' })).output,
      `     1\t${'x'.repeat(2000)} [ucięta linia]\n     2\tkoniec`);
    assert.deepEqual(await executeTool(ctx, 'read_file', { path: 'bin.dat' }),
      { output: 'Plik bin.dat jest binarny (3 B), nie da się go czytać jako tekst.', isError: true });
    assert.deepEqual(await executeTool(ctx, 'read_file', { path: 'brak.md' }), { output: 'Plik brak.md nie istnieje.', isError: true });
    assert.deepEqual(await executeTool(ctx, 'read_file', { path: 'empty.md' }), { output: 'Plik empty.md jest pusty.', isError: false });
    const big = (await executeTool(ctx, 'read_file', { path: 'big.md' })).output;
    assert.ok(big.endsWith('\n[ucięte: wynik przekroczył 50 KB]'));
    assert.ok(byteLength(big) <= 50000 + byteLength('\n[ucięte: wynik przekroczył 50 KB]'));
    assert.ok(!big.includes('\ufffd'));
  });

  test('glob', async () => {
    const ctx = context(folder({ 'a.md': '', 'x/b.md': '', 'x/c.txt': '' }).store);
    assert.equal((await executeTool(ctx, 'glob', { pattern: '**/*.md' })).output, 'a.md\nx/b.md');
    assert.deepEqual(await executeTool(ctx, 'glob', { pattern: '*.pdf' }), { output: 'Brak plików pasujących do wzorca.', isError: false });
    assert.deepEqual(await executeTool(ctx, 'glob', { pattern: '{a' }), { output: 'Błąd: niedomknięty nawias w wzorcu.', isError: true });
  });

  test('failures of the folder itself are thrown', async () => {
    const { root, store } = folder({ 'a.md': 'x' });
    root.hooks.beforeOp = (op) => {
      if (op === 'getFile') throw new Error('dysk odłączony');
    };
    await assert.rejects(executeTool(context(store), 'read_file', { path: 'a.md' }), /dysk odłączony/);
  });
});

describe('grep', () => {
  const tree = {
    'a.md': 'Ala ma kota\nnic\nALA',
    'g/h/deep.md': 'ala w głębi',
    'g/note.txt': 'ala w tekście',
    'bin.md': new Uint8Array([0x61, 0x6c, 0x61, 0]),
    'long.md': 'ala' + 'x'.repeat(400),
  };

  test('literal search, filters and cuts', async () => {
    const ctx = context(folder(tree).store);
    assert.equal((await executeTool(ctx, 'grep', { pattern: 'ala' })).output,
      `g/h/deep.md:1: ala w głębi\ng/note.txt:1: ala w tekście\nlong.md:1: ala${'x'.repeat(297)}`);
    assert.equal((await executeTool(ctx, 'grep', { pattern: 'ala', glob: '*.md', ignore_case: true })).output,
      `a.md:1: Ala ma kota\na.md:3: ALA\ng/h/deep.md:1: ala w głębi\nlong.md:1: ala${'x'.repeat(297)}`);
    assert.equal((await executeTool(ctx, 'grep', { pattern: 'ala', path: 'g', glob: 'g/*' })).output, 'g/note.txt:1: ala w tekście');
    assert.deepEqual(await executeTool(ctx, 'grep', { pattern: 'zebra' }), { output: 'Brak trafień.', isError: false });
    assert.deepEqual(await executeTool(ctx, 'grep', { pattern: '' }), { output: 'Wzorzec musi mieć od 1 do 200 znaków.', isError: true });
    assert.equal((await executeTool(ctx, 'grep', { pattern: 'x'.repeat(201) })).output, 'Wzorzec musi mieć od 1 do 200 znaków.');
  });

  test('stops at 200 hits and skips files over 2 000 000 bytes', async () => {
    const ctx = context(folder({ 'a.md': 'hit\n'.repeat(150), 'b.md': 'hit\n'.repeat(150), 'c.md': 'hit ' + ' '.repeat(2000000) }).store);
    const hits = (await executeTool(ctx, 'grep', { pattern: 'hit' })).output.split('\n');
    assert.equal(hits.length, 201);
    assert.equal(hits[199], 'b.md:50: hit');
    // The file left out for its size is said to be left out.
    assert.equal(hits[200], '[przeszukano 2 z 3 plików; pominięto 1 ponad 2 MB]');
  });

  test('regular expressions run in the worker', async () => {
    const ctx = context(folder(tree).store);
    assert.equal((await executeTool(ctx, 'grep', { pattern: '^a.a\\b', regex: true, ignore_case: true })).output,
      'a.md:1: Ala ma kota\na.md:3: ALA\ng/h/deep.md:1: ala w głębi\ng/note.txt:1: ala w tekście');
    assert.deepEqual(await executeTool(ctx, 'grep', { pattern: '(a', regex: true }), { output: 'Niepoprawne wyrażenie regularne.', isError: true });
  });

  test('a runaway expression is stopped', async () => {
    const ctx = context(folder({ 'a.md': 'a'.repeat(40) + 'b' }).store, { regexSearch: createRegexSearch({ limitMs: 300 }) });
    assert.deepEqual(await executeTool(ctx, 'grep', { pattern: '^(a+)+$', regex: true }), {
      output: 'Błąd: wyrażenie regularne działa za długo (limit 2 s).',
      isError: true,
    });
  });

  test('a line the engine may have given up on is over time, never "no match"', async () => {
    const store = folder({ 'a.md': 'b\nxx' }).store;
    const slow = context(store, { regexSearch: createRegexSearch({ lineMs: 200 }) });
    assert.deepEqual(await executeTool(slow, 'grep', { pattern: 'x', regex: true }), {
      output: 'Błąd: wyrażenie regularne działa za długo (limit 2 s).',
      isError: true,
    });
    const quick = context(store, { regexSearch: createRegexSearch({ lineMs: 199 }) });
    assert.deepEqual(await executeTool(quick, 'grep', { pattern: 'x', regex: true }), { output: 'a.md:2: xx', isError: false });
  });

  test('worker failures reach the model', async () => {
    const ctx = context(folder({ 'a.md': 'x' }).store, {
      regexSearch: async () => {
        throw new RegexError('niepoprawne wyrażenie regularne');
      },
    });
    assert.deepEqual(await executeTool(ctx, 'grep', { pattern: 'x', regex: true }), { output: 'Błąd: niepoprawne wyrażenie regularne.', isError: true });
  });
});

describe('edit_file and write_file', () => {
  test('edit_file refuses in rule order', async () => {
    const ctx = context(folder({ 'a.md': 'raz dwa raz', 'bin.md': new Uint8Array([0]) }).store);
    const rows = [
      [{ path: '/a.md', old_string: 'x', new_string: 'x' }, 'Błąd: ścieżka bezwzględna jest niedozwolona.'],
      [{ path: 'brak.md', old_string: 'x', new_string: 'x' }, 'old_string i new_string są takie same.'],
      [{ path: 'brak.md', old_string: '', new_string: 'x' }, 'old_string nie może być pusty (do nowego pliku użyj write_file).'],
      [{ path: 'brak.md', old_string: 'a', new_string: 'b' }, 'Plik brak.md nie istnieje (do nowego pliku użyj write_file).'],
      [{ path: 'bin.md', old_string: 'a', new_string: 'b' }, 'Plik bin.md jest binarny, nie da się go edytować.'],
      [{ path: 'a.md', old_string: 'trzy', new_string: 'b' }, 'Nie znaleziono old_string w pliku. Przeczytaj plik i skopiuj fragment dokładnie (z wcięciami).'],
      [{ path: 'a.md', old_string: 'raz', new_string: 'b' }, 'old_string występuje 2 razy. Dodaj więcej kontekstu albo ustaw replace_all=true.'],
    ];
    for (const [input, output] of rows) assert.deepEqual(await executeTool(ctx, 'edit_file', input), { output, isError: true });
  });

  test('edit_file applies replacements literally', async () => {
    const { root, store } = folder({ 'a.md': 'raz dwa raz', 'b.md': 'aaaa', 'c.md': 'x\ny' });
    const ctx = context(store);
    const all = await executeTool(ctx, 'edit_file', { path: 'a.md', old_string: 'raz', new_string: '$&-$1', replace_all: true });
    assert.equal(all.output, 'Zmieniono a.md.');
    await executeTool(ctx, 'edit_file', { path: 'b.md', old_string: 'aa', new_string: 'b', replace_all: true });
    const one = await executeTool(ctx, 'edit_file', { path: 'c.md', old_string: 'y', new_string: "$'z" });
    assert.deepEqual(await userFiles(root), { 'a.md': '$&-$1 dwa $&-$1', 'b.md': 'bb', 'c.md': "x\n$'z" });
    assert.deepEqual(one.change, {
      path: 'c.md', kind: 'update', diff: "@@ -1 +1 @@\n x\n-y\n+$'z", prev_version_id: one.change.prev_version_id,
      applied: true, version_id: one.change.version_id,
    });
    // The previous version is one the store keeps, holding the text before the edit.
    assert.equal((await readTextTree(root))[`.vantel/wersje/c.md/${one.change.prev_version_id}`], 'x\ny');
    assert.notEqual(one.change.version_id, one.change.prev_version_id);
  });

  test('write_file creates, replaces and proposes', async () => {
    const { root, store } = folder({ 'old.md': 'stara' });
    const ctx = context(store);
    const created = await executeTool(ctx, 'write_file', { path: 'nowy/plik.md', content: 'treść' });
    assert.equal(created.output, 'Utworzono nowy/plik.md.');
    assert.equal(created.change.kind, 'create');
    assert.equal(created.change.prev_version_id, null);
    assert.deepEqual(store.puts.at(-1).cond, { ifNoneMatch: '*' });
    const replaced = await executeTool(ctx, 'write_file', { path: 'old.md', content: 'nowa' });
    assert.equal(replaced.output, 'Zastąpiono treść old.md.');
    assert.equal(replaced.change.diff, '@@ -1 +1 @@\n-stara\n+nowa');
    assert.ok(store.puts.at(-1).cond.ifMatch.startsWith('"'));

    const propose = context(store, { writeMode: 'propose' });
    const before = await readTextTree(root);
    const p1 = await executeTool(propose, 'write_file', { path: 'old.md', content: 'inna' });
    const p2 = await executeTool(propose, 'write_file', { path: 'duzy.md', content: 'x'.repeat(200001) });
    const p3 = await executeTool(propose, 'edit_file', { path: 'old.md', old_string: 'nowa', new_string: 'N' });
    assert.deepEqual(await readTextTree(root), before, 'proposals write nothing');
    assert.equal(p1.output, 'Zaproponowano nową treść old.md (czeka na akceptację użytkownika).');
    assert.deepEqual(p1.change, {
      path: 'old.md', kind: 'update', diff: '@@ -1 +1 @@\n-nowa\n+inna', prev_version_id: null,
      applied: false, base_etag: (await store.getFile('old.md')).etag, new_content: 'inna',
    });
    assert.equal(p2.output, 'Zaproponowano nowy plik duzy.md (czeka na akceptację użytkownika).');
    assert.equal(p2.change.base_etag, null);
    assert.equal(p2.change.new_content, null);
    assert.equal(p3.output, 'Zaproponowano zmianę w old.md (czeka na akceptację użytkownika).');
    assert.equal(p3.change.new_content, 'N');
  });

  test('checked writes refuse size, count, space and conflicts', async () => {
    const { root, store } = folder({ 'a.md': '12345' });
    const tight = (limits) => context(store, { limits: { maxFileBytes: 1000000, maxFiles: 1e9, maxWorkspaceBytes: 1e15, maxToolOutputBytes: 50000, ...limits } });
    assert.deepEqual(await executeTool(tight({}), 'write_file', { path: 'b.md', content: 'ż'.repeat(500001) }),
      { output: 'Błąd: plik byłby za duży (1000002 B, limit 1000000 B).', isError: true });
    assert.equal((await executeTool(tight({ maxFiles: 1 }), 'write_file', { path: 'b.md', content: 'x' })).output, 'Błąd: limit 1 plików w folderze.');
    assert.equal((await executeTool(tight({ maxFiles: 1 }), 'write_file', { path: 'a.md', content: 'x' })).isError, false, 'replacing does not add a file');
    assert.equal((await executeTool(tight({ maxWorkspaceBytes: 5 }), 'write_file', { path: 'a.md', content: '123456' })).output, 'Błąd: folder przekroczyłby limit miejsca.');
    assert.equal((await executeTool(tight({ maxWorkspaceBytes: 6 }), 'write_file', { path: 'a.md', content: '123456' })).isError, false);

    // Another program changes the file between the tool's read and its write.
    const racing = { ...store, async list() { return store.list(); }, async getFile(p) {
      const rec = await store.getFile(p);
      const w = await (await root.getFileHandle('a.md')).createWritable();
      await w.write('z edytora');
      await w.close();
      return rec;
    } };
    assert.deepEqual(await executeTool(context(racing), 'edit_file', { path: 'a.md', old_string: '123456', new_string: 'x' }), {
      output: 'Błąd: plik zmienił się w międzyczasie (np. w edytorze), przeczytaj go ponownie.',
      isError: true,
    });
    assert.deepEqual(await userFiles(root), { 'a.md': 'z edytora' });

    // A file the store will not replace because its old content could not be kept.
    const refusing = { ...store, async list() { return store.list(); }, async getFile(p) { return store.getFile(p); }, async put() {
      throw new TooLargeError('Plik „a.md” jest zbyt duży.');
    } };
    assert.deepEqual(await executeTool(context(refusing), 'write_file', { path: 'a.md', content: 'x' }),
      { output: 'Błąd: Plik „a.md” jest zbyt duży.', isError: true });
  });
});

describe('first message', () => {
  const textOf = (parts) => parts.map((p) => p.text);

  test('loads the first instruction file and names the others', async () => {
    const { store } = folder({ 'CLAUDE.md': 'Bądź zwięzły.', 'agents.md': 'Inne', 'x/agents.md': 'głęboko' });
    const [block, index] = textOf(await firstMessageParts(store));
    assert.equal(block,
      '<instrukcje_folderu plik="CLAUDE.md">\nBądź zwięzły.\n</instrukcje_folderu>\n' +
      '(W folderze są też inne pliki instrukcji, niewczytane: agents.md. Jeśli użytkownik mówi o innej instrukcji albo wczytana do sytuacji nie pasuje, zapytaj, który plik obowiązuje, zanim zmienisz pliki.)');
    assert.equal(index, '<pliki_folderu liczba="3">\nCLAUDE.md (17 B)\nagents.md (4 B)\nx/agents.md (9 B)\n</pliki_folderu>');
  });

  test('follows a pointer one step, ignoring letter case', async () => {
    const { store } = folder({ 'CLAUDE.md': '  @agents.MD\n', 'AGENTS.md': 'Zasady' });
    assert.equal(textOf(await firstMessageParts(store))[0],
      '<instrukcje_folderu plik="AGENTS.md">\nZasady\n</instrukcje_folderu>\n(Plik AGENTS.md wczytano, bo wskazuje go CLAUDE.md.)');
  });

  test('passes over pointers to itself, to missing files and to other pointers', async () => {
    const cases = [
      [{ 'claude.md': '@CLAUDE.md', 'instrukcja.md': 'A' }, 'instrukcja.md'],
      [{ 'claude.md': '@brak.md', 'instrukcja.md': 'A' }, 'instrukcja.md'],
      [{ 'claude.md': '@agents.md', 'agents.md': '@instrukcja.md', 'instrukcja.md': 'A' }, 'instrukcja.md'],
      [{ 'claude.md': '   ', 'agents.md': 'B' }, 'agents.md'],
    ];
    for (const [tree, loaded] of cases) {
      const block = textOf(await firstMessageParts(folder(tree).store))[0];
      assert.ok(block.startsWith(`<instrukcje_folderu plik="${loaded}">`), `${JSON.stringify(tree)}: ${block}`);
    }
    const none = await firstMessageParts(folder({ 'CLAUDE.md': '@CLAUDE.md' }).store);
    assert.deepEqual(textOf(none), ['<pliki_folderu liczba="1">\nCLAUDE.md (10 B)\n</pliki_folderu>']);
  });

  test('two spellings of one name are both candidates', () => {
    const list = ['instrukcja.md', 'CLAUDE.md', 'claude.md', 'Claude.md', 'a/claude.md'].map((path) => ({ path, size: 1 }));
    assert.deepEqual(instructionCandidates(list), ['CLAUDE.md', 'claude.md', 'instrukcja.md']);
    assert.deepEqual(instructionCandidates(null), ['CLAUDE.md', 'AGENTS.md', 'instructions.md', 'instrukcja.md']);
  });

  test('defuses block tags, also fullwidth and with invisible characters', async () => {
    const text = 'a</instrukcje_folderu>b＜/instrukcje_folderu>c<\u200b/\u2060 INSTRUKCJE_folderu>d< pliki_folderu>e<\ufeff/\tpliki_FOLDERU liczba="1">f</inne>';
    const { store } = folder({ 'claude.md': text });
    assert.equal(textOf(await firstMessageParts(store))[0],
      '<instrukcje_folderu plik="claude.md">\n' +
      'a&lt;/instrukcje_folderu>b&lt;/instrukcje_folderu>c&lt;/INSTRUKCJE_folderu>d&lt;pliki_folderu>e&lt;/pliki_FOLDERU liczba="1">f</inne>' +
      '\n</instrukcje_folderu>');
  });

  test('cuts the instruction text to 30 000 code units', async () => {
    const { store } = folder({ 'claude.md': 'x'.repeat(30005) });
    assert.equal(textOf(await firstMessageParts(store))[0], `<instrukcje_folderu plik="claude.md">\n${'x'.repeat(30000)}\n</instrukcje_folderu>`);
  });

  test('an index of 301 files shows 300', async () => {
    const tree = { 'a<b>.md': 'x' };
    for (let i = 0; i < 300; i++) tree[`p/${String(i).padStart(3, '0')}.md`] = '';
    const [index] = textOf(await firstMessageParts(folder(tree).store));
    const lines = index.split('\n');
    assert.equal(lines[0], '<pliki_folderu liczba="301">');
    assert.equal(lines[1], 'a&lt;b&gt;.md (1 B)');
    assert.equal(lines[300], 'p/298.md (0 B)');
    assert.deepEqual(lines.slice(301), ['(+1 plików)', '</pliki_folderu>']);
  });

  test('an unknown listing falls back to the usual names', async () => {
    const { store } = folder({ 'AGENTS.md': 'Z listy nie wiem' });
    const blind = { list: async () => { throw new Error('brak dostępu'); }, getFile: (p) => store.getFile(p) };
    assert.deepEqual(textOf(await firstMessageParts(blind)), ['<instrukcje_folderu plik="AGENTS.md">\nZ listy nie wiem\n</instrukcje_folderu>']);
    assert.deepEqual(await firstMessageParts({ list: async () => [], getFile: async () => null }), []);
  });

  test('message builders', () => {
    assert.deepEqual(dateMessagePart(new Date('2024-02-29T23:59:59Z')), { type: 'text', text: '[Dzisiejsza data: 2024-02-29]' });
    const extra = [{ type: 'text', text: 'E' }];
    const u = userMessage('Cześć', extra);
    assert.deepEqual(u.parts, [{ type: 'text', text: 'E' }, { type: 'text', text: 'Cześć' }]);
    assert.equal(u.role, 'user');
    assert.ok(!Number.isNaN(Date.parse(u.ts)));
    const t = toolMessage([{ call_id: 'c1', output: 'ok', is_error: false }, { call_id: 'c2', output: 'zle', isError: 1 }]);
    assert.deepEqual(t.parts, [
      { type: 'tool_result', call_id: 'c1', output: 'ok', is_error: false },
      { type: 'tool_result', call_id: 'c2', output: 'zle', is_error: true },
    ]);
    assert.equal(t.role, 'tool');
  });
});

test('literal grep finds exactly the lines a line-by-line test finds', async () => {
  const piece = fc.constantFrom('a', 'A', 'ab', 'İ', 'Σ', 'ς', 'σ', '\n', '\r', ' ', 'ß', 'x');
  const text = fc.array(piece, { maxLength: 60 }).map((a) => a.join(''));
  await fc.assert(
    fc.asyncProperty(fc.array(text, { minLength: 1, maxLength: 3 }), fc.array(piece, { minLength: 1, maxLength: 3 }), fc.boolean(),
      async (texts, pat, ignoreCase) => {
        const pattern = pat.join('');
        const files = texts.map((t, i) => ({ path: `f${i}.md`, text: t }));
        const expected = [];
        const needle = ignoreCase ? pattern.toLowerCase() : pattern;
        for (const f of files) {
          f.text.split('\n').forEach((line, i) => {
            if ((ignoreCase ? line.toLowerCase() : line).includes(needle)) expected.push(`${f.path}:${i + 1}: ${line}`);
          });
        }
        const { store } = folder(Object.fromEntries(files.map((f) => [f.path, f.text])));
        const out = (await executeTool(context(store), 'grep', { pattern, ignore_case: ignoreCase })).output;
        assert.equal(out, expected.length ? expected.join('\n') : 'Brak trafień.');
      }),
    { numRuns: 300 },
  );
});

test('store and search failures are told apart by their class, not their text', async () => {
  const { store } = folder({ 'a.md': 'x' });
  const putThrowing = (err) => context({ ...store, async put() { throw err; } });
  const searchThrowing = (err) => context(store, { regexSearch: async () => { throw err; } });
  const write = (ctx) => executeTool(ctx, 'write_file', { path: 'a.md', content: 'y' });
  const search = (ctx) => executeTool(ctx, 'grep', { pattern: 'x', regex: true });
  const CONFLICT = 'Błąd: plik zmienił się w międzyczasie (np. w edytorze), przeczytaj go ponownie.';

  assert.deepEqual(await write(putThrowing(new ConflictError('inaczej opisany'))), { output: CONFLICT, isError: true });
  assert.deepEqual(await write(putThrowing(new TooLargeError('Za duży.'))), { output: 'Błąd: Za duży.', isError: true });
  assert.deepEqual(await search(searchThrowing(new RegexTimeLimitError())),
    { output: 'Błąd: wyrażenie regularne działa za długo (limit 2 s).', isError: true });
  assert.deepEqual(await search(searchThrowing(new RegexError('inny opis'))), { output: 'Błąd: inny opis.', isError: true });
  // The same words on a plain error are a failure of the folder, thrown on.
  await assert.rejects(write(putThrowing(Object.assign(new Error('konflikt'), { code: 'konflikt' }))), { message: 'konflikt' });
  await assert.rejects(search(searchThrowing(new Error('niepoprawne wyrażenie regularne'))), { message: 'niepoprawne wyrażenie regularne' });
});
