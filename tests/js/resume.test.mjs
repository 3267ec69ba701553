// The start on the conversation the user left: it gives way to anything the
// user does before it arrives, whatever the timing, and the remembered
// conversation belongs to one user and one storage mode.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { lastConversation, rememberConversation, resumeConversation, watchUser } from '../../site/src/czat/page/resume.js';

function memoryStorage() {
  const m = new Map();
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)), removeItem: (k) => m.delete(k), m };
}

test('the conversation left is kept per user and storage mode; anything unreadable is no conversation', () => {
  const s = memoryStorage();
  rememberConversation('sub:a', 'local', 'abc-0123456789', s);
  assert.equal(lastConversation('sub:a', 'local', s), 'abc-0123456789');
  assert.equal(lastConversation('sub:b', 'local', s), null);
  assert.equal(lastConversation('sub:a', 'cloud', s), null);
  rememberConversation('sub:a', 'local', null, s);
  assert.equal(lastConversation('sub:a', 'local', s), null);
  for (const raw of ['{nie json', '"abc-0123456789"', 'null', '{"owner":"sub:a","storage":"local","id":7}', '{"owner":"sub:a","storage":"local","id":""}']) {
    s.setItem('vantel-czat-ostatnia', raw);
    assert.equal(lastConversation('sub:a', 'local', s), null, raw);
  }
  const refusing = { getItem() { throw new Error('brak'); }, setItem() { throw new Error('pełno'); }, removeItem() {} };
  rememberConversation('sub:a', 'local', 'abc-0123456789', refusing);
  assert.equal(lastConversation('sub:a', 'local', refusing), null);
});

test('the user\'s first action wins over the start on the last conversation at any moment (5,000 timings)', async () => {
  const tick = () => new Promise((r) => setImmediate(r));
  const target = new EventTarget();
  const ACTIONS = ['type', 'open', 'send', 'tab', 'gate'];
  let opened = 0;
  for (let run = 0; run < 5000; run++) {
    const page = { conversationId: null, running: false, box: 'szkic', view: 'chat' };
    const user = watchUser(target, (e) => e.gate === true);
    const loadAt = run % 7;
    const actAt = (run * 13) % 11;
    const action = ACTIONS[run % ACTIONS.length];
    const acts = run % 3 !== 0;
    // The user's move: its event first (as the browser delivers it), then
    // what the page does with it, possibly later.
    const act = async () => {
      for (let i = 0; i < actAt; i++) await tick();
      const ev = new Event(action === 'type' ? 'input' : 'pointerdown');
      if (action === 'gate') ev.gate = true;
      target.dispatchEvent(ev);
      await tick();
      if (action === 'type') page.box = 'szkic i nowe słowa';
      if (action === 'open') page.conversationId = 'inna-0000000000';
      if (action === 'send') page.running = true;
      if (action === 'tab') page.view = 'files';
    };
    const acting = acts ? act() : Promise.resolve();
    let shownAt = null;
    const outcome = await resumeConversation({
      id: 'ost-0123456789',
      untouched: () => user.count() === 0 && !page.running && page.conversationId === null && page.view === 'chat' && page.box === 'szkic',
      load: async () => {
        for (let i = 0; i < loadAt; i++) await tick();
        return { conv: 'ost-0123456789' };
      },
      show: (conv) => {
        shownAt = { acted: user.count() > 0 };
        page.conversationId = conv.conv;
      },
    });
    await acting;
    user.stop();
    const userMoved = acts && action !== 'gate';
    if (outcome === 'opened') {
      opened++;
      assert.equal(shownAt.acted, false, `run ${run}: shown after the user acted`);
    }
    // Whatever the user did stands.
    if (userMoved && action === 'open') assert.equal(page.conversationId, 'inna-0000000000', `run ${run}`);
    if (userMoved && action === 'type') assert.equal(page.box, 'szkic i nowe słowa', `run ${run}`);
    if (userMoved && outcome === 'opened') assert.ok(actAt + 1 > loadAt, `run ${run}: opened though the user came first`);
    if (!userMoved) assert.equal(outcome, 'opened', `run ${run}: nothing done, yet not opened`);
  }
  assert.ok(opened > 1000 && opened < 5000, `${opened}`);
});

test('a conversation that is gone or cannot be read leaves the page as it is', async () => {
  const user = { count: () => 0 };
  const untouched = () => true;
  const show = () => assert.fail('shown');
  const fail = (status) => async () => {
    throw Object.assign(new Error('x'), { status });
  };
  assert.equal(await resumeConversation({ id: 'a-0123456789', user, untouched, show, load: fail(404) }), 'gone');
  assert.equal(await resumeConversation({ id: 'a-0123456789', user, untouched, show, load: fail(400) }), 'gone');
  assert.equal(await resumeConversation({ id: 'a-0123456789', user, untouched, show, load: fail(undefined) }), 'failed');
  assert.equal(await resumeConversation({ id: null, user, untouched, show, load: fail(404) }), 'gave-way');
});
