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

async function run() {
  const b64url = (v) => btoa(JSON.stringify(v)).replace(/=+$/, '').replace(/\+/g, '-').replace(/\//g, '_');
  const claims = { sub: 'bench', token_use: 'id', email: 'bench@vantel.example', exp: Math.floor(Date.now() / 1000) + 7200 };
  localStorage.setItem('farcourt_id_token', `${b64url({ alg: 'none', typ: 'JWT' })}.${b64url(claims)}.`);
  await new Promise((r) => setTimeout(r, 500));

  // 1. An endless answer held unread; then aborted.
  await control('hold');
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

  // 4. Many small fetches, read whole; the runner samples memory before,
  // after, and after a quiet minute.
  const plan = await control('fetches');
  const total = Number(plan.count || 100000);
  // "calls": only a small command each time, to tell the command channel's
  // share of the growth from the gateway's.
  const one = plan.kind === 'calls'
    ? () => invoke('app_status', {}).then((v) => (v ? 'ok' : ''))
    : () => fetch(API + '/small').then((r) => r.text());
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
  report('fetched', { total, bad, seconds: Math.round(performance.now() - t0) / 1000 });
  // Short-lived garbage, so that the engine collects what the fetches left.
  await control('churn');
  for (let round = 0; round < 40; round++) {
    let keep = [];
    for (let i = 0; i < 200000; i++) keep.push({ i, s: 'x' + i });
    keep = null;
    await new Promise((r) => setTimeout(r, 25));
  }
  report('churned');
  await control('done');
  report('done');
}

run().catch((e) => report('failed', { error: String(e && e.stack || e) }));
