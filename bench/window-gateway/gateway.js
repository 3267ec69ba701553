// The gateway in the real window, driven by bench/run-window-gateway-bench:
// each step waits for the runner through GET /control?step=NAME on the test
// cloud (answered when the runner is ready for it), and reports through
// smoke_report as "BENCH-STEP NAME {json}".
const { invoke } = window.__HOST__.core;
// The engine's own fetch, as it was before the bridge took window.fetch.
window.__benchOwnFetch = Object.getPrototypeOf(window).fetch || window.fetch;
const API = 'https://api.vantel.example';
const report = (step, value) => invoke('smoke_report', { line: 'BENCH-STEP ' + step + ' ' + JSON.stringify(value || {}) });
const control = (step) => fetch(API + '/control?step=' + step).then((r) => r.json());

// The longest pause, in ms, between answers to small commands sent every
// 5 ms while `work` runs: how long the window's main thread was held.
async function mainThreadHeld(work) {
  let worst = 0;
  let going = true;
  const pinger = (async () => {
    while (going) {
      const t = performance.now();
      await invoke('app_status', {});
      worst = Math.max(worst, performance.now() - t);
      await new Promise((r) => setTimeout(r, 5));
    }
  })();
  const outcome = await work();
  going = false;
  await pinger;
  return { worst_ms: Math.round(worst * 10) / 10, outcome };
}

