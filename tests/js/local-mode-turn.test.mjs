import { test, mock } from 'node:test';
import assert from 'node:assert/strict';

import { createStore, createLocalMode, runTurn, createRegexSearch, forServer } from '../../site/src/czat/local-mode.js';
import { createMemoryFolder, createLockManager } from './support/memory-folder.js';
import { displayMessages } from '../../site/src/czat/local/records.js';

const enc = new TextEncoder();

// A streamed NDJSON body, cut every `every` bytes so multi-byte letters and
// lines arrive split across chunks.
function ndjson(items, every = 7) {
  const text = items.map((i) => (typeof i === 'string' ? i : JSON.stringify(i))).join('\n');
  const bytes = enc.encode(text);
  let at = 0;
  return new Response(
    new ReadableStream({
      pull(c) {
        if (at >= bytes.length) return c.close();
        c.enqueue(bytes.slice(at, at + every));
        at += every;
      },
    }),
    { status: 200, headers: { 'Content-Type': 'application/x-ndjson' } },
  );
}

// The step service: each request takes the next scripted answer.
function stepService(script) {
  const calls = [];
  const fetch = async (url, init) => {
    calls.push({ url, init, body: JSON.parse(init.body) });
    const next = script.shift();
    if (!next) throw new Error('nieoczekiwany krok');
    if (typeof next === 'function') return next(init);
    if (next.status) return new Response(next.body ?? '', { status: next.status });
    return ndjson(next);
  };
  return { fetch, calls };
}

const assistant = (parts, extra = {}) => ({ role: 'assistant', provider: 'prov', model: 'mod-1', parts, ...extra });
const step = (message, stop, extra = {}) => ({ type: 'step', ok: true, message, stop, ...extra });

function setup(script, extraDeps = {}) {
  const mem = createMemoryFolder('Folder');
  const store = createStore({ locks: createLockManager() });
  store.setFolder(mem.root, 'Folder');
  store.markReady();
  const service = stepService(script);
  const seen = { unauthorized: 0, notice: 0 };
  const deps = {
    store,
    chatUrl: 'https://step.example/api',
    authHeader: async () => 'Bearer swiezy',
    fetch: service.fetch,
    onUnauthorized: () => seen.unauthorized++,
    onNotice: () => seen.notice++,
    ...extraDeps,
  };
  const events = [];
  const run = (body, signal) => runTurn(deps, body, signal, (ev) => events.push(ev));
  return { mem, store, service, seen, deps, events, run };
}

const types = (events) => events.map((e) => e.type);
const onlyMeta = async (store) => {
  const [meta] = await store.listConversations();
  return meta;
};

test('a plain answer: events forwarded in order before usage, request form, stored conversation', async () => {
  const { mem, store, service, events, run } = setup([
    [
      { type: 'text_start' },
      { type: 'ping' },
      { type: 'text', text: 'Zażółć gęślą ' },
      'to nie jest json',
      '',
      { type: 'usage', tokens_in: 999 },
      { type: 'text', text: 'jaźń' },
      step(assistant([{ type: 'text', text: 'Zażółć gęślą jaźń' }]), 'end', {
        tokens_in: 10, tokens_out: 4, cache_read: 2, cost_est: 0.0015, served_by: 'mod-1-fast',
      }),
    ],
  ]);
  mem.addFile('kontekst/ja.md', 'o mnie');
  await run({ message: '  Napisz   coś\n ładnego  ', provider: 'prov', model: 'mod-1', write_mode: 'propose' });

  assert.deepEqual(types(events), ['init', 'text_start', 'text', 'text', 'usage', 'done']);
  assert.deepEqual(events[0], { type: 'init', conversation_id: events[0].conversation_id, user_index: 0, provider: 'prov', model: 'mod-1', write_mode: 'propose' });
  assert.equal(events[2].text + events[3].text, 'Zażółć gęślą jaźń');
  assert.deepEqual(events[4], { type: 'usage', tokens_in: 10, tokens_out: 4, cache_read: 2, cost_est: 0.0015 });
  const conv = events[0].conversation_id;
  assert.deepEqual(events[5], {
    type: 'done', conversation_id: conv, costUsd: 0.0015, tokens_in: 10, tokens_out: 4, served_by: 'mod-1-fast', ok: true, tool_calls: 0,
  });

  const [call] = service.calls;
  assert.equal(call.url, 'https://step.example/api/step');
  assert.equal(call.init.method, 'POST');
  assert.equal(call.init.headers.Authorization, 'Bearer swiezy');
  assert.equal(call.init.headers['Content-Type'], 'application/json');
  assert.deepEqual(Object.keys(call.body), ['provider', 'model', 'history']);
  const [user] = call.body.history;
  assert.deepEqual(Object.keys(user), ['role', 'parts']);
  const texts = user.parts.map((p) => p.text);
  assert.match(texts[0], /^<pliki_folderu liczba="1">\nkontekst\/ja\.md \(6 B\)\n<\/pliki_folderu>$/);
  assert.match(texts[1], /^\[Dzisiejsza data: \d{4}-\d{2}-\d{2}\]$/);
  assert.equal(texts[2], 'Napisz   coś\n ładnego');

  const loaded = await store.loadConversation(conv);
  assert.deepEqual(loaded.messages.map((m) => m.role), ['user', 'assistant']);
  assert.ok(loaded.messages[0].ts);
  const meta = loaded.meta;
  assert.equal(meta.title, 'Napisz coś ładnego');
  assert.deepEqual(
    [meta.turns, meta.tokens_in, meta.tokens_out, meta.cost_est, meta.provider, meta.model],
    [1, 10, 4, 0.0015, 'prov', 'mod-1'],
  );
  assert.ok(meta.updated_at >= meta.created_at);
});

