// Two copies of the app on one folder: two harness processes (two cores,
// two profiles) and two Chromium browsers, so nothing but the folder's own
// lock files can keep them in step (Web Locks do not cross browsers). Each
// page changes the folder through the chat's own store, as its tools and
// editor do: many writes of one file at once, and many turns of one
// conversation at once.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import * as user from './support/chat-user.mjs';

let folder;
let copies = [];

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vantel-dwie-kopie-'));
  copies = [await user.startChatOnFolder(folder), await user.startChatOnFolder(folder)];
});

after(async () => {
  for (const c of copies) await c.close().catch(() => {});
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

test('200 writes at once from two copies, 20 to each of 10 files: every write is kept, in the file or among its versions', async () => {
  const FILES = 10;
  const results = await Promise.all(
    copies.map(({ page }, who) =>
      page.evaluate(
        async ([who, files]) => {
          // The chat's store on the picked folder, as the chat page makes it.
          const { createLocalMode } = await import('/czat/local-mode.js');
          const handle = await window.VantelDesktop.folder.showDirectoryPicker();
          const mode = createLocalMode({});
          mode.store.setFolder(handle, handle.name);
          mode.store.markReady();
          // A write that meets a conflict is made again on the new content,
          // as the editor's user does after "Odśwież widok".
          return Promise.all(
            Array.from({ length: 100 }, async (_, i) => {
              const path = `wspolne/plik-${i % files}.md`;
              const content = `zapis ${who}-${i}\n`;
              for (let attempt = 1; attempt <= 200; attempt++) {
                try {
                  await mode.api('PUT', '/file', { path, content });
                  return { path, content, attempts: attempt };
                } catch (err) {
                  if (err.status !== 409) return { path, content, failed: `${err.status} ${err.message}` };
                  await new Promise((r) => setTimeout(r, Math.random() * 20));
                }
              }
              return { path, content, failed: 'conflicts without end' };
            }),
          );
        },
        [who, FILES],
      ),
    ),
  );
  const all = results.flat();
  assert.deepEqual(all.filter((r) => r.failed), []);
  assert.ok(all.some((r) => r.attempts > 1), 'no write ever met another: nothing ran at once');
  for (let f = 0; f < FILES; f++) {
    const rel = `wspolne/plik-${f}.md`;
    const dir = path.join(folder, '.vantel', 'wersje', 'wspolne', `plik-${f}.md`);
    const kept = fs.existsSync(dir) ? fs.readdirSync(dir).map((v) => fs.readFileSync(path.join(dir, v), 'utf8')) : [];
    const onDisk = new Set([fs.readFileSync(path.join(folder, rel), 'utf8'), ...kept]);
    for (const r of all.filter((x) => x.path === rel)) assert.ok(onDisk.has(r.content), `${rel}: the write of ${JSON.stringify(r.content)} is gone`);
  }
});

test('20 turns at once in one conversation from two copies: they run one after another and every exchange is kept', async () => {
  // The scripted model runs in each page; it notes when it was asked, so
  // turns of the two copies overlapping in time show.
  const TURNS = async ([conv, questions]) => {
    const { createLocalMode, runTurn } = await import('/czat/local-mode.js');
    const handle = await window.VantelDesktop.folder.showDirectoryPicker();
    const mode = createLocalMode({});
    mode.store.setFolder(handle, handle.name);
    mode.store.markReady();
    const said = (m) => m.parts.filter((p) => p.type === 'text').at(-1).text;
    const spans = [];
    const fetch = async (url, init) => {
      const { history } = JSON.parse(init.body);
      const from = performance.timeOrigin + performance.now();
      await new Promise((r) => setTimeout(r, 5 + Math.random() * 20));
      spans.push([from, performance.timeOrigin + performance.now()]);
      const step = {
        type: 'step',
        ok: true,
        message: { role: 'assistant', provider: 'p', model: 'm', parts: [{ type: 'text', text: `odp ${said(history.at(-1))}` }] },
        stop: 'end_turn',
      };
      return new Response(JSON.stringify(step) + '\n', { headers: { 'content-type': 'application/x-ndjson' } });
    };
    const deps = { store: mode.store, chatUrl: 'https://step.example/api', authHeader: async () => 'Bearer t', fetch };
    const problems = [];
    let id = conv;
    await Promise.all(
      questions.map((q) =>
        runTurn(deps, { conversation_id: id, message: q, provider: 'p', model: 'm' }, undefined, (ev) => {
          if (ev.type === 'error') problems.push(`${q}: ${ev.message}`);
          if (ev.conversation_id) id ??= ev.conversation_id;
        }),
      ),
    );
    return { spans, problems, id };
  };
  const [a, b] = copies.map((c) => c.page);
  const first = await a.evaluate(TURNS, [null, ['start']]);
  assert.deepEqual(first.problems, []);
  const conv = first.id;
  const questions = (who) => Array.from({ length: 10 }, (_, i) => `pytanie ${who}-${i}`);
  const runs = await Promise.all([a.evaluate(TURNS, [conv, questions(0)]), b.evaluate(TURNS, [conv, questions(1)])]);
  for (const r of runs) assert.deepEqual(r.problems, []);
  // No model call of one copy fell inside one of the other's.
  const [sa, sb] = runs.map((r) => r.spans);
  assert.equal(sa.length + sb.length, 20);
  for (const [x0, x1] of sa) for (const [y0, y1] of sb) assert.ok(x1 <= y0 || y1 <= x0, 'turns of the two copies ran at once');

  const record = JSON.parse(fs.readFileSync(path.join(folder, '.vantel', 'rozmowy', `${conv}.json`), 'utf8'));
  const texts = record.messages.map((m) => m.parts.filter((p) => p.type === 'text').at(-1).text);
  // Every question is followed by its own answer, and all 21 are there.
  for (let i = 0; i < texts.length; i += 2) assert.equal(texts[i + 1], `odp ${texts[i]}`);
  assert.deepEqual(texts.filter((_, i) => i % 2 === 0).sort(), ['start', ...questions(0), ...questions(1)].sort());
  const meta = JSON.parse(fs.readFileSync(path.join(folder, '.vantel', 'rozmowy', `${conv}.meta.json`), 'utf8'));
  assert.equal(meta.turns, 21);
});
