import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fc from 'fast-check';

import {
  buildGraph, GRAPH_LIMITS, categoryOf, labelOf, titleOf, visibleOnDiagram, comparePaths,
  buildEdges, scanWorkspace, mentionPatterns, createLiteralMatcher,
} from '../../site/src/czat/graph-core.js';

const enc = new TextEncoder();

/** A store of { path: text | bytes | { data, listedSize, lastModified, missing } }. */
function graphStore(tree) {
  const calls = { reads: [], subs: new Set(), inFlight: 0, maxInFlight: 0 };
  const entry = (v) => (v && typeof v === 'object' && !(v instanceof Uint8Array) ? v : { data: v });
  const bytes = (v) => (typeof v === 'string' ? enc.encode(v) : v);
  return {
    calls,
    async listWorkspace(sub) {
      calls.subs.add(sub);
      return Object.entries(tree).map(([path, v]) => {
        const e = entry(v);
        return { path, size: e.listedSize ?? bytes(e.data ?? '').length, lastModified: e.listedTime ?? '2024-01-02T03:04:05.678Z' };
      });
    },
    async getFile(sub, path) {
      calls.subs.add(sub);
      calls.reads.push(path);
      calls.inFlight++;
      calls.maxInFlight = Math.max(calls.maxInFlight, calls.inFlight);
      await new Promise((r) => setTimeout(r, 1));
      calls.inFlight--;
      const e = entry(tree[path]);
      if (e.missing) return null;
      return { body: bytes(e.data ?? ''), lastModified: 'lastModified' in e ? e.lastModified : '2024-05-06T07:08:09.010Z' };
    },
  };
}

function edgesOf(tree) {
  const files = Object.keys(tree).sort(comparePaths).map((path) => ({ path, label: labelOf(path), text: tree[path] }));
  return buildEdges(files).edges.map((e) => `${e.source}->${e.target}`);
}

describe('node rules', () => {
  test('visibility', () => {
    const yes = ['a.md', 'x/y.TXT', 'projekty/old/x.md', 'a/b/c/d/e/f/g.md', 'README.MD', 'Old/x.md', 'a.b.md'];
    const no = ['', 'a/', '_backup/x.md', '.claude/x.md', 'old/x.md', 'archiwum/x.md', 'a/b/c/d/e/f/g/h.md',
      'node_modules/x.md', 'a/node_modules/x.md', 'a/_x/y.md', '.x.md', 'x.pdf', 'md', '.md', 'a//b.md'];
    for (const p of yes) assert.equal(visibleOnDiagram(p), true, p);
    for (const p of no) assert.equal(visibleOnDiagram(p), false, p);
    assert.equal(visibleOnDiagram('a/b.md', 0), false);
    assert.equal(visibleOnDiagram('a/b.md', { maxDepth: 1 }), true);
  });

  test('walk order uses Polish collation, then code units, prefix first', () => {
    const paths = ['ż.md', 'z.md', 'b.md', 'ą.md', 'a/x.md', 'a.md', 'Z.md', 'ź.md', 'a/x.md/y.md', 'ś/a.md', 's.md', 'é.md', 'e\u0301.md'];
    assert.deepEqual([...paths].sort(comparePaths), [
      'a/x.md', 'a/x.md/y.md', 'a.md', 'ą.md', 'b.md', 'e\u0301.md', 'é.md', 's.md', 'ś/a.md', 'z.md', 'Z.md', 'ź.md', 'ż.md',
    ]);
  });

  test('categories', () => {
    const rows = [
      ['CLAUDE.md', 'instrukcja'], ['readme.md', 'instrukcja'], ['Ja.md', 'kontekst'], ['firma.md', 'kontekst'],
      ['brain.md', 'asystent'], ['mini-oppy.md', 'asystent'], ['Skill-X.MD', 'skill'], ['skill-x.txt', 'inne'],
      ['notes.md', 'inne'], ['asystenci/brain.md', 'asystent'], ['assistants/a/b.md', 'asystent'],
      ['skills/r/SKILL.md', 'skill'], ['context/a.md', 'kontekst'], ['AI-firma/x.md', 'firma'],
      ['ai-firma/x.md', 'inne'], ['AI-wspolne/x.md', 'firma'], ['projekty/old/x.md', 'projekt'],
      ['notatki/x.md', 'notatka'], ['content/a.md', 'magazyn'], ['magazyn-tresci/a.md', 'magazyn'], ['inne/x.md', 'inne'],
    ];
    for (const [path, category] of rows) assert.equal(categoryOf(path), category, path);
  });

  test('labels', () => {
    const rows = [
      ['brain.md', '@brain'], ['asystenci/Brain.MD', '@Brain'], ['asystenci/x/brain.md', 'brain.md'],
      ['skille/research/SKILL.md', '/research'], ['skills/pisanie/skill.MD', '/pisanie'], ['skille/x.md', 'x.md'],
      ['skille/a/b/SKILL.md', 'SKILL.md'], ['Skill-Pisanie.md', '/Pisanie'], ['kontekst/ja.md', 'ja.md'],
      ['notatki/brain.md', 'brain.md'],
    ];
    for (const [path, label] of rows) assert.equal(labelOf(path), label, path);
  });

  test('titles', () => {
    const rows = [
      ['---\nname: x\ndescription:   Asystent do planowania\n---\n# Nagłówek', 'Asystent do planowania'],
      ['---\r\ndescription: Opis\r\n---\r\n# H', 'Opis'],
      ['---\nname: x\n---\n\n# Tytuł\ntekst', 'Tytuł'],
      ['  ---  \ndescription: a\n--- \n# H', 'H'],
      ['---\nbez zamknięcia\nkolejna', 'bez zamknięcia'],
      ['---\n description: wcięty\n---\npierwsza', 'pierwsza'],
      ['---\ntitle: a\n---', ''],
      ['Zwykła linia\n## Sekcja', 'Sekcja'],
      ['\n\n  Pierwsza  \nDruga', 'Pierwsza'],
      ['### \t Tytuł z tabem', 'Tytuł z tabem'],
      ['#', ''],
      ['', ''],
      ['x'.repeat(90), 'x'.repeat(90)],
      ['x'.repeat(91), 'x'.repeat(87) + '...'],
      ['---\ndescription: ' + 'd'.repeat(100) + '\n---', 'd'.repeat(90)],
    ];
    for (const [text, title] of rows) assert.equal(titleOf(text), title, JSON.stringify(text));
  });
});