test('"pause" continues at once; totals run over steps with cost rounded after each addition', async () => {
  const { service, events, run } = setup([
    [step(assistant([{ type: 'text', text: 'część 1' }]), 'pause', { tokens_in: 5, tokens_out: 1, cost_est: 0.1234564 })],
    [step(assistant([{ type: 'text', text: 'część 2' }]), 'end', { tokens_in: 7, tokens_out: 2, cache_read: 3, cost_est: 0.0000004 })],
  ]);
  await run({ message: 'hej', provider: 'p', model: 'm' });
  const usage = events.filter((e) => e.type === 'usage');
  // Rounded once at the end the sum would be 0.123457.
  assert.deepEqual(usage, [
    { type: 'usage', tokens_in: 5, tokens_out: 1, cache_read: 0, cost_est: 0.123456 },
    { type: 'usage', tokens_in: 12, tokens_out: 3, cache_read: 3, cost_est: 0.123456 },
  ]);
  assert.equal(service.calls.length, 2);
  const second = service.calls[1].body.history;
  assert.deepEqual(second.map((m) => m.role), ['user', 'assistant']);
  assert.equal(events.at(-1).costUsd, 0.123456);
  assert.equal(events.at(-1).served_by, 'm');
});

test('tool calls run in order with start, done and change events; results go into the next step', async () => {
  const calls = [
    { type: 'tool_call', id: 'c1', name: 'write_file', input: { path: 'a.md', content: 'nowy\n' } },
    { type: 'text', text: 'między' },
    { type: 'tool_call', id: 'c2', name: 'read_file', input: { path: 'brak.md' } },
    { type: 'tool_call', id: 'c3', name: 'list_files', input: { zle: 1 } },
  ];
  const { mem, service, events, run } = setup([
    [step(assistant([{ type: 'opaque', sig: 'x' }, ...calls], { ts: 't' }), 'tool_calls', { tokens_in: 1 })],
    [step(assistant([{ type: 'text', text: 'gotowe' }]), 'end', { tokens_in: 2 })],
  ]);
  await run({ message: 'zrób plik', provider: 'p', model: 'm' });

  assert.deepEqual(types(events), ['init', 'usage', 'tool', 'tool', 'change', 'tool', 'tool', 'tool', 'tool', 'usage', 'done']);
  const tools = events.filter((e) => e.type === 'tool');
  assert.deepEqual(tools[0], { type: 'tool', id: 'c1', name: 'write_file', label: 'Zapisuję: a.md', status: 'start' });
  assert.deepEqual(tools[1], { type: 'tool', id: 'c1', name: 'write_file', status: 'done', summary: 'Utworzono a.md.', output: 'Utworzono a.md.' });
  assert.deepEqual(tools.slice(2).map((t) => [t.id, t.status]), [['c2', 'start'], ['c2', 'error'], ['c3', 'start'], ['c3', 'error']]);
  const change = events.find((e) => e.type === 'change');
  assert.equal(change.tool_id, 'c1');
  assert.equal(change.path, 'a.md');
  assert.equal(change.kind, 'create');
  assert.equal(change.applied, true);
  assert.ok(change.version_id);
  assert.equal(mem.text('a.md'), 'nowy\n');
  assert.equal(events.at(-1).tool_calls, 3);
  assert.equal(events.at(-1).ok, true);

  const history = service.calls[1].body.history;
  assert.deepEqual(history.map((m) => m.role), ['user', 'assistant', 'tool']);
  // The assistant message goes back as given, opaque part included, ts dropped.
  assert.deepEqual(history[1], { role: 'assistant', parts: [{ type: 'opaque', sig: 'x' }, ...calls], provider: 'prov', model: 'mod-1' });
  const results = history[2].parts;
  assert.deepEqual(results.map((r) => [r.type, r.call_id, r.is_error]), [
    ['tool_result', 'c1', false], ['tool_result', 'c2', true], ['tool_result', 'c3', true],
  ]);
  assert.equal(results[2].output, 'Błąd wejścia: nieznane pole zle. Wywołaj narzędzie ponownie z poprawnym JSON.');

  // The change is kept beside the results for a reopened conversation, and
  // is not sent to the model.
  assert.equal('changes' in history[2], false);
  const conv = events.find((e) => e.type === 'init').conversation_id;
  const stored = JSON.parse(mem.text(`.vantel/rozmowy/${conv}.json`)).messages;
  assert.deepEqual(stored[2].changes.map((c) => [c.call_id, c.path, c.kind, c.applied, c.version_id]), [['c1', 'a.md', 'create', true, change.version_id]]);
  assert.equal(stored[2].changes[0].diff, change.diff);
});

test('another folder connected mid-turn ends the turn: no tool runs and nothing is written to either folder', async () => {
  const other = createMemoryFolder('Inny');
  let store;
  const { mem, events, run, store: s } = setup([
    async () => {
      // The user connects another folder while the step is on its way.
      store.setFolder(other.root, 'Inny');
      return ndjson([step(assistant([{ type: 'tool_call', id: 'c1', name: 'write_file', input: { path: 'a.md', content: 'x' } }]), 'tool_calls')]);
    },
  ]);
  store = s;
  await run({ message: 'zapisz', provider: 'p', model: 'm' });
  assert.deepEqual(events.filter((e) => e.type === 'tool'), []);
  assert.equal(events.find((e) => e.type === 'error').code, 'inny_folder');
  assert.equal(events.at(-1).ok, false);
  assert.equal(mem.text('a.md'), null);
  assert.equal(other.text('a.md'), null);
  assert.deepEqual(await store.listConversations(), []);
  // The record of the turn's start stays in its own folder.
  store.setFolder(mem.root, 'Folder');
  assert.equal((await store.listConversations()).length, 1);
});

test('a folder failure inside a tool becomes an error result and the turn goes on', async () => {
  const { mem, service, events, run } = setup([
    [step(assistant([{ type: 'tool_call', id: 'w', name: 'write_file', input: { path: 'a.md', content: 'x' } }]), 'tool_calls')],
    [step(assistant([{ type: 'text', text: 'ok' }]), 'end')],
  ]);
  mem.fs.failWrite = (p) => p === 'a.md';
  await run({ message: 'm', provider: 'p', model: 'm' });
  const done = events.find((e) => e.type === 'tool' && e.status !== 'start');
  assert.equal(done.status, 'error');
  assert.equal(done.summary, 'Błąd narzędzia na komputerze: Dysk odmówił zapisu.. Spróbuj ponownie.');
  assert.equal(service.calls[1].body.history[2].parts[0].output, done.summary);
  assert.equal(events.at(-1).ok, true);
  assert.equal(events.at(-1).tool_calls, 1);
});

