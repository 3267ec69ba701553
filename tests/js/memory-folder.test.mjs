import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createMemoryDir, readTextTree } from './support/memory-folder.js';

test('NFD spelling: names are stored decomposed and matched exactly', async () => {
  const root = createMemoryDir({ 'zażółć/ja.md': 'x' }, { nfd: true });
  const dirs = [];
  for await (const h of root.values()) dirs.push(h);
  const [dir] = dirs;
  assert.equal(dir.name, 'zażółć'.normalize('NFD'));
  await assert.rejects(root.getDirectoryHandle('zażółć'), { name: 'NotFoundError' });
  const sub = await root.getDirectoryHandle(dir.name);
  await sub.getFileHandle('źdźbło.md', { create: true });
  assert.deepEqual(Object.keys(await readTextTree(root)).sort(), ['zażółć/ja.md', 'zażółć/źdźbło.md'].map((p) => p.normalize('NFD')).sort());
});

test('writes land on close; kinds, removal and hooks behave like the real interface', async () => {
  const root = createMemoryDir({ 'a.md': 'stare', 'd/x.md': '1' }, { now: () => 42 });
  const fh = await root.getFileHandle('a.md');
  const w = await fh.createWritable();
  await w.write('nowe');
  assert.equal(await (await fh.getFile()).text(), 'stare', 'not visible before close');
  await w.close();
  const file = await fh.getFile();
  assert.deepEqual([await file.text(), file.size, file.lastModified], ['nowe', 4, 42]);
  await assert.rejects(root.getFileHandle('d'), { name: 'TypeMismatchError' });
  await assert.rejects(root.removeEntry('d'), { name: 'InvalidModificationError' });
  await root.removeEntry('d', { recursive: true });
  root.hooks.beforeOp = (op) => {
    if (op === 'write') throw new Error('dysk pełny');
  };
  const w2 = await fh.createWritable();
  await assert.rejects(w2.write('x'), /dysk pełny/);
  root.hooks.beforeOp = null;
  assert.deepEqual(await readTextTree(root), { 'a.md': 'nowe' });
});

test('refuses what the desktop handles refuse, with the same error names', async () => {
  const root = createMemoryDir({ 'd/x.md': '1', 'a.md': 'a' });
  for (const bad of ['', '.', '..', 'a/b', 'a\\b']) {
    await assert.rejects(root.getFileHandle(bad, { create: true }), TypeError, JSON.stringify(bad));
  }
  const fh = await root.getFileHandle('a.md');
  await assert.rejects(fh.createWritable({ keepExistingData: true }), { name: 'NotSupportedError' });
  const w = await fh.createWritable();
  await assert.rejects(w.write({ type: 'write', position: 3, data: 'x' }), { name: 'NotSupportedError' });
  await assert.rejects(w.seek(0), { name: 'NotSupportedError' });
  await w.close();
  await assert.rejects(w.close(), TypeError);
  // A handle inside a removed folder finds nothing, and writes through it fail.
  const inner = await (await root.getDirectoryHandle('d')).getFileHandle('x.md');
  const late = await inner.createWritable();
  await root.removeEntry('d', { recursive: true });
  await assert.rejects(inner.getFile(), { name: 'NotFoundError' });
  await late.write('y');
  await assert.rejects(late.close(), { name: 'NotFoundError' });
  assert.deepEqual(await readTextTree(root), { 'a.md': '' });
});

test('a case-insensitive folder opens an entry by any case and keeps its spelling', async () => {
  const root = createMemoryDir({ 'CLAUDE.md': 'x' }, { caseInsensitive: true });
  const fh = await root.getFileHandle('claude.md', { create: true });
  assert.equal(fh.name, 'CLAUDE.md');
  assert.deepEqual(Object.keys(await readTextTree(root)), ['CLAUDE.md']);
});