describe('links', () => {
  test('by path, with the neighbour rules', () => {
    const rows = [
      ['Zobacz kontekst/ja.md.', true], ['(kontekst/ja.md)', true], ['kontekst/ja.md', true],
      ['kontekst/ja.md-old', false], ['xkontekst/ja.md', false], ['żkontekst/ja.md', false],
      ['1kontekst/ja.md', false], ['kontekst/ja.mdą', false], ['𝒜kontekst/ja.md', false], ['𝒜 kontekst/ja.md', true],
      ['ja.md', true], ['/ja.md', false], ['_ja.md', false],
    ];
    for (const [text, linked] of rows) {
      const edges = edgesOf({ 'kontekst/ja.md': '', 'notatki/plan.md': text });
      assert.deepEqual(edges, linked ? ['notatki/plan.md->kontekst/ja.md'] : [], text);
    }
  });

  test('by name only when the name is unique', () => {
    assert.deepEqual(edgesOf({ 'a/plan.md': '', 'b/plan.md': '', 'n.md': 'zob. plan.md' }), []);
    assert.deepEqual(edgesOf({ 'a/plan.md': '', 'b/Plan.md': '', 'n.md': 'zob. plan.md' }), []);
    assert.deepEqual(edgesOf({ 'a/plan.md': '', 'n.md': 'zob. plan.md' }), ['n.md->a/plan.md']);
  });

  test('assistants by @label', () => {
    const tree = (text) => ({ 'brain.md': '', 'asystenci/brain.md': '', 'n.md': text });
    assert.deepEqual(edgesOf(tree('zapytaj @brain, proszę')), ['n.md->asystenci/brain.md', 'n.md->brain.md']);
    for (const text of ['x@brain', '@@brain', '.@brain', '@brainy', '@brain-x', '@brain_1']) {
      assert.deepEqual(edgesOf(tree(text)), [], text);
    }
    assert.deepEqual(edgesOf(tree('/@brain.')), ['n.md->asystenci/brain.md', 'n.md->brain.md']);
  });

  test('skills by /label and folder path', () => {
    const tree = (text) => ({ 'skille/research/SKILL.md': '', 'n.md': text });
    for (const text of ['użyj /research teraz', 'patrz skille/research/', 'skille/research/SKILL.md', '(/research)', 'skille/research/x']) {
      assert.deepEqual(edgesOf(tree(text)), ['n.md->skille/research/SKILL.md'], text);
    }
    for (const text of ['a/research', 'x:/research', '-/research', '/researcher', '/research-2', 'xskille/research/']) {
      assert.deepEqual(edgesOf(tree(text)), [], text);
    }
    assert.deepEqual(edgesOf({ 'skill-pisz.md': '', 'n.md': 'wywołaj /pisz' }), ['n.md->skill-pisz.md']);
  });

  test('no self links, no links from empty texts, sorted by target then source', () => {
    assert.deepEqual(edgesOf({ 'a.md': 'ja jestem a.md' }), []);
    assert.deepEqual(edgesOf({ 'a.md': '', 'b.md': 'a.md c.md', 'c.md': 'a.md b.md', 'd.md': 'c.md' }),
      ['b.md->a.md', 'c.md->a.md', 'c.md->b.md', 'b.md->c.md', 'd.md->c.md']);
  });

  test('a passed deadline stops the linking', () => {
    const files = [{ path: 'a.md', label: 'a.md', text: 'b.md' }, { path: 'b.md', label: 'b.md', text: 'a.md' }];
    assert.deepEqual(buildEdges(files, Date.now() - 1), { edges: [], truncated: true });
    assert.equal(buildEdges(files).truncated, false);
  });

  test('the automaton finds exactly the literals that occur', () => {
    const unit = fc.constantFrom('a', 'b', 'ab', 'ą', '\ud835', '\udc9c', '𝒜', '/');
    const word = fc.array(unit, { minLength: 1, maxLength: 6 }).map((u) => u.join(''));
    fc.assert(
      fc.property(fc.array(word, { minLength: 1, maxLength: 12 }), fc.array(word, { maxLength: 15 }), (literals, textParts) => {
        const text = textParts.join('');
        const found = createLiteralMatcher(literals).findIn(text).sort((x, y) => x - y);
        const expected = literals.map((l, i) => (text.includes(l) ? i : -1)).filter((i) => i >= 0);
        assert.deepEqual(found, expected);
      }),
      { numRuns: 3000 },
    );
  });

  test('equals testing every pattern of every file against every text', () => {
    const pool = ['brain.md', 'asystenci/brain.md', 'skille/research/SKILL.md', 'skill-pisz.md', 'kontekst/ja.md',
      'notatki/ja.md', 'a/plan.md', 'plan.md', 'n.md', 'notatki/n-2.md', 'notatki/𝒜.md', 'x/\udc9c.md'];
    const fragment = fc.constantFrom(...pool, 'ja.md', 'plan.md', '@brain', '/research', 'skille/research/', '/pisz',
      ' ', 'x', '.', '-', '/', '@', ':', 'ż', '𝒜', '_', '٣', 'Ⅻ', '\ud835', '\udc9c', '𝒜.md');
    const folderArb = fc.uniqueArray(fc.constantFrom(...pool), { minLength: 1 }).chain((paths) =>
      fc.tuple(fc.constant(paths), fc.array(fc.array(fragment, { maxLength: 8 }).map((f) => f.join('')), { minLength: paths.length, maxLength: paths.length })));
    fc.assert(
      fc.property(folderArb, ([paths, texts]) => {
        const files = paths.map((path, i) => ({ path, label: labelOf(path), text: texts[i] })).sort((x, y) => comparePaths(x.path, y.path));
        const patterns = mentionPatterns(files);
        const naive = [];
        files.forEach((target, t) => files.forEach((source, s) => {
          if (s !== t && source.text && patterns[t].some((p) => p.re.test(source.text))) naive.push(`${source.path}->${target.path}`);
        }));
        assert.deepEqual(buildEdges(files).edges.map((e) => e.id), naive);
      }),
      { numRuns: 1500 },
    );
  });
});

