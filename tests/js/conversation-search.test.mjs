import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createLocalMode } from '../../site/src/czat/local-mode.js';
import { createConversationIndex, foldText, searchEntries } from '../../site/src/czat/local/conversation-search.js';
import { conversationMarkdown, exportName } from '../../site/src/czat/conversation-export.js';
import { createMemoryFolder, createLockManager } from './support/memory-folder.js';

function setup() {
  const mem = createMemoryFolder('Mój folder');
  const mode = createLocalMode({ locks: createLockManager() });
  mode.store.setFolder(mem.root, 'Mój folder');
  mode.store.markReady();
  return { mem, store: mode.store, api: mode.api };
}

const user = (text) => ({ role: 'user', parts: [{ type: 'text', text: 'Kontekst folderu: Żółć w pliku' }, { type: 'text', text }], ts: '2025-03-01T10:00:00.000Z' });
const answer = (text) => ({ role: 'assistant', parts: [{ type: 'text', text }], ts: '2025-03-01T10:00:05.000Z' });

async function save(store, conv, title, updated, messages) {
  await store.saveConversation({ conv, title, created_at: updated, updated_at: updated }, messages);
}

test('search folds case and Polish letters, needs every word, ranks title hits first, and shows the hit', () => {
  assert.equal(foldText('ŻÓŁĆ gęślą'), 'zolc gesla');
  const entry = (conv, title, text, updated_at) => ({ meta: { conv, title, updated_at }, text, folded: foldText(text), foldedTitle: foldText(title) });
  const entries = [
    entry('a', 'Fizyka', 'ruch jednostajny i siła tarcia', '2025-01-03'),
    entry('b', 'Siła tarcia', 'notatki', '2025-01-01'),
    entry('c', 'Chemia', 'x'.repeat(200) + ' Siła wiązania i tarcie', '2025-01-02'),
  ];
  assert.deepEqual(searchEntries(entries, 'sila tarcia').map((h) => h.conv), ['b', 'a']);
  assert.deepEqual(searchEntries(entries, 'SIŁA').map((h) => h.conv), ['b', 'a', 'c']);
  assert.deepEqual(searchEntries(entries, 'siła grawitacji'), []);
  assert.deepEqual(searchEntries(entries, '   '), []);
  const far = searchEntries(entries, 'wiązania')[0].snippet;
  assert.ok(far.startsWith('…') && far.includes('Siła wiązania'), far);
});

test('the index reads each conversation once, again only after it changed, and forgets deleted ones', async () => {
  const { store } = setup();
  await save(store, 'aa1-0123456789', 'Pierwsza', '2025-01-01', [user('ułamki zwykłe'), answer('Ułamek to część całości.')]);
  await save(store, 'aa2-0123456789', 'Druga', '2025-01-02', [user('wiersz'), answer('Rymy')]);
  let loads = 0;
  const counted = {
    listConversations: () => store.listConversations(),
    loadConversation: (id) => {
      loads++;
      return store.loadConversation(id);
    },
  };
  const index = createConversationIndex(counted);
  assert.deepEqual((await index.search('ulamek')).map((h) => h.conv), ['aa1-0123456789']);
  assert.equal(loads, 2);
  // Folder context the page adds for the model is not the user's text.
  assert.deepEqual(await index.search('kontekst'), []);
  assert.equal(loads, 2);

  await save(store, 'aa2-0123456789', 'Druga', '2025-01-05', [user('wiersz'), answer('Rymy i ułamki')]);
  index.sync(await store.listConversations());
  assert.deepEqual((await index.search('ułamki')).map((h) => h.conv), ['aa2-0123456789', 'aa1-0123456789']);
  assert.equal(loads, 3);

  await store.deleteConversation('aa1-0123456789');
  index.sync(await store.listConversations());
  assert.deepEqual((await index.search('ułamki')).map((h) => h.conv), ['aa2-0123456789']);
});

test('search and rename through the folder routes, with their bad input', async () => {
  const { store, api } = setup();
  await save(store, 'bb1-0123456789', 'Plan nauki', '2025-01-01', [user('matura z biologii'), answer('Zacznij od genetyki.')]);
  await api('GET', '/conversations');
  assert.deepEqual((await api('GET', `/conversations/search?q=${encodeURIComponent('GENETYKI')}`)).conversations.map((c) => c.conv), ['bb1-0123456789']);
  assert.deepEqual(await api('GET', '/conversations/search?q='), { conversations: [] });

  assert.deepEqual(await api('PATCH', '/conversations/bb1-0123456789', { title: '  Biologia\n matura ' }), { conv: 'bb1-0123456789', title: 'Biologia matura' });
  assert.equal((await api('GET', '/conversations')).conversations[0].title, 'Biologia matura');
  // The renamed title is searched at once, and the messages stay as they were.
  assert.equal((await api('GET', '/conversations/search?q=biologia')).conversations[0].title, 'Biologia matura');
  assert.equal((await store.loadConversation('bb1-0123456789')).messages.length, 2);

  const bad = [
    [{ title: '   ' }, 400, 'zly_tytul'],
    [{ title: 42 }, 400, 'zly_tytul'],
    [{ title: 'x'.repeat(201) }, 400, 'zly_tytul'],
  ];
  for (const [body, status, code] of bad) {
    await assert.rejects(api('PATCH', '/conversations/bb1-0123456789', body), (e) => e.status === status && e.code === code, JSON.stringify(body));
  }
  await assert.rejects(api('PATCH', '/conversations/cc1-0123456789', { title: 'Nowa' }), (e) => e.status === 404);
  await assert.rejects(api('PATCH', '/conversations/..%2Fzly', { title: 'Nowa' }), (e) => e.status === 400);
  assert.equal((await store.loadConversation('bb1-0123456789')).meta.title, 'Biologia matura');
});

test('a conversation exported as Markdown: its words, answers, tools, changes and a kept partial answer', () => {
  const md = conversationMarkdown({
    title: 'Plan\nnauki',
    messages: [
      user('Jak liczyć $x^2$?'),
      { role: 'assistant', parts: [{ type: 'text', text: 'Czytam plik.' }, { type: 'tool_call', id: 't1', name: 'read_file' }] },
      { role: 'tool', parts: [], changes: [{ call_id: 't1', path: 'notatki.md', applied: true }, { call_id: 't1', path: 'b.md', undone: true }] },
      { ...answer('Tak: **kwadrat**.'), partial: true },
    ],
  });
  assert.match(md, /^# Plan nauki\n\n## Ty \(.+\)\n\nJak liczyć \$x\^2\$\?\n\n## Asystent\n\nCzytam plik\./);
  assert.ok(!md.includes('Kontekst folderu'), md);
  assert.ok(md.includes('> Narzędzie: `read_file`') && md.includes('> Zmieniono: `notatki.md`') && md.includes('> Cofnięta zmiana: `b.md`'), md);
  assert.ok(md.endsWith('Tak: **kwadrat**.\n\n> (odpowiedź przerwana)\n'), md);
  assert.deepEqual(['Plan nauki: żółw!', '../../etc/passwd', '', '***'].map(exportName), ['Plan-nauki-żółw', 'etc-passwd', 'rozmowa', 'rozmowa']);
});
