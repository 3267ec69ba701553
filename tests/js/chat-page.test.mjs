// The chat page's pieces that need no DOM: reading a turn's event stream
// however the bytes are cut, the diagram's column layout and summary line,
// and the file tree.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { readTurnEvents } from '../../site/src/czat/turn-reader.js';
import { layoutGraph, summaryText } from '../../site/src/czat/diagram-view.js';
import { visibleText, clipText } from '../../site/src/czat/visible-text.js';
import { buildTree } from '../../site/src/czat/files-view.js';

function responseOf(pieces) {
  const enc = new TextEncoder();
  return new Response(
    new ReadableStream({
      start(c) {
        for (const p of pieces) c.enqueue(typeof p === 'string' ? enc.encode(p) : p);
        c.close();
      },
    }),
  );
}

test('turn events arrive whole whatever the chunking, bad lines are passed over', async () => {
  const events = [
    { type: 'init', conversation_id: 'abc-0123456789' },
    { type: 'text', text: 'Zażółć gęślą jaźń 🚀' },
    { type: 'done', ok: true },
  ];
  const text = `${JSON.stringify(events[0])}\n\n  nie json\n[1,2]\n${JSON.stringify(events[1])}\r\n${JSON.stringify(events[2])}`;
  const bytes = new TextEncoder().encode(text);
  // Every cut point, multi-byte characters split included; the last line has
  // no newline.
  for (let cut = 1; cut < bytes.length; cut += 7) {
    const got = [];
    await readTurnEvents(responseOf([bytes.slice(0, cut), bytes.slice(cut)]), (ev) => got.push(ev));
    assert.deepEqual(got, events, `cut at ${cut}`);
  }
  const oneByOne = [];
  await readTurnEvents(responseOf([...bytes].map((b) => Uint8Array.of(b))), (ev) => oneByOne.push(ev));
  assert.deepEqual(oneByOne, events);
});

test('diagram columns follow the page order, only present categories, nodes in graph order', () => {
  const graph = {
    files: [
      { path: 'notatki/a.md', category: 'notatka' },
      { path: 'CLAUDE.md', category: 'instrukcja' },
      { path: 'x.md', category: 'nieznana' },
      { path: 'notatki/b.md', category: 'notatka' },
      { path: 'kontekst/ja.md', category: 'kontekst' },
    ],
    edges: [],
  };
  const layout = layoutGraph(graph);
  assert.deepEqual(layout.columns.map((c) => c.category), ['instrukcja', 'kontekst', 'notatka', 'inne']);
  assert.deepEqual(layout.columns[2].nodes.map((n) => n.path), ['notatki/a.md', 'notatki/b.md']);
  const a = layout.pos.get('notatki/a.md');
  const b = layout.pos.get('notatki/b.md');
  assert.equal(a.x, b.x);
  assert.ok(b.y > a.y);
  assert.ok(layout.pos.get('CLAUDE.md').x < layout.pos.get('kontekst/ja.md').x);
});

test('diagram summary line', () => {
  const cases = [
    [{ files: [{}, {}], edges: [{}], truncated: false, skipped: 0 }, '2 pliki, 1 powiązanie.'],
    [
      { files: [{}], edges: [], truncated: true, skipped: 3, limits: { maxFileBytes: 200000 } },
      '1 plik, 0 powiązań. Diagram nie obejmuje wszystkich plików (limit liczby plików albo czasu). Pominięto 3 pliki większe niż 200 kB.',
    ],
    [
      { files: Array(22).fill({}), edges: Array(12).fill({}), skipped: 25, limits: { maxFileBytes: 200000 } },
      '22 pliki, 12 powiązań. Pominięto 25 plików większych niż 200 kB.',
    ],
    [
      { files: Array(3812).fill({}), edges: [], truncated: true, listed: 5000, skipped: 0 },
      '3812 plików, 0 powiązań. Diagram obejmuje 3812 z 5000 plików; pozostałe nie zmieściły się w limicie czasu albo rozmiaru.',
    ],
    [
      { files: Array(5).fill({}), edges: [], truncated: true, listed: 5, skipped: 0 },
      '5 plików, 0 powiązań. Nie wszystkie powiązania zostały sprawdzone: zabrakło czasu.',
    ],
  ];
  for (const [graph, want] of cases) assert.equal(summaryText(graph), want);
});

test('file tree nests folders and keeps files at their level', () => {
  const tree = buildTree([{ path: 'a.md' }, { path: 'k/ja.md' }, { path: 'k/g/x.txt' }, { path: 'k/b.md' }]);
  assert.deepEqual(tree.files.map((f) => f.name), ['a.md']);
  const k = tree.dirs.get('k');
  assert.deepEqual(k.files.map((f) => f.path), ['k/ja.md', 'k/b.md']);
  assert.deepEqual(k.dirs.get('g').files.map((f) => f.name), ['x.txt']);
});