const { Channel } = window.__HOST__.core;
// What one round of step 4 does, by kind (each answers 'ok').
// Objects of the run that have been collected, by what they were: every
// Response the bridge's fetch gave ('responses'), and 1,000 plain objects
// made as the run starts that nothing keeps ('aged': they grow old during
// the run, so only a full collection takes them).
const finalized = { responses: 0, aged: 0 };
const registry = new FinalizationRegistry((what) => (finalized[what] = (finalized[what] || 0) + 1));
// A bridge served in place of the bundled one may name its own objects here.
window.__benchProbe = (object, what) => registry.register(object, what);
const KINDS = {
  fetches: () =>
    fetch(API + '/small').then((r) => {
      registry.register(r, 'responses');
      return r.text();
    }),
  calls: () => invoke('app_status', {}).then((v) => (v ? 'ok' : '')),
  // Three channel messages per call, as a small gateway answer has.
  channel: () =>
    new Promise((resolve, reject) => {
      const ch = new Channel();
      registry.register(ch, 'channels');
      let seen = 0;
      ch.onmessage = () => {
        if (++seen === 3) resolve('ok');
      };
      invoke('test_channel', { channel: ch, n: 3 }).catch(reject);
    }),
  // The gateway's messages read straight off the channel: no Response.
  raw: () =>
    new Promise((resolve, reject) => {
      const ch = new Channel();
      registry.register(ch, 'channels');
      const release = ch.keep();
      let text = '';
      ch.onmessage = (m) => {
        if (m.type === 'chunk') text += atob(m.b64);
        else if (m.type === 'end' || m.type === 'error') {
          release();
          resolve(text);
        }
      };
      invoke('aws_fetch', {
        req: { url: API + '/small', method: 'GET', headers: [], body_b64: null },
        streamId: nextRawStream++,
        onEvent: ch,
      }).catch(reject);
    }),
  rawStream: (withResponse, withRequest) => {
    if (withRequest) new Request(API + '/small');
    let controller;
    const body = new ReadableStream(
      { start(c) { controller = c; } },
      new ByteLengthQueuingStrategy({ highWaterMark: 1 << 20 }),
    );
    const ch = new Channel();
    const release = ch.keep();
    ch.onmessage = (m) => {
      if (m.type === 'chunk') {
        const t = atob(m.b64);
        const b = new Uint8Array(t.length);
        for (let i = 0; i < t.length; i++) b[i] = t.charCodeAt(i);
        controller.enqueue(b);
      } else if (m.type === 'end' || m.type === 'error') {
        release();
        controller.close();
      }
    };
    invoke('aws_fetch', {
      req: { url: API + '/small', method: 'GET', headers: [], body_b64: null },
      streamId: nextRawStream++,
      onEvent: ch,
    });
    if (withResponse) return new Response(body).text();
    return new Response(body).text();
  },
  // The gateway's messages into a stream as the bridge does it, with a pull
  // (`pull`) and the Response made when the head comes (`late`).
  shaped: (pull, late) =>
    new Promise((resolve, reject) => {
      let controller;
      const source = { start(c) { controller = c; } };
      if (pull === true || pull === 'pull') source.pull = (c) => { if (c.desiredSize < 0) throw new Error('never'); };
      if (pull === true || pull === 'cancel') source.cancel = () => {};
      const body = new ReadableStream(source, new ByteLengthQueuingStrategy({ highWaterMark: 1 << 20 }));
      if (!late) resolve(new Response(body).text());
      const ch = new Channel();
      const release = ch.keep();
      ch.onmessage = (m) => {
        if (m.type === 'head') {
          if (late) resolve(new Response(body, { status: m.status }));
        } else if (m.type === 'chunk') {
          const t = atob(m.b64);
          const b = new Uint8Array(t.length);
          for (let i = 0; i < t.length; i++) b[i] = t.charCodeAt(i);
          controller.enqueue(b);
        } else if (m.type === 'end' || m.type === 'error') {
          release();
          controller.close();
        }
      };
      invoke('aws_fetch', {
        req: { url: API + '/small', method: 'GET', headers: [], body_b64: null },
        streamId: nextRawStream++,
        onEvent: ch,
      }).catch(reject);
    }).then((r) => (typeof r === 'string' ? r : r.text())),
  // 'stream' with a catch on the call, or 'wrapped' without one.
  streamCatch: () => {
    let controller;
    const body = new ReadableStream({ start(c) { controller = c; } }, new ByteLengthQueuingStrategy({ highWaterMark: 1 << 20 }));
    const ch = new Channel();
    const release = ch.keep();
    ch.onmessage = (m) => {
      if (m.type === 'chunk') controller.enqueue(new TextEncoder().encode(atob(m.b64)));
      else if (m.type === 'end' || m.type === 'error') { release(); controller.close(); }
    };
    unsettled++;
    invoke('aws_fetch', { req: { url: API + '/small', method: 'GET', headers: [], body_b64: null }, streamId: nextRawStream++, onEvent: ch })
      .finally(() => unsettled--).catch(() => {});
    return new Response(body).text();
  },
  wrappedNoCatch: () =>
    new Promise((resolve) => {
      let controller;
      const body = new ReadableStream({ start(c) { controller = c; } }, new ByteLengthQueuingStrategy({ highWaterMark: 1 << 20 }));
      resolve(new Response(body).text());
      const ch = new Channel();
      const release = ch.keep();
      ch.onmessage = (m) => {
        if (m.type === 'chunk') controller.enqueue(new TextEncoder().encode(atob(m.b64)));
        else if (m.type === 'end' || m.type === 'error') { release(); controller.close(); }
      };
      unsettled++;
      invoke('aws_fetch', { req: { url: API + '/small', method: 'GET', headers: [], body_b64: null }, streamId: nextRawStream++, onEvent: ch })
        .finally(() => unsettled--);
    }),
  // No gateway at all: an abort listener left on a Request's own signal,
  // holding 8 KB (what the bridge did with each answer's stream).
  listener: () => {
    const held = new Uint8Array(8192);
    new Request(API + '/small').signal.addEventListener('abort', () => held.fill(0));
    return new Promise((r) => setTimeout(() => r('ok'), 0));
  },
  // No gateway: a Response over a page-made stream that is already closed,
  // its bytes queued, when the Response is made and read.
  closed: () => {
    const body = new ReadableStream({
      start(c) {
        c.enqueue(new TextEncoder().encode('ok'));
        c.close();
      },
    });
    const response = new Response(body);
    registry.register(response, 'responses');
    return response.text();
  },
  // The same, read a turn later (as a page reads what fetch gave it).
  closedLater: () => {
    const body = new ReadableStream({
      start(c) {
        c.enqueue(new TextEncoder().encode('ok'));
        c.close();
      },
    });
    const response = new Response(body);
    registry.register(response, 'responses');
    return new Promise((r) => setTimeout(r, 0)).then(() => response.text());
  },
  // The same with nothing queued: closed empty, read a turn later.
  closedEmptyLater: () => {
    const body = new ReadableStream({
      start(c) {
        c.close();
      },
    });
    const response = new Response(body);
    registry.register(response, 'responses');
    return new Promise((r) => setTimeout(r, 0)).then(() => response.text().then(() => 'ok'));
  },
  // Bytes queued at once, read a turn later, the close left until the
  // reader has taken them (the queue is empty at a pull).
  deferredLater: () => {
    const body = new ReadableStream(
      {
        start(c) {
          c.enqueue(new TextEncoder().encode('ok'));
        },
        pull(c) {
          if (c.desiredSize === 1 << 20) c.close();
        },
      },
      new ByteLengthQueuingStrategy({ highWaterMark: 1 << 20 }),
    );
    const response = new Response(body);
    registry.register(response, 'responses');
    return new Promise((r) => setTimeout(r, 0)).then(() => response.text());
  },
  // 'closedLater' with a start that never settles (the stream never starts).
  unstartedLater: () => {
    const body = new ReadableStream({
      start(c) {
        c.enqueue(new TextEncoder().encode('ok'));
        c.close();
        return new Promise(() => {});
      },
    });
    const response = new Response(body);
    registry.register(response, 'responses');
    return new Promise((r) => setTimeout(r, 0)).then(() => response.text());
  },
  // 'closedLater' read after a microtask instead of a task.
  closedMicroLater: () => {
    const body = new ReadableStream({
      start(c) {
        c.enqueue(new TextEncoder().encode('ok'));
        c.close();
      },
    });
    const response = new Response(body);
    registry.register(response, 'responses');
    return Promise.resolve().then(() => response.text());
  },
  // 'closedLater' awaited in an async function, no promise resolved with
  // the text() promise.
  closedAwaitLater: async () => {
    const body = new ReadableStream({
      start(c) {
        c.enqueue(new TextEncoder().encode('ok'));
        c.close();
      },
    });
    const response = new Response(body);
    registry.register(response, 'responses');
    await new Promise((r) => setTimeout(r, 0));
    const text = await response.text();
    return text;
  },
  // text() called at once, its promise handed on a turn later.
  closedResolveLater: () => {
    const body = new ReadableStream({
      start(c) {
        c.enqueue(new TextEncoder().encode('ok'));
        c.close();
      },
    });
    const response = new Response(body);
    registry.register(response, 'responses');
    const text = response.text();
    return new Promise((r) => setTimeout(r, 0)).then(() => text);
  },
  // 'closedMicroLater' with text() awaited in an async function whose own
  // promise is the one returned from the reaction.
  closedWrapLater: () => {
    const body = new ReadableStream({
      start(c) {
        c.enqueue(new TextEncoder().encode('ok'));
        c.close();
      },
    });
    const response = new Response(body);
    registry.register(response, 'responses');
    return Promise.resolve().then(() =>
      (async () => {
        const text = await response.text();
        return text;
      })(),
    );
  },
  // No Response: a plain object kept by a pending promise that a reaction
  // returns, settled a turn later.
  plainThenLater: () => {
    const held = { pad: new Uint8Array(1024) };
    registry.register(held, 'responses');
    return Promise.resolve().then(() => new Promise((r) => setTimeout(() => r(held.pad.length ? 'ok' : ''), 0)));
  },
  // No Response: a closed stream's reader started in a reaction that
  // returns the pending read.
  readerThenLater: () => {
    const body = new ReadableStream({
      start(c) {
        c.enqueue(new TextEncoder().encode('ok'));
        c.close();
      },
    });
    registry.register(body, 'responses');
    return Promise.resolve().then(() =>
      (async () => {
        const reader = body.getReader();
        let n = 0;
        for (;;) {
          const { done, value } = await reader.read();
          if (done) return n === 2 ? 'ok' : '';
          n += value.byteLength;
        }
      })(),
    );
  },
  // As the gateway's Response is: the stream still open and empty when
  // text() is called from a reaction, its chunk and close a turn later.
  openThenLater: () => {
    let controller;
    const body = new ReadableStream({
      start(c) {
        controller = c;
      },
    });
    const response = new Response(body);
    registry.register(response, 'responses');
    setTimeout(() => {
      controller.enqueue(new TextEncoder().encode('ok'));
      controller.close();
    }, 0);
    return Promise.resolve().then(() => response.text());
  },
  // A Response over bytes, read from a reaction a turn later.
  bytesThenLater: () => {
    const response = new Response(new TextEncoder().encode('ok'));
    registry.register(response, 'responses');
    return new Promise((r) => setTimeout(r, 0)).then(() => response.text());
  },
  // The engine's own fetch of a file of the page's origin, read as pages do.
  ownFetch: () =>
    window.__benchOwnFetch('/__smoke/ok.txt').then((r) => {
      registry.register(r, 'responses');
      return r.text();
    }),
  // No gateway at all: a Response over a ReadableStream made in the page.
  local: () => {
    let controller;
    const body = new ReadableStream(
      { start(c) { controller = c; } },
      new ByteLengthQueuingStrategy({ highWaterMark: 1 << 20 }),
    );
    const response = new Response(body, { status: 200, headers: [['content-type', 'text/plain']] });
    registry.register(response, 'responses');
    setTimeout(() => {
      controller.enqueue(new TextEncoder().encode('ok'));
      controller.close();
    }, 0);
    return response.text();
  },
};
let nextRawStream = 1 << 30;
let unsettled = 0;