test('stop while a tool runs: it completes, the rest are answered as not run, and the turn is counted', async () => {
  const ac = new AbortController();
  const three = [
    { type: 'tool_call', id: 'c1', name: 'write_file', input: { path: 'a.md', content: 'zapisane' } },
    { type: 'tool_call', id: 'c2', name: 'read_file', input: { path: 'a.md' } },
    { type: 'tool_call', id: 'c3', name: 'list_files', input: {} },
  ];
  const ctx = setup([[step(assistant(three), 'tool_calls', { tokens_in: 3, tokens_out: 1, cost_est: 0.01 })]]);
  const realPut = ctx.store.put;
  ctx.store.put = async (...args) => {
    ac.abort();
    return realPut(...args);
  };
  await ctx.run({ message: 'zrób', provider: 'p', model: 'm' }, ac.signal);
  const { events, mem, store, service } = ctx;

  assert.equal(service.calls.length, 1);
  assert.equal(mem.text('a.md'), 'zapisane');
  assert.deepEqual(events.filter((e) => e.type === 'tool').map((e) => [e.id, e.status]), [['c1', 'start'], ['c1', 'done']]);
  assert.deepEqual(events.slice(-2), [
    { type: 'error', code: 'przerwano', message: 'Przerwano odpowiedź.' },
    { type: 'done', conversation_id: events[0].conversation_id, costUsd: 0.01, tokens_in: 3, tokens_out: 1, served_by: 'm', ok: false, tool_calls: 1 },
  ]);
  const { meta, messages } = await store.loadConversation(events[0].conversation_id);
  assert.equal(meta.turns, 1);
  assert.equal(meta.tokens_in, 3);
  const last = messages.at(-1);
  assert.equal(last.role, 'tool');
  assert.deepEqual(last.parts.map((p) => [p.call_id, p.is_error, p.output.startsWith('Przerwano') ? p.output : 'ran']), [
    ['c1', false, 'ran'], ['c2', true, 'Przerwano przed wykonaniem.'], ['c3', true, 'Przerwano przed wykonaniem.'],
  ]);
});

test('stop while the folder does not answer (a stalled mount): the walk, then the save, are let go and the turn ends', async () => {
  const ac = new AbortController();
  const calls = [{ type: 'tool_call', id: 'c1', name: 'grep', input: { pattern: 'x' } }];
  const ctx = setup([[step(assistant(calls), 'tool_calls')]]);
  const { store } = ctx;
  const never = new Promise(() => {});
  const realList = store.list;
  const realSave = store.saveConversation;
  let stalled = false;
  store.list = (...args) => {
    if (!ctx.service.calls.length) return realList(...args);
    stalled = true;
    setTimeout(() => ac.abort(), 5);
    return never;
  };
  // Once stalled, saves hang too.
  store.saveConversation = (...args) => (stalled ? never : realSave(...args));
  const started = Date.now();
  await ctx.run({ message: 'szukaj', provider: 'p', model: 'm' }, ac.signal);
  assert.ok(Date.now() - started < 10_000);
  const { events } = ctx;
  assert.deepEqual(events.filter((e) => e.type === 'tool').map((e) => [e.id, e.status, e.summary]), [
    ['c1', 'start', undefined], ['c1', 'error', 'Przerwano w trakcie wykonywania.'],
  ]);
  assert.deepEqual(events.slice(-2).map((e) => [e.type, e.code ?? e.ok]), [['error', 'przerwano'], ['done', false]]);
  // What was saved before the stall (the question, the calls) stays readable.
  const { messages } = await store.loadConversation(events[0].conversation_id);
  assert.deepEqual(messages.slice(0, 2).map((m) => m.role), ['user', 'assistant']);
});

test('stop while the step streams: the shown text is kept as a partial answer and the turn ends "przerwano"', async () => {
  const ac = new AbortController();
  const streaming = (init) =>
    new Response(
      new ReadableStream({
        start(c) {
          c.enqueue(enc.encode(JSON.stringify({ type: 'text', text: 'poło' }) + '\n'));
          c.enqueue(enc.encode(JSON.stringify({ type: 'text', text: 'wa' }) + '\n'));
          c.enqueue(enc.encode(JSON.stringify({ type: 'text_start' }) + '\n'));
          c.enqueue(enc.encode(JSON.stringify({ type: 'text', text: 'druga' }) + '\n'));
          init.signal.addEventListener('abort', () => c.error(new DOMException('The operation was aborted.', 'AbortError')));
          setTimeout(() => ac.abort(), 5);
        },
      }),
      { status: 200 },
    );
  const { events, store, run } = setup([streaming]);
  await run({ message: 'hej', provider: 'p', model: 'm' }, ac.signal);
  assert.deepEqual(types(events), ['init', 'text', 'text', 'text_start', 'text', 'error', 'done']);
  assert.equal(events.at(-2).code, 'przerwano');
  const { meta, messages } = await store.loadConversation(events[0].conversation_id);
  assert.deepEqual(messages.map((m) => m.role), ['user', 'assistant']);
  assert.equal(messages[1].partial, true);
  assert.deepEqual(messages[1].parts, [{ type: 'text', text: 'połowa\n\ndruga' }]);
  assert.equal(meta.turns, 1);
  // The next turn sends the kept text to the model as what was answered.
  assert.deepEqual(forServer(messages)[1], { role: 'assistant', parts: [{ type: 'text', text: 'połowa\n\ndruga' }] });
});

