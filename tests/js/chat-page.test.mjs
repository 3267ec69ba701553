// The chat page's pieces that need no DOM: reading a turn's event stream
// however the bytes are cut, the diagram's column layout and summary line,
// and the file tree.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { readTurnEvents } from '../../site/src/czat/turn-reader.js';
import { layoutGraph, summaryText } from '../../site/src/czat/diagram-view.js';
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