async function boundsAndAborts() {
  // 1. An endless answer held unread; then aborted.
  const ac = new AbortController();
  const held = await fetch(API + '/endless', { signal: ac.signal });
  report('held', { status: held.status });
  await control('abort-held');
  ac.abort();
  report('aborted');

  // 2. 100 fetches whose server says nothing, aborted at once.
  await control('many');
  const acs = [];
  const pending = [];
  for (let i = 0; i < 100; i++) {
    const a = new AbortController();
    acs.push(a);
    pending.push(fetch(API + '/silent?n=' + i, { signal: a.signal }).catch(() => null));
  }
  // Not through /control: the silent calls hold every connection the client
  // opens to the test cloud, and a control call would wait behind them.
  await new Promise((r) => setTimeout(r, 2000));
  const at = performance.timeOrigin + performance.now();
  for (const a of acs) a.abort();
  await Promise.all(pending);
  report('aborted-many', { at });

  // 3. Calls that lie about their length or nest without end.
  await control('bounded');
  const lying = await mainThreadHeld(() =>
    invoke('app_status', {}, { headers: { 'x-vantel-length': '2147483647' } }).then(() => 'accepted', (e) => String(e)));
  const deepText = new TextEncoder().encode('['.repeat(10_000_000));
  const deep = await mainThreadHeld(() =>
    invoke('aws_fetch', deepText, { headers: { 'content-type': 'application/json' } }).then(() => 'accepted', (e) => String(e)));
  const plain = await mainThreadHeld(() =>
    fetch('echo://localhost/count', { method: 'POST', body: deepText }).then((r) => r.text(), (e) => String(e)));
  report('bounded', { lying, deep, plain });
}