test('failed steps: their error events, status answers and the hooks they call', async () => {
  const cases = [
    { name: 'no step event', answer: [{ type: 'text', text: 'ucięte' }], error: { code: 'siec', message: 'Połączenie z czatem zostało przerwane. Spróbuj ponownie.' } },
    {
      name: 'error event, no step',
      answer: [{ type: 'error', code: 'limit', message: 'Limit wyczerpany.', action: 'plan', url: '/plan' }],
      error: { code: 'limit', message: 'Limit wyczerpany.', action: 'plan', url: '/plan' },
    },
    {
      name: 'step not ok, usage still counted',
      answer: [{ type: 'step', ok: false, tokens_in: 8, tokens_out: 0, cost_est: 0.002 }],
      error: { code: 'blad', message: 'Model nie odpowiedział.' },
      usage: true,
    },
    { name: '401', answer: { status: 401, body: JSON.stringify({ error: 'sesja', message: 'Zaloguj się ponownie.' }) }, error: { code: 'sesja', message: 'Zaloguj się ponownie.' }, unauthorized: 1 },
    { name: '403 komunikat', answer: { status: 403, body: JSON.stringify({ error: 'komunikat', message: 'Zaakceptuj.' }) }, error: { code: 'komunikat', message: 'Zaakceptuj.' }, notice: 1 },
    { name: '403 other', answer: { status: 403, body: JSON.stringify({ error: 'brak_dostepu' }) }, error: { code: 'brak_dostepu', message: 'Błąd czatu (403). Spróbuj ponownie.' } },
    { name: '500 unreadable', answer: { status: 500, body: '<html>' }, error: { code: 'blad', message: 'Błąd czatu (500). Spróbuj ponownie.' } },
    {
      name: '503 gateway',
      answer: { status: 503, body: JSON.stringify({ error: 'brak_internetu', message: 'Brak internetu.', action: 'ponow' }) },
      error: { code: 'brak_internetu', message: 'Brak internetu.', action: 'ponow' },
    },
  ];
  for (const c of cases) {
    const { events, seen, store, run } = setup([c.answer]);
    await run({ message: 'hej', provider: 'p', model: 'm' });
    const err = events.find((e) => e.type === 'error');
    assert.deepEqual(err, { type: 'error', ...c.error }, c.name);
    assert.equal(events.at(-1).type, 'done', c.name);
    assert.equal(events.at(-1).ok, false, c.name);
    assert.equal(seen.unauthorized, c.unauthorized || 0, c.name);
    assert.equal(seen.notice, c.notice || 0, c.name);
    assert.equal(events.some((e) => e.type === 'usage'), !!c.usage, c.name);
    const meta = await onlyMeta(store);
    assert.equal(meta.turns, 1, c.name);
    assert.equal(meta.tokens_in, c.usage ? 8 : 0, c.name);
    assert.equal(meta.cost_est, c.usage ? 0.002 : 0, c.name);
  }
});

test('a step without a usable assistant message fails the turn and stores nothing of it', async () => {
  const rows = [
    ['no message', { type: 'step', ok: true, stop: 'end', tokens_in: 5 }],
    ['null message', { type: 'step', ok: true, message: null, stop: 'tool_calls', tokens_in: 5 }],
    ['parts not a list', { type: 'step', ok: true, message: { role: 'assistant', parts: 'x' }, stop: 'end', tokens_in: 5 }],
    ['not the assistant', { type: 'step', ok: true, message: { role: 'user', parts: [] }, stop: 'pause', tokens_in: 5 }],
  ];
  for (const [name, answer] of rows) {
    const { events, store, run, service } = setup([[answer]]);
    await run({ message: 'hej', provider: 'p', model: 'm' });
    assert.equal(service.calls.length, 1, name);
    assert.deepEqual(events.find((e) => e.type === 'error'), { type: 'error', code: 'blad', message: 'Model nie odpowiedział.' }, name);
    assert.equal(events.at(-1).ok, false, name);
    const { meta, messages } = await store.loadConversation(events[0].conversation_id);
    assert.deepEqual(messages.map((m) => m.role), ['user'], name);
    assert.equal(meta.tokens_in, 5, name);
  }
});

test('a conversation holding records that are not messages still opens and continues', async () => {
  const first = setup([[step(assistant([{ type: 'text', text: 'a' }], { extra: 'kept' }), 'end')]]);
  await first.run({ message: 'pierwsza', provider: 'p', model: 'm' });
  const conv = first.events[0].conversation_id;
  // What an earlier version stored from a broken step answer, and worse.
  const doc = JSON.parse(first.mem.text(`.vantel/rozmowy/${conv}.json`));
  doc.messages.splice(1, 0, null, 7, [], { role: 'assistant' }, { parts: [] });
  first.mem.addFile(`.vantel/rozmowy/${conv}.json`, JSON.stringify(doc));

  const mode = createLocalMode({ locks: createLockManager() });
  mode.store.setFolder(first.mem.root, 'Folder');
  mode.store.markReady();
  const shown = await mode.api('GET', `/conversations/${conv}`);
  assert.deepEqual(shown.messages.map((m) => m.role), ['user', 'assistant']);

  const again = stepService([[step(assistant([{ type: 'text', text: 'b' }]), 'end')]]);
  first.deps.fetch = again.fetch;
  first.events.length = 0;
  await first.run({ message: 'druga', provider: 'p', model: 'm', conversation_id: conv });
  assert.equal(first.events.at(-1).ok, true);
  assert.deepEqual(again.calls[0].body.history.map((m) => m.role), ['user', 'assistant', 'user']);
  // What is no record at all is gone; records of other shapes stay unshown and unsent.
  const { messages } = await first.store.loadConversation(conv);
  assert.deepEqual(messages.slice(1, 4), [{ role: 'assistant' }, { parts: [] }, { ...doc.messages[6] }]);
  assert.equal(messages[3].extra, 'kept');
  assert.deepEqual(messages.slice(4).map((m) => m.role), ['user', 'assistant']);
});

test('a request that cannot be sent ends the turn with "blad"; a conversation never ends with open calls', async () => {
  const { mem, store, events, run } = setup([
    [step(assistant([{ type: 'tool_call', id: 'k', name: 'list_files', input: {} }]), 'tool_calls')],
  ]);
  // The save right after the assistant message fails once: the turn goes
  // on (the folder's refusal is said once), and the step that cannot be
  // made ends it with the open calls closed.
  let docWrites = 0;
  mem.fs.failWrite = (p) => p.endsWith('.json') && !p.endsWith('.meta.json') && ++docWrites === 2;
  await run({ message: 'hej', provider: 'p', model: 'm' });
  assert.equal(events.filter((e) => e.type === 'notice' && e.text.startsWith('Nie udało się zapisać rozmowy w folderze: Dysk odmówił zapisu.')).length, 1);
  assert.equal(events.find((e) => e.type === 'error').code, 'blad');
  const { messages } = await store.loadConversation(events[0].conversation_id);
  assert.deepEqual(messages.map((m) => m.role), ['user', 'assistant', 'tool']);
  assert.equal(messages[2].parts[0].call_id, 'k');

  const offline = setup([() => Promise.reject(new TypeError('Failed to fetch'))]);
  await offline.run({ message: 'hej', provider: 'p', model: 'm' });
  assert.deepEqual(offline.events.find((e) => e.type === 'error'), { type: 'error', code: 'blad', message: 'Coś poszło nie tak: nie udało się połączyć z serwerem (Failed to fetch)' });
});