test('diagram folders: boxes per folder, folded past the start budget, links to a folded box counted', () => {
  const files = [{ path: 'README.md', category: 'instrukcja', label: 'README.md' }];
  for (const dir of ['a', 'b']) files.push({ path: `projekty/${dir}/README.md`, category: 'projekt', label: 'README.md' });
  for (let i = 0; i < 130; i++) files.push({ path: `notatki/${i % 2}/n${i}.md`, category: 'notatka', label: `n${i}.md` });
  const edges = [
    { source: 'README.md', target: 'projekty/a/README.md' },
    { source: 'README.md', target: 'notatki/0/n0.md' },
    { source: 'README.md', target: 'notatki/0/n2.md' },
    { source: 'notatki/0/n0.md', target: 'notatki/0/n2.md' },
  ];
  const graph = { files, edges };
  const start = layoutGraph(graph);
  const item = (layout, id) => layout.items.find((it) => it.id === id);
  // 65 notes a folder is past the start budget: those stay folded, their
  // parent and the small folders open.
  assert.deepEqual([...start.atStart].sort(), ['notatki', 'projekty', 'projekty/a', 'projekty/b']);
  assert.equal(item(start, 'dir:notatki/0').open, false);
  assert.equal(item(start, 'dir:notatki/0').files, 65);
  assert.equal(start.shown, 3);
  // Two links into the folded box are one arrow counted twice; the link inside it is none.
  assert.deepEqual(
    start.edges.map((e) => [e.from, e.to, e.count]).sort(),
    [['README.md', 'dir:notatki/0', 2], ['README.md', 'projekty/a/README.md', 1]],
  );
  // Repeated names carry their folder; a unique one none.
  assert.deepEqual(['README.md', 'projekty/a/README.md'].map((p) => start.pos.get(p).folder), ['', 'projekty/a']);
  // A box holds its files: inside it, below its head.
  const open = layoutGraph(graph, { open: new Set(['notatki/0']), atStart: start.atStart });
  const box = item(open, 'dir:notatki/0');
  const n0 = open.pos.get('notatki/0/n0.md');
  assert.ok(n0.x > box.x && n0.x + n0.w < box.x + box.w && n0.y > box.y && n0.y + n0.h <= box.y + box.h);
  assert.equal(open.shown, 68);
  assert.ok(open.edges.some((e) => e.from === 'notatki/0/n0.md' && e.to === 'notatki/0/n2.md'));
  // The user's folding wins over the start.
  assert.equal(item(layoutGraph(graph, { closed: new Set(['projekty']), atStart: start.atStart }), 'dir:projekty').open, false);
  // A filter shows only matches (by path or label, case and Polish letters folded), every folder open.
  const filtered = layoutGraph(graph, { filter: 'N7 ', atStart: start.atStart });
  const want = ['n7', 'n70', 'n71', 'n72', 'n73', 'n74', 'n75', 'n76', 'n77', 'n78', 'n79'].map((n) => `notatki/${n.slice(1) % 2}/${n}.md`);
  assert.deepEqual(filtered.items.filter((it) => it.kind === 'file').map((it) => it.path).sort(), want.sort());
  assert.ok(filtered.items.filter((it) => it.kind === 'dir').every((it) => it.open));
  assert.equal(filtered.matched, 11);
  assert.deepEqual(filtered.columns.map((c) => c.category), ['notatka']);
  assert.equal(layoutGraph(graph, { filter: 'żadne' }).items.length, 0);
});

test('names are shown as they are: invisible and direction characters as their codes, cut whole', () => {
  const rows = [
    ['zwykły.md', 'zwykły.md'],
    ['fa\u202Ecod.md', 'fa⟨U+202E⟩cod.md'],
    ['a\u2066b\u200Fc\td', 'a⟨U+2066⟩b⟨U+200F⟩c⟨U+0009⟩d'],
    ['<b onclick="x">.md', '<b onclick="x">.md'],
  ];
  for (const [name, shown] of rows) assert.equal(visibleText(name), shown);
  assert.equal(clipText('abcdef', 4), 'abc…');
  assert.equal(clipText('a/b/c/d.md', 6, { fromStart: true }), '…/d.md');
  // A surrogate pair is never cut in half.
  assert.equal(clipText('😀😀😀😀', 3), '😀😀…');
  assert.equal(clipText('krótki', 10), 'krótki');
});
