// The page-side host object and the command channel, through the loopback
// harness in Chromium: every page of the bundle under its policy with the
// desktop scripts first, commands with JSON and raw bytes, refusals, channel
// order, events to every page.
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startHarness } from './support/harness.mjs';

let h;
before(async () => {
  h = await startHarness({ testCommands: true });
});
after(async () => {
  await h?.close();
});

async function openPage(page, path) {
  const response = await page.goto(h.url + path.replace(/^\//, ''), { waitUntil: 'load' });
  assert.equal(response.status(), 200, path);
  return response;
}

describe('pages of the bundle', () => {
  test('every page loads under its policy, host object and desktop scripts before the page', async () => {
    const pages = await (await fetch(h.url + '__test/pages')).json();
    assert.ok(pages.length > 0);
    const page = await h.newPage();
    for (const { path, full } of pages) {
      await openPage(page, path);
      const order = await page.evaluate(() => ({
        host: typeof window.__HOST__?.core?.invoke === 'function',
        scripts: [...document.querySelectorAll('script')].map((s) => (s.src ? new URL(s.src).pathname : 'inline')),
        firstStyle: (() => {
          const l = document.querySelector('link[rel=stylesheet]');
          return l && new URL(l.href).pathname;
        })(),
      }));
      assert.ok(order.host, `${path}: no host object`);
      if (full) {
        // The host's own script first, then the two desktop scripts.
        assert.deepEqual(order.scripts.slice(0, 3), ['inline', '/__desktop/bridge.js', '/__desktop/folder.js'], path);
        assert.equal(order.firstStyle, '/__desktop/desktop.css', path);
      }
    }
    assert.deepEqual(h.violations(page), []);
    await page.close();
  });

  test('an inline script the policy has no hash for is blocked, the known ones run', async () => {
    const pages = await (await fetch(h.url + '__test/pages')).json();
    const withInline = pages.find((p) => p.inline_hashes > 0) || pages[0];
    const page = await h.newPage();
    await page.goto(h.url + '__test/tampered?page=' + encodeURIComponent(withInline.path), { waitUntil: 'load' });
    assert.equal(await page.evaluate(() => document.documentElement.dataset.tampered), undefined);
    const violations = h.violations(page);
    assert.equal(violations.length, 1, JSON.stringify(violations));
    assert.match(violations[0].directive, /^script-src/);
    assert.equal(await page.evaluate(() => typeof window.__HOST__.core.invoke), 'function');
    await page.close();
  });
});

describe('commands', () => {
  test('JSON arguments and results round-trip, with typed arrays, maps and nulls', async () => {
    await openPage(h.page, '/konto/');
    const r = await h.page.evaluate(async () => {
      const { invoke } = window.__HOST__.core;
      return {
        echo: await invoke('test_echo', {
          text: 'zażółć „gęślą”',
          n: 4294967295,
          list: [1, null, { a: true }],
          bytes: new Uint8Array([0, 7, 255]),
          buffer: new Uint8Array([9, 8]).buffer,
          map: new Map([['k', 'v']]),
        }),
        none: await invoke('test_echo'),
      };
    });
    assert.deepEqual(r.echo, {
      text: 'zażółć „gęślą”',
      n: 4294967295,
      list: [1, null, { a: true }],
      bytes: [0, 7, 255],
      buffer: [9, 8],
      map: { k: 'v' },
    });
    assert.deepEqual(r.none, {});
  });

  test('raw bytes go out as the body and come back as an ArrayBuffer', async () => {
    const r = await h.page.evaluate(async () => {
      const { invoke } = window.__HOST__.core;
      const sum = (buf) => new Uint8Array(buf).reduce((a, b) => (a * 31 + b) % 1000000007, 0);
      const big = new Uint8Array(3 * 1024 * 1024 + 5).map((_, i) => (i * 13) & 255);
      const back = await invoke('test_bytes', big);
      const view = new Uint8Array(16).subarray(4, 10).fill(1);
      const made = await invoke('test_bytes', { n: 1000 });
      const empty = await invoke('test_bytes', { n: 0 });
      return {
        backIsBuffer: back instanceof ArrayBuffer,
        same: back.byteLength === big.length && sum(back) === sum(big),
        fromArray: [...new Uint8Array(await invoke('test_bytes', [1, 2, 300]))],
        fromView: (await invoke('test_bytes', view, { headers: { 'x-vantel-test': 'count' } })).length,
        fromBlob: [...new Uint8Array(await invoke('test_bytes', new Blob([new Uint8Array([5, 6])])))],
        header: decodeURIComponent(
          (await invoke('test_headers', view, { headers: { 'x-vantel-path': encodeURIComponent('a b%/cą+d') } }))
            .headers['x-vantel-path'],
        ),
        made: made.byteLength === 1000 && new Uint8Array(made)[252] === 1,
        empty: empty instanceof ArrayBuffer && empty.byteLength === 0,
      };
    });
    assert.deepEqual(r, {
      backIsBuffer: true,
      same: true,
      fromArray: [1, 2, 44],
      fromView: 6,
      fromBlob: [5, 6],
      header: 'a b%/cą+d',
      made: true,
      empty: true,
    });
  });

  test('headers reach the core byte for byte, and a bad path header is refused as in the window', async () => {
    const folder = mkdtempSync(join(tmpdir(), 'vantel-host-headers-'));
    await openPage(h.page, '/konto/');
    try {
      const r = await h.page.evaluate(async (folder) => {
        const { invoke } = window.__HOST__.core;
        const values = ['%zz', '%41', 'a%2Fb', '100%', '%%25', 'a+b c', ''];
        const seen = [];
        for (const v of values) seen.push((await invoke('test_headers', [1], { headers: { 'x-vantel-path': v } })).headers['x-vantel-path']);
        await invoke('test_set_pick', { path: folder });
        const { id } = await invoke('folder_pick');
        const write = (path) =>
          invoke('folder_write', new Uint8Array([1, 2]), { headers: { 'x-vantel-root': id, 'x-vantel-path': path } }).then(
            (e) => e.name,
            (e) => String(e),
          );
        return { values, seen, bad: await write('%zz'), good: await write('%41') };
      }, folder);
      assert.deepEqual(r.seen, r.values);
      assert.equal(r.bad, 'TypeError: zła ścieżka');
      assert.equal(r.good, 'A');
      assert.deepEqual(readdirSync(folder), ['A']);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });

  test('failures reject with a plain string', async () => {
    const r = await h.page.evaluate(async () => {
      const { invoke } = window.__HOST__.core;
      const reason = (p) => p.then(() => 'resolved', (e) => [typeof e, String(e)]);
      return {
        unknown: await reason(invoke('no_such_command', {})),
        badArgs: await reason(invoke('test_channel', { n: 1 })),
      };
    });
    assert.equal(r.unknown[0], 'string');
    assert.match(r.unknown[1], /no_such_command/);
    assert.equal(r.badArgs[0], 'string');
    assert.match(r.badArgs[1], /^invalid args `channel` for command `test_channel`/);
  });

  test('a call without the key, with another key, or from another origin is refused', async () => {
    const r = await h.page.evaluate(async () => {
      const page = 'ab'.repeat(16);
      const call = async (headers) => {
        const res = await fetch('/__ipc/test_echo', {
          method: 'POST',
          headers: { 'content-type': 'application/json', 'x-vantel-page': page, ...headers },
          body: '{"a":1}',
        });
        return [res.status, await res.text()];
      };
      return {
        none: await call({}),
        other: await call({ 'x-vantel-key': '0'.repeat(32) }),
      };
    });
    assert.equal(r.none[0], 403);
    assert.equal(r.other[0], 403);
    // The right key from outside the application's origin.
    const key = await h.page.evaluate(() => {
      // The key is only inside the host script's closure; read it from the
      // served page the way any same-origin script could not avoid.
      return [...document.scripts].map((s) => s.textContent).join('').match(/const KEY = '([0-9a-f]{32})'/)[1];
    });
    const page = await h.page.evaluate(() => window.__HOST__.core.invoke('test_page'));
    const call = (headers, body = '{}') =>
      fetch(h.url + '__ipc/test_echo', {
        method: 'POST',
        headers: { 'content-type': 'application/json', 'x-vantel-key': key, 'x-vantel-page': page, origin: h.origin, ...headers },
        body,
      }).then(async (res) => [res.status, await res.text()]);
    assert.equal((await call({ origin: 'http://evil.example' }))[0], 403);
    assert.deepEqual(await call({}, '{"b":2}'), [200, '{"b":2}']);
    // As in the window: a page id no page the harness served owns, and a body
    // shorter than the length the call announced, never reach a command.
    assert.deepEqual(await call({ 'x-vantel-page': 'cd'.repeat(16) }), [403, 'odmowa: strona nie jest już wyświetlana']);
    const [status, text] = await call({ 'content-type': 'application/octet-stream', 'x-vantel-length': '10' }, 'abc');
    assert.equal(status, 400);
    assert.match(text, /^treść wywołania nie dotarła w całości: the body has 3 bytes, 10 were announced/);
  });
});

describe('channels and events', () => {
  test('messages reach onmessage in send order whatever order they are delivered in', async () => {
    await openPage(h.page, '/konto/');
    const r = await h.page.evaluate(async () => {
      const { invoke, Channel } = window.__HOST__.core;
      const run = (order, n) =>
        new Promise((resolve, reject) => {
          const got = [];
          const ch = new Channel();
          ch.onmessage = (m) => {
            got.push(m.n);
            if (m.n === 3) throw new Error('handler fault on purpose');
            if (got.length === n) resolve(got);
          };
          invoke('test_channel', { channel: ch, n, order, threads: 8 }).catch(reject);
          setTimeout(() => resolve(got), 10000);
        });
      return {
        send: await run('send', 200),
        reverse: await run('reverse', 50),
        threads: await run('threads', 2000),
      };
    });
    const upTo = (n) => Array.from({ length: n }, (_, i) => i);
    assert.deepEqual(r.send, upTo(200));
    assert.deepEqual(r.reverse, upTo(50));
    assert.deepEqual(r.threads, upTo(2000));
    assert.ok(h.errors(h.page).some((e) => e.includes('handler fault on purpose')));
  });

  test('a channel is let go once its call answered and its messages are in, not before', async () => {
    await openPage(h.page, '/konto/');
    const cdp = await h.page.context().newCDPSession(h.page);
    const collect = () => cdp.send('HeapProfiler.collectGarbage');
    await h.page.evaluate(async () => {
      const { invoke, Channel } = window.__HOST__.core;
      window.__refs = [];
      for (let i = 0; i < 20; i++) {
        const ch = new Channel();
        let got = 0;
        const all = new Promise((resolve) => (ch.onmessage = () => ++got === 3 && resolve()));
        await invoke('test_channel', { channel: ch, n: 3 });
        await all;
        window.__refs.push(new WeakRef(ch));
      }
      // Dropped by the page at once: the messages still on their way must
      // find it.
      window.__late = 0;
      const late = new Channel();
      late.onmessage = () => window.__late++;
      window.__lateCall = invoke('test_channel', { channel: late, n: 3000, order: 'threads', threads: 8 });
    });
    let late = 0;
    for (let i = 0; i < 100 && late < 3000; i++) {
      await collect();
      late = await h.page.evaluate(() => new Promise((r) => setTimeout(() => r(window.__late), 50)));
    }
    assert.equal(late, 3000);
    await collect();
    const kept = await h.page.evaluate(() => window.__refs.filter((r) => r.deref() !== undefined).length);
    assert.equal(kept, 0, 'channels of finished calls stay reachable');
    await cdp.detach();
  });

  test('an event reaches every page with its payload', async () => {
    const a = await h.newPage();
    const b = await h.newPage();
    await openPage(a, '/konto/');
    await openPage(b, '/privacy.html');
    const listen = (p) =>
      p.evaluate(async () => {
        window.__got = [];
        await window.__HOST__.event.listen('test-event', (e) => window.__got.push(e.payload));
      });
    await listen(a);
    await listen(b);
    await a.evaluate(() => window.__HOST__.core.invoke('test_emit', { name: 'test-event', payload: { online: false, checked_at: 17 } }));
    for (const p of [a, b]) {
      await p.waitForFunction(() => window.__got.length > 0);
      assert.deepEqual(await p.evaluate(() => window.__got), [{ online: false, checked_at: 17 }]);
    }
    await a.close();
    await b.close();
  });

  test('sends to a page load that has gone away fail', async () => {
    const a = await h.newPage();
    const b = await h.newPage();
    await openPage(a, '/konto/');
    await openPage(b, '/konto/');
    const gone = await a.evaluate(async () => {
      await window.__HOST__.event.listen('x', () => {});
      return window.__HOST__.core.invoke('test_page');
    });
    const deliver = () => b.evaluate((page) => window.__HOST__.core.invoke('test_deliver', { page, channel: 1 }), gone);
    assert.deepEqual(await deliver(), { delivered: true });
    await openPage(a, '/privacy.html');
    let last;
    for (let i = 0; i < 50; i++) {
      last = await deliver();
      if (!last.delivered) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.deepEqual(last, { delivered: false });
    await a.close();
    await b.close();
  });
});