test('the connection going midway: what the tools changed stays, with its change records, and the error says where the turn stopped', async () => {
  const write = { type: 'tool_call', id: 'w1', name: 'write_file', input: { path: 'notatki.md', content: 'nowe\n' } };
  const cuts = [
    ['the next step cannot be sent', () => Promise.reject(new TypeError('Failed to fetch'))],
    ['the application reports no internet', { status: 503, body: JSON.stringify({ error: 'brak_internetu', message: 'Brak dostępu do internetu.' }) }],
    ['the step stream breaks', () => new Response(new ReadableStream({ pull(c) { c.error(new TypeError('network error')); } }), { status: 200 })],
  ];
  for (const [what, cut] of cuts) {
    const { mem, store, events, run } = setup([[step(assistant([write]), 'tool_calls')], cut]);
    await run({ message: 'zapisz notatki', provider: 'p', model: 'm' });
    assert.equal(mem.text('notatki.md'), 'nowe\n', what);
    assert.deepEqual(events.find((e) => e.type === 'error'), {
      type: 'error',
      code: 'brak_internetu',
      message: 'Połączenie z internetem przerwało się w trakcie odpowiedzi, po kroku 1 (ostatnie działanie: Zapisuję: notatki.md). Zmiany, które asystent zdążył wprowadzić (1), zostały w folderze; każdą możesz cofnąć na jej karcie. Wyślij wiadomość jeszcze raz, gdy internet wróci.',
    }, what);
    assert.ok(events.some((e) => e.type === 'change' && e.path === 'notatki.md'), what);
    const { messages } = await store.loadConversation(events[0].conversation_id);
    assert.deepEqual(messages.map((m) => m.role), ['user', 'assistant', 'tool'], what);
    assert.deepEqual(messages[2].changes.map((c) => [c.call_id, c.path]), [['w1', 'notatki.md']], what);
  }
});