describe('reading and building', () => {
  test('limits, skips and node fields', async () => {
    const store = graphStore({
      'kontekst/ja.md': '# Ja\nkim jestem',
      'asystenci/brain.md': '---\ndescription: Mózg\n---\nczytaj kontekst/ja.md',
      'duzy.md': 'x'.repeat(250000),
      'rośnie.md': { data: 'y'.repeat(200001), listedSize: 10 },
      'zniknął.md': { data: 'a', missing: true },
      'obraz.md': new Uint8Array([0x89, 0x50, 0, 1]),
      'bez-daty.md': { data: 'z', lastModified: 'nie data' },
      'z-listy.md': { data: 'w', lastModified: undefined },
      'x.pdf': 'pdf',
      '_kopia/a.md': 'a',
    });
    const graph = await buildGraph(store, 'lokalny');
    assert.deepEqual([...store.calls.subs], ['lokalny']);
    assert.deepEqual(graph, {
      root: 'Twój folder w czacie',
      files: [
        { path: 'asystenci/brain.md', category: 'asystent', label: '@brain', title: 'Mózg', mtimeMs: Date.parse('2024-05-06T07:08:09.010Z'), size: 48 },
        { path: 'bez-daty.md', category: 'inne', label: 'bez-daty.md', title: 'z', mtimeMs: 0, size: 1 },
        { path: 'kontekst/ja.md', category: 'kontekst', label: 'ja.md', title: 'Ja', mtimeMs: Date.parse('2024-05-06T07:08:09.010Z'), size: 15 },
        { path: 'obraz.md', category: 'inne', label: 'obraz.md', title: '', mtimeMs: Date.parse('2024-05-06T07:08:09.010Z'), size: 4 },
        { path: 'z-listy.md', category: 'inne', label: 'z-listy.md', title: 'w', mtimeMs: Date.parse('2024-01-02T03:04:05.678Z'), size: 1 },
      ],
      edges: [{ id: 'asystenci/brain.md->kontekst/ja.md', source: 'asystenci/brain.md', target: 'kontekst/ja.md' }],
      truncated: false,
      skipped: 2,
      listed: 5,
      limits: { maxFileBytes: 200000, maxFiles: null, maxTextBytes: 64000000, budgetMs: 22000 },
    });
    assert.ok(!store.calls.reads.includes('duzy.md'), 'a file listed too big is never read');
  });

  test('no fixed file cap: 1001 files give 1001 nodes, read at most 16 at a time in walk order', async () => {
    const tree = {};
    for (let i = 1000; i >= 0; i--) tree[`n/${String(i).padStart(4, '0')}.md`] = `plik ${i}`;
    const store = graphStore(tree);
    const graph = await buildGraph(store, 's');
    assert.equal(graph.files.length, 1001);
    assert.equal(graph.truncated, false);
    assert.equal(graph.listed, 1001);
    assert.equal(store.calls.maxInFlight, GRAPH_LIMITS.concurrency);
    assert.deepEqual(store.calls.reads, Object.keys(tree).sort());
  });

  test('the time and text budgets cover a prefix in walk order and say how many files there were', async () => {
    const tree = {};
    for (let i = 0; i < 40; i++) tree[`n/${String(i).padStart(2, '0')}.md`] = 'x'.repeat(100) + ` n/${String(i + 1).padStart(2, '0')}.md`;
    const prefix = (graph) => Object.keys(tree).sort().slice(0, graph.files.length);
    // The text budget: 10 files of 107 bytes fit in 1100.
    const byText = await buildGraph(graphStore(tree), null, { maxTextBytes: 1100 });
    assert.deepEqual([byText.files.length, byText.truncated, byText.listed], [10, true, 40]);
    assert.deepEqual(byText.files.map((f) => f.path), prefix(byText));
    assert.equal(byText.edges.length, 9, 'links only among the covered files');
    // The time budget: every read moves the clock on by 10 ms.
    const realNow = Date.now;
    let clock = realNow();
    Date.now = () => clock;
    try {
      const store = graphStore(tree);
      const read = store.getFile;
      store.getFile = (...args) => {
        clock += 10;
        return read(...args);
      };
      const byTime = await buildGraph(store, null, { budgetMs: 95, concurrency: 1 });
      assert.deepEqual([byTime.files.length, byTime.truncated, byTime.listed], [10, true, 40]);
      assert.deepEqual(byTime.files.map((f) => f.path), prefix(byTime));
    } finally {
      Date.now = realNow;
    }
  });

  test('options override the limits', async () => {
    const graph = await buildGraph(graphStore({ 'a.md': 'a', 'b.md': 'bb', 'c.md': 'c' }), null, { maxFiles: 2, maxFileBytes: 1 });
    assert.deepEqual(graph.files.map((f) => f.path), ['a.md', 'c.md']);
    assert.equal(graph.skipped, 1);
    assert.equal(graph.truncated, false);
    assert.deepEqual(graph.limits, { maxFileBytes: 1, maxFiles: 2, maxTextBytes: 64000000, budgetMs: 22000 });
  });

  test('a spent budget reads nothing and says so', async () => {
    const store = graphStore({ 'a.md': 'a', 'b.md': 'b' });
    const scan = await scanWorkspace(store, null, { budgetMs: -1 });
    assert.deepEqual([scan.files, scan.truncated, store.calls.reads], [[], true, []]);
  });
});
