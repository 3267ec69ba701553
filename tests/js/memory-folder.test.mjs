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