test('continuing: unknown id is refused; a known one gets only the date part and adds to the meta record', async () => {
  const first = setup([[step(assistant([{ type: 'text', text: 'a' }]), 'end', { tokens_in: 1, cost_est: 0.1 })]]);
  await first.run({ message: 'pierwsza', provider: 'p', model: 'm' });
  const conv = first.events[0].conversation_id;

  first.service.calls.length = 0;
  const again = stepService([[step(assistant([{ type: 'text', text: 'b' }]), 'end', { tokens_in: 2, cost_est: 0.2 })]]);
  first.deps.fetch = again.fetch;
  first.events.length = 0;
  await first.run({ message: 'druga', provider: 'p2', model: 'm2', conversation_id: conv });
  const user = again.calls[0].body.history[2];
  assert.equal(user.parts.length, 2);
  assert.match(user.parts[0].text, /^\[Dzisiejsza data: /);
  assert.equal(user.parts[1].text, 'druga');
  const meta = await onlyMeta(first.store);
  assert.deepEqual([meta.turns, meta.tokens_in, meta.cost_est, meta.provider, meta.title], [2, 3, 0.3, 'p2', 'pierwsza']);

  const missing = setup([]);
  await missing.run({ message: 'x', conversation_id: 'abc-0123456789' });
  assert.deepEqual(missing.events, [
    { type: 'error', code: 'zla_rozmowa', message: 'Nie ma tej rozmowy w folderze na komputerze. Zacznij nową.' },
    { type: 'done', ok: false },
  ]);
  assert.equal(missing.service.calls.length, 0);
});

test('sending a failed message again answers it once; a different text after a failure is kept', async () => {
  const ok = (text) => [step(assistant([{ type: 'text', text }]), 'end')];
  const s = setup([{ status: 500, body: '' }, ok('odpowiedź'), { status: 500, body: '' }, ok('druga odpowiedź')]);
  await s.run({ message: 'plan na dziś', provider: 'p', model: 'm' });
  const conv = s.events[0].conversation_id;
  await s.run({ message: 'plan na dziś', provider: 'p', model: 'm', conversation_id: conv });
  const retried = s.service.calls[1].body.history;
  assert.deepEqual(retried.map((m) => m.role), ['user']);
  assert.equal(retried[0].parts.at(-1).text, 'plan na dziś');
  assert.deepEqual(retried[0].parts.slice(0, -1), s.service.calls[0].body.history[0].parts.slice(0, -1), 'first-message parts kept');

  await s.run({ message: 'inne pytanie', provider: 'p', model: 'm', conversation_id: conv });
  await s.run({ message: 'jeszcze inne', provider: 'p', model: 'm', conversation_id: conv });
  const texts = s.service.calls[3].body.history.map((m) => `${m.role}:${m.parts.at(-1).text}`);
  assert.deepEqual(texts, ['user:plan na dziś', 'assistant:odpowiedź', 'user:inne pytanie', 'user:jeszcze inne']);
  const stored = await s.store.loadConversation(conv);
  assert.equal(stored.messages.filter((m) => m.role === 'user').length, 3);
  assert.equal((await onlyMeta(s.store)).turns, 4);
});

test('notices after the turn: a very long conversation, a conversation that cannot be saved', async () => {
  const long = setup([[step(assistant([{ type: 'text', text: 'ok' }]), 'end')]]);
  await long.run({ message: 'x'.repeat(1_500_001), provider: 'p', model: 'm' });
  assert.deepEqual(long.events.at(-2), { type: 'notice', text: 'Rozmowa jest bardzo długa. Następną zacznij od nowa (pliki zostają).' });

  const broken = setup([]);
  broken.mem.fs.failWrite = (p) => p.startsWith('.vantel/rozmowy/');
  await broken.run({ message: 'x', provider: 'p', model: 'm' });
  assert.deepEqual(types(broken.events), ['init', 'notice', 'error', 'done']);
  assert.equal(broken.events[1].text, 'Nie udało się zapisać rozmowy w folderze: Dysk odmówił zapisu. Zostaje w pamięci, dopóki ta strona jest otwarta.');

  // A folder that refuses every save (read-only): questions still work, and
  // the conversation continues from memory.
  const readOnly = setup([
    [step(assistant([{ type: 'text', text: 'pierwsza odpowiedź' }]), 'end')],
    [step(assistant([{ type: 'text', text: 'druga odpowiedź' }]), 'end')],
  ]);
  readOnly.mem.fs.failWrite = () => true;
  await readOnly.run({ message: 'pytanie', provider: 'p', model: 'm' });
  assert.equal(readOnly.events.at(-1).ok, true);
  const conv = readOnly.events[0].conversation_id;
  readOnly.events.length = 0;
  await readOnly.run({ message: 'i jeszcze', provider: 'p', model: 'm', conversation_id: conv });
  assert.equal(readOnly.events.at(-1).ok, true);
  const history = readOnly.service.calls[1].body.history;
  assert.deepEqual(history.map((m) => m.role), ['user', 'assistant', 'user']);
});

test('a failure outside the loop still ends the stream with error and done', async () => {
  const ctx = setup([]);
  ctx.store.loadConversation = async () => {
    throw new Error('x'.repeat(300));
  };
  await ctx.run({ message: 'x', conversation_id: 'abc-0123456789' });
  assert.deepEqual(ctx.events, [
    { type: 'error', code: 'blad', message: `Coś poszło nie tak: ${'x'.repeat(200)}` },
    { type: 'done', ok: false },
  ]);
});

test('turn() waits for the folder and answers an NDJSON response that closes with the turn', async () => {
  const mem = createMemoryFolder('F');
  const service = stepService([[{ type: 'text', text: 'hej' }, step(assistant([{ type: 'text', text: 'hej' }]), 'end')]]);
  const mode = createLocalMode({ locks: null, chatUrl: 'https://s', authHeader: () => 'Bearer a', fetch: service.fetch });
  let res = null;
  const pending = mode.turn({ message: 'x', provider: 'p', model: 'm' }).then((r) => (res = r));
  await new Promise((r) => setTimeout(r, 5));
  assert.equal(res, null);
  mode.store.setFolder(mem.root, 'F');
  mode.store.markReady();
  await pending;
  assert.equal(res.status, 200);
  assert.equal(res.headers.get('Content-Type'), 'application/x-ndjson; charset=utf-8');
  const text = await res.text();
  assert.ok(text.endsWith('\n'));
  assert.deepEqual(text.trim().split('\n').map((l) => JSON.parse(l).type), ['init', 'text', 'usage', 'done']);
});

test('forServer keeps role, parts and set provider/model only', () => {
  assert.deepEqual(
    forServer([{ role: 'user', parts: [], ts: 't' }, { role: 'assistant', parts: [{ type: 'opaque', a: 1 }], provider: 'p', model: '', ts: 'u' }]),
    [{ role: 'user', parts: [] }, { role: 'assistant', parts: [{ type: 'opaque', a: 1 }], provider: 'p' }],
  );
});

// A scripted worker: `reply` decides what it does with the posted request.
function fakeWorkers(reply) {
  const made = [];
  const create = (url) => {
    const w = {
      url,
      terminated: false,
      posted: null,
      terminate() {
        w.terminated = true;
      },
      postMessage(msg) {
        w.posted = msg;
        queueMicrotask(() => reply(w, msg));
      },
    };
    made.push(w);
    return w;
  };
  return { made, create };
}

test('regexSearch: hits, bad expressions and worker errors, each worker terminated', async () => {
  const ok = fakeWorkers((w, msg) => w.onmessage({ data: { ok: true, hits: [`${msg.files[0].path}:1: a`] } }));
  const hits = await createRegexSearch(ok.create)('a+', 'i', [{ path: 'x.md', text: 'a' }], 5);
  assert.deepEqual(hits, ['x.md:1: a']);
  assert.equal(ok.made[0].url, '/czat/regex-worker.js');
  assert.deepEqual(ok.made[0].posted, { pattern: 'a+', flags: 'i', files: [{ path: 'x.md', text: 'a' }], max: 5 });
  assert.equal(ok.made[0].terminated, true);

  // A worker started ahead is the one the next search uses; one not used is ended.
  const ahead = fakeWorkers((w, msg) => w.onmessage({ data: { ok: true, hits: [`${msg.files[0].path}:1: a`] } }));
  const search = createRegexSearch(ahead.create);
  search.prepare();
  search.prepare();
  assert.equal(ahead.made.length, 1);
  assert.deepEqual(await search('a', '', [{ path: 'y.md', text: 'a' }], 5), ['y.md:1: a']);
  assert.equal(ahead.made.length, 1);
  assert.equal(ahead.made[0].terminated, true);
  search.prepare();
  search.release();
  assert.equal(ahead.made.length, 2);
  assert.equal(ahead.made[1].terminated, true);

  const bad = fakeWorkers((w) => w.onmessage({ data: { ok: false, message: 'Invalid regular expression' } }));
  await assert.rejects(createRegexSearch(bad.create)('(', '', [], 1), { message: 'niepoprawne wyrażenie regularne' });
  assert.equal(bad.made[0].terminated, true);

  // The worker saw the engine give up on a line: the time-limit error, not "no match".
  const abandoned = fakeWorkers((w) => w.onmessage({ data: { ok: false, overTime: true } }));
  await assert.rejects(createRegexSearch(abandoned.create)('(a+)+$', '', [], 1), { message: 'wyrażenie regularne działa za długo (limit 2 s)' });
  assert.equal(abandoned.made[0].terminated, true);

  let prevented = false;
  const broken = fakeWorkers((w) => w.onerror({ preventDefault: () => (prevented = true) }));
  await assert.rejects(createRegexSearch(broken.create)('a', '', [], 1), { message: 'wyrażenie regularne nie zadziałało' });
  assert.ok(prevented);
  assert.equal(broken.made[0].terminated, true);
});

test('regexSearch: a worker silent for 2 s is terminated and the search fails', async () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const silent = fakeWorkers(() => {});
    const search = createRegexSearch(silent.create)('(a+)+$', '', [{ path: 'x', text: 'a'.repeat(50) + 'b' }], 200);
    let outcome = null;
    search.then(() => (outcome = 'ok'), (e) => (outcome = e.message));
    mock.timers.tick(1999);
    await Promise.resolve();
    assert.equal(outcome, null);
    assert.equal(silent.made[0].terminated, false);
    mock.timers.tick(1);
    await search.catch(() => {});
    assert.equal(outcome, 'wyrażenie regularne działa za długo (limit 2 s)');
    assert.equal(silent.made[0].terminated, true);
  } finally {
    mock.timers.reset();
  }
});

