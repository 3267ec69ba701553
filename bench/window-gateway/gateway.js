// The gateway in the real window, driven by bench/run-window-gateway-bench:
// each step waits for the runner through GET /control?step=NAME on the test
// cloud (answered when the runner is ready for it), and reports through
// smoke_report as "BENCH-STEP NAME {json}".
const { invoke } = window.__HOST__.core;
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
const KINDS = {
  fetches: () => fetch(API + '/small').then((r) => r.text()),
  calls: () => invoke('app_status', {}).then((v) => (v ? 'ok' : '')),
  // Three channel messages per call, as a small gateway answer has.
  channel: () =>
    new Promise((resolve, reject) => {
      const ch = new Channel();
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
  // No gateway at all: a Response over a ReadableStream made in the page.
  local: () => {
    let controller;
    const body = new ReadableStream(
      { start(c) { controller = c; } },
      new ByteLengthQueuingStrategy({ highWaterMark: 1 << 20 }),
    );
    const response = new Response(body, { status: 200, headers: [['content-type', 'text/plain']] });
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
  // With JSC_useDollarVM=1 in the window's environment the engine can be
  // asked for a full collection, which tells a leak from lazy collection.
  if (typeof $vm !== 'undefined') $vm.gc();
  report('churned');
  await control('done');
  report('done');
}

run().catch((e) => report('failed', { error: String(e && e.stack || e) }));
