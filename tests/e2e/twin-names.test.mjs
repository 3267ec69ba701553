// Two files of one folder whose names differ only in their Unicode form
// (one from macOS in NFD, one from elsewhere in NFC), on a real disk through
// the desktop's walk, reads and checked replacement: the assistant's tools
// reach both, each under its own path, and a change of one never touches
// the other.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import * as user from './support/chat-user.mjs';

const NFC = 'zażółć.md'.normalize('NFC');
const NFD = 'zażółć.md'.normalize('NFD');
let folder;
let session;

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vantel-blizniaki-'));
  fs.mkdirSync(path.join(folder, 'notatki'));
  fs.writeFileSync(path.join(folder, 'notatki', NFD), 'rozłożone\n');
  fs.writeFileSync(path.join(folder, 'notatki', NFC), 'złożone\n');
  session = await user.startChatOnFolder(folder);
});

after(async () => {
  await session?.close();
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

test('both spellings are listed, read, searched and changed through the tools', async () => {
  const out = await session.page.evaluate(async () => {
    const { createLocalMode } = await import('/czat/local-mode.js');
    const { executeTool, LIMITS } = await import('/czat/agent-core.js');
    const handle = await window.VantelDesktop.folder.showDirectoryPicker();
    const mode = createLocalMode({});
    mode.store.setFolder(handle, handle.name);
    mode.store.markReady();
    const tool = async (name, input) => (await executeTool({ store: mode.store, limits: LIMITS, writeMode: 'apply' }, name, input)).output;
    return {
      listed: await tool('list_files', {}),
      main: await tool('read_file', { path: 'notatki/zażółć.md' }),
      twin: await tool('read_file', { path: 'notatki/zażółć (NFD).md' }),
      found: await tool('grep', { pattern: 'ożone' }),
      edited: await tool('edit_file', { path: 'notatki/zażółć (NFD).md', old_string: 'rozłożone', new_string: 'zmienione' }),
      // Once the folder's watch has reported the change, too.
      later: await new Promise((r) => setTimeout(r, 800)).then(async () => [
        await tool('read_file', { path: 'notatki/zażółć.md' }),
        await tool('read_file', { path: 'notatki/zażółć (NFD).md' }),
        await tool('list_files', {}),
      ]),
    };
  });
  assert.match(out.listed, /notatki\/zażółć\.md \(10 B\)/);
  assert.match(out.listed, /notatki\/zażółć \(NFD\)\.md \(12 B\)/);
  assert.match(out.listed, /ten w zapisie NFD jest dostępny jako „zażółć \(NFD\)\.md”/);
  assert.match(out.main, /złożone/);
  assert.match(out.twin, /rozłożone/);
  assert.match(out.found, /zażółć\.md/);
  assert.match(out.found, /zażółć \(NFD\)\.md/);
  assert.match(out.edited, /^Zmieniono/);
  assert.match(out.later[0], /złożone/);
  assert.match(out.later[1], /zmienione/);
  assert.equal(out.later[2], out.listed.replace('(NFD).md (12 B)', '(NFD).md (10 B)'));
  assert.equal(fs.readFileSync(path.join(folder, 'notatki', NFD), 'utf8'), 'zmienione\n');
  assert.equal(fs.readFileSync(path.join(folder, 'notatki', NFC), 'utf8'), 'złożone\n');
  assert.deepEqual(fs.readdirSync(path.join(folder, 'notatki')).sort(), [NFC, NFD].sort());
});