async function run() {
  const b64url = (v) => btoa(JSON.stringify(v)).replace(/=+$/, '').replace(/\+/g, '-').replace(/\//g, '_');
  const claims = { sub: 'bench', token_use: 'id', email: 'bench@vantel.example', exp: Math.floor(Date.now() / 1000) + 7200 };
  localStorage.setItem('farcourt_id_token', `${b64url({ alg: 'none', typ: 'JWT' })}.${b64url(claims)}.`);
  await new Promise((r) => setTimeout(r, 500));

  // ONLY=fetches in the runner's environment: straight to step 4.
  const plan0 = await control('hold');
  if (!plan0.skip) await boundsAndAborts();
  // 4. Many small fetches, read whole; the runner samples memory before,
  // after, and after a quiet minute.
  const plan = await control('fetches');
  const total = Number(plan.count || 100000);
  // "calls": only a small command each time, to tell the command channel's
  // share of the growth from the gateway's.
  const one =
    plan.kind === 'stream'
      ? () => KINDS.rawStream(false, false)
      : plan.kind === 'request'
        ? () => KINDS.rawStream(false, true)
        : plan.kind === 'wrapped' || plan.kind === 'pullonly' || plan.kind === 'cancelonly'
          ? () => KINDS.shaped({ wrapped: false, pullonly: 'pull', cancelonly: 'cancel' }[plan.kind], false)
        : plan.kind === 'pull'
          ? () => KINDS.shaped(true, false)
          : plan.kind === 'late'
            ? () => KINDS.shaped(false, true)
            : plan.kind === 'pull-late'
              ? () => KINDS.shaped(true, true)
              : KINDS[plan.kind] || KINDS.fetches;
  for (let i = 0; i < 1000; i++) registry.register({ i, pad: new Array(16).fill(i) }, 'aged');
  const t0 = performance.now();
  let next = 0;
  let bad = 0;
  const worker = async () => {
    while (next < total) {
      next++;
      if ((await one()).length !== 2) bad++;
    }
  };
  await Promise.all(Array.from({ length: 8 }, worker));
  report('fetched', { total, bad, unsettled, seconds: Math.round(performance.now() - t0) / 1000 });
  // Short-lived garbage, so that the engine collects what the fetches left.
  await control('churn');
  for (let round = 0; round < 40; round++) {
    let keep = [];
    for (let i = 0; i < 200000; i++) keep.push({ i, s: 'x' + i });
    keep = null;
    await new Promise((r) => setTimeout(r, 25));
  }
  await new Promise((r) => setTimeout(r, 1000));
  report('churned', { ...finalized });
  // With JSC_useDollarVM=1 in the window's environment the engine can be
  // asked for a full collection, which tells a leak from lazy collection.
  await control('gc');
  /* global $vm */
  const full = typeof $vm !== 'undefined';
  for (let round = 0; full && round < 3; round++) {
    $vm.gc();
    await new Promise((r) => setTimeout(r, 500));
  }
  report('collected', { full, ...finalized });
  await control('done');
  report('done');
}

run().catch((e) => report('failed', { error: String(e && e.stack || e) }));