test('stored conversations: a damaged document is never written over, unknown fields stay, calls cut off by a crash are closed', async () => {
  const id = 'abc123-0123456789';
  const meta = { conv: id, title: 't', created_at: '2026-01-01T00:00:00.000Z', turns: 1, tokens_in: 0, tokens_out: 0, cost_est: 0 };
  const damaged = [
    ['cut in half', '{"version":1,"conversation_id":"abc123-0123456789","messages":[{"role":"user","par'],
    ['messages of the wrong type', '{"version":1,"messages":{"0":{"role":"user"}}}'],
    ['not a record', '[1,2,3]'],
  ];
  for (const [name, text] of damaged) {
    const { mem, store, events, run, service } = setup([]);
    mem.addFile(`.vantel/rozmowy/${id}.meta.json`, JSON.stringify(meta));
    mem.addFile(`.vantel/rozmowy/${id}.json`, text);
    await run({ message: 'dalej', provider: 'prov', model: 'mod-1', conversation_id: id });
    assert.deepEqual(types(events), ['error', 'done'], name);
    assert.equal(events[0].code, 'rozmowa_uszkodzona', name);
    assert.match(events[0].message, /uszkodzony.*nietknięty.*nową rozmowę/, name);
    assert.equal(service.calls.length, 0, name);
    assert.equal(mem.text(`.vantel/rozmowy/${id}.json`), text, name);
    assert.equal((await store.loadConversation(id)).damaged, true, name);
  }

  // The model asked for two tools and the app died after the first ran.
  const { mem, store, events, run, service } = setup([[step(assistant([{ type: 'text', text: 'Gotowe' }]), 'end')]]);
  const call = (cid) => ({ type: 'tool_call', id: cid, name: 'list_files', input: {} });
  const stored = {
    version: 1,
    conversation_id: id,
    pinned: { by: 'a later page' },
    messages: [
      { role: 'user', parts: [{ type: 'text', text: 'Co tu jest?' }], ts: 'x' },
      assistant([call('c1'), call('c2')]),
      { role: 'tool', parts: [{ type: 'tool_result', call_id: 'c1', output: 'a.md', is_error: false }], ts: 'y' },
    ],
  };
  mem.addFile(`.vantel/rozmowy/${id}.meta.json`, JSON.stringify(meta));
  mem.addFile(`.vantel/rozmowy/${id}.json`, JSON.stringify(stored));
  await run({ message: 'dalej', provider: 'prov', model: 'mod-1', conversation_id: id });
  assert.equal(events.at(-1).ok, true);
  const sent = service.calls[0].body.history;
  const results = sent[2].parts.map((p) => [p.call_id, p.is_error]);
  assert.deepEqual(results, [['c1', false], ['c2', true]]);
  assert.equal(sent[3].role, 'user');
  const saved = JSON.parse(mem.text(`.vantel/rozmowy/${id}.json`));
  assert.deepEqual(saved.pinned, { by: 'a later page' });
  assert.equal(saved.messages.length, 5);
  assert.equal((await store.loadConversation(id)).messages.length, 5);
});

test('a huge tool argument runs whole, then is cut in the stored conversation and the later steps', async () => {
  const big = 'x'.repeat(150_000);
  const { mem, service, run } = setup([
    [step(assistant([{ type: 'tool_call', id: 'w1', name: 'write_file', input: { path: 'duzy.md', content: big } }]), 'tool_calls')],
    [step(assistant([{ type: 'text', text: 'Zapisane' }]), 'end')],
  ]);
  await run({ message: 'zapisz', provider: 'prov', model: 'mod-1' });
  assert.equal(mem.text('duzy.md'), big, 'the tool got the whole argument');
  const sent = service.calls[1].body.history.find((m) => m.role === 'assistant').parts[0].input.content;
  assert.ok(sent.length < 100_100);
  assert.match(sent, /\[ucięte w zapisie rozmowy: 150000 znaków\]$/);
  const stored = mem.names('.vantel/rozmowy').find((n) => !n.endsWith('.meta.json'));
  const doc = JSON.parse(mem.text(`.vantel/rozmowy/${stored}`));
  assert.equal(doc.messages.find((m) => m.role === 'assistant').parts[0].input.content, sent);
});

test('20 turns at once in one conversation from two copies of the app: they run one after another and nothing is lost', async () => {
  const said = (m) => m.parts.filter((p) => p.type === 'text').at(-1).text;
  const mem = createMemoryFolder('Folder', { batched: true });
  // Two copies share only the folder (and its lock files), never a Web Lock.
  const copies = [0, 1].map(() => {
    const store = createStore({ locks: createLockManager() });
    store.setFolder(mem.root, 'Folder');
    store.markReady();
    return store;
  });
  let running = 0;
  let most = 0;
  const answer = async (url, init) => {
    const { history } = JSON.parse(init.body);
    running++;
    most = Math.max(most, running);
    await new Promise((resolve) => setTimeout(resolve, Math.random() * 4));
    running--;
    const asked = said(history.at(-1));
    return ndjson([step(assistant([{ type: 'text', text: `odp ${asked}` }]), 'end_turn')]);
  };
  const deps = (store) => ({ store, chatUrl: 'https://step.example/api', authHeader: async () => 'Bearer t', fetch: answer });
  const first = [];
  await runTurn(deps(copies[0]), { message: 'start', provider: 'p', model: 'm' }, undefined, (ev) => first.push(ev));
  const conv = first[0].conversation_id;
  await Promise.all(
    Array.from({ length: 20 }, (_, i) =>
      runTurn(deps(copies[i % 2]), { conversation_id: conv, message: `q${i}`, provider: 'p', model: 'm' }, undefined, (ev) => {
        if (ev.type === 'error') assert.fail(ev.message);
        if (ev.type === 'done') assert.equal(ev.ok, true);
      }),
    ),
  );
  assert.equal(most, 1, 'two turns of one conversation ran at once');
  const { meta, messages } = await copies[1].loadConversation(conv);
  assert.equal(meta.turns, 21);
  const texts = messages.map(said);
  // Every question is followed by its own answer, and all 20 are there.
  for (let i = 0; i < texts.length; i += 2) assert.equal(texts[i + 1], `odp ${texts[i]}`);
  assert.deepEqual(texts.filter((_, i) => i % 2 === 0).sort(), ['start', ...Array.from({ length: 20 }, (_, i) => `q${i}`)].sort());
});

test('a turn waiting for another copy\'s turn says so, and Stop ends the wait with nothing sent', async () => {
  const mem = createMemoryFolder('Folder', { batched: true });
  const store = createStore({ locks: createLockManager() });
  store.setFolder(mem.root, 'Folder');
  store.markReady();
  const service = stepService([[step(assistant([{ type: 'text', text: 'ok' }]), 'end_turn')]]);
  const deps = { store, chatUrl: 'https://step.example/api', authHeader: async () => 'Bearer t', fetch: service.fetch };
  const first = [];
  await runTurn(deps, { message: 'start', provider: 'p', model: 'm' }, undefined, (ev) => first.push(ev));
  const conv = first[0].conversation_id;
  mem.fs.heldElsewhere = new Set([`tura:${conv}`]);
  const ac = new AbortController();
  const events = [];
  await runTurn(deps, { conversation_id: conv, message: 'drugie', provider: 'p', model: 'm' }, ac.signal, (ev) => {
    events.push(ev);
    if (ev.type === 'notice') ac.abort();
  });
  assert.deepEqual(events.map((e) => [e.type, e.code ?? e.ok ?? '']), [['notice', ''], ['error', 'przerwano'], ['done', false]]);
  assert.match(events[0].text, /^W tej rozmowie trwa już odpowiedź w innym oknie/);
  assert.equal(service.calls.length, 1);
  assert.equal((await store.loadConversation(conv)).messages.length, 2);
});

test('a message edited or answered again: later turns are kept as replaced, the model sees only the new version, changes stay undoable', async () => {
  const write = { type: 'tool_call', id: 'c1', name: 'write_file', input: { path: 'a.md', content: 'pierwszy\n' } };
  const s = setup([
    [step(assistant([write]), 'tool_calls')],
    [step(assistant([{ type: 'text', text: 'zapisane' }]), 'end')],
    [step(assistant([{ type: 'text', text: 'dalej' }]), 'end')],
    [step(assistant([{ type: 'text', text: 'inny plan' }]), 'end')],
    [step(assistant([{ type: 'text', text: 'jeszcze raz' }]), 'end')],
  ]);
  await s.run({ message: 'zrób plik', provider: 'p', model: 'm' });
  const conv = s.events[0].conversation_id;
  await s.run({ message: 'i co dalej?', provider: 'p', model: 'm', conversation_id: conv });
  assert.equal(s.events.filter((e) => e.type === 'init').at(-1).user_index, 1);

  // Edit the first message: everything from it on is replaced.
  await s.run({ message: 'zrób plan', provider: 'p', model: 'm', conversation_id: conv, replace: { at: 0, text: 'zrób plik' } });
  const edited = s.service.calls[3].body.history;
  assert.deepEqual(edited.map((m) => `${m.role}:${m.parts.at(-1).text}`), ['user:zrób plan']);
  // A new first message: the folder's notes are given again, as they are now.
  assert.ok(edited[0].parts.some((p) => p.text?.startsWith('<pliki_folderu liczba="1">\na.md')), 'first-message parts again');
  assert.equal(s.events.filter((e) => e.type === 'init').at(-1).user_index, 0);

  // Answer the (new) last message again.
  await s.run({ message: 'zrób plan', provider: 'p', model: 'm', conversation_id: conv, replace: { at: 0, text: 'zrób plan' } });
  assert.deepEqual(s.service.calls[4].body.history.map((m) => m.role), ['user']);

  const { messages } = await s.store.loadConversation(conv);
  const shape = messages.map((m) => `${m.role}${m.replaced ? '*' : ''}`);
  assert.deepEqual(shape, ['user*', 'assistant*', 'tool*', 'assistant*', 'user*', 'assistant*', 'user*', 'assistant*', 'user', 'assistant']);
  const shown = displayMessages(messages);
  assert.deepEqual(shown.map((m) => m.replaced === true), shape.map((x) => x.endsWith('*')));
  assert.equal(shown[2].changes[0].call_id, 'c1');
  // The replaced turn's change still records its undo.
  assert.equal(await s.store.updateChange(conv, 'c1', 'a.md', { undone: true }), true);
  assert.equal((await s.store.loadConversation(conv)).messages[2].changes[0].undone, true);
  assert.equal(s.mem.text('a.md'), 'pierwszy\n');
});

test('an edit the loop cannot place is refused before anything is sent or stored', async () => {
  const s = setup([[step(assistant([{ type: 'text', text: 'ok' }]), 'end')]]);
  await s.run({ message: 'pytanie', provider: 'p', model: 'm' });
  const conv = s.events[0].conversation_id;
  const before = s.mem.text(`.vantel/rozmowy/${conv}.json`);
  const cases = [
    [{ at: 1, text: 'pytanie' }, 'rozmowa_zmieniona'],
    [{ at: 0, text: 'inne pytanie' }, 'rozmowa_zmieniona'],
    [{ at: -1, text: 'pytanie' }, 'zla_poprawka'],
    [{ at: '0', text: 'pytanie' }, 'zla_poprawka'],
    ['0', 'zla_poprawka'],
  ];
  for (const [replace, code] of cases) {
    s.events.length = 0;
    await s.run({ message: 'nowe', provider: 'p', model: 'm', conversation_id: conv, replace });
    assert.deepEqual(types(s.events), ['error', 'done'], JSON.stringify(replace));
    assert.equal(s.events[0].code, code, JSON.stringify(replace));
  }
  s.events.length = 0;
  await s.run({ message: 'nowe', provider: 'p', model: 'm', replace: { at: 0, text: 'pytanie' } });
  assert.equal(s.events[0].code, 'zla_poprawka');
  assert.equal(s.service.calls.length, 1);
  assert.equal(s.mem.text(`.vantel/rozmowy/${conv}.json`), before);
});
