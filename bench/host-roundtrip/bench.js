// The command channel's own cost in the real window: round trips and bulk
// bytes through window.__HOST__ beside the same traffic on a bare custom
// scheme (echo://, answered at once by its handler) in the same run.
// Results go out as one line "BENCH {json}" through the smoke host's
// smoke_report command; bench/run-host-bench prints them as a table.
const { invoke } = window.__HOST__.core;
const MIB = 1024 * 1024;
const ROUNDS = 60; // timed rounds per pass: one batch of each kind of call
const BATCH = 100; // calls per timed batch
const BULK = 50 * MIB;
const BULK_RUNS = 15;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// Times of two kinds of work, measured in pairs: each round times one batch
// of each, back to back and in alternating order, so both see the same
// machine. Gives the median of each and the median of the per-round ratios
// a/b (the ratio is what the targets are about, and pairing keeps a busy
// machine's drift out of it).
async function paired(rounds, a, b) {
  const ta = [];
  const tb = [];
  const ratios = [];
  for (let round = 0; round < rounds; round++) {
    let da = 0;
    let db = 0;
    for (const which of round % 2 ? ['a', 'b'] : ['b', 'a']) {
      const t0 = performance.now();
      await (which === 'a' ? a() : b());
      const t = performance.now() - t0;
      if (which === 'a') da = t;
      else db = t;
    }
    ta.push(da);
    tb.push(db);
    ratios.push(da / db);
  }
  return { a: median(ta), b: median(tb), ratio: median(ratios) };
}

// Median time of one call, in microseconds, for two kinds of call. A batch
// is timed as a whole because the page clock is coarse (a millisecond); with
// 100 calls a batch resolves 10 µs per call.
async function roundTrips(a, b) {
  for (let i = 0; i < 50; i++) {
    await a();
    await b();
  }
  const batch = (call) => async () => {
    for (let i = 0; i < BATCH; i++) await call();
  };
  const r = await paired(ROUNDS, batch(a), batch(b));
  return { a: (r.a / BATCH) * 1000, b: (r.b / BATCH) * 1000, ratio: r.ratio };
}

// Median throughput in MiB/s of two ways of moving `bytes`, and the median
// of the per-run ratios of throughput a/b.
async function throughputs(bytes, a, b) {
  await a();
  await b();
  const r = await paired(BULK_RUNS, a, b);
  const rate = (ms) => bytes / MIB / (ms / 1000);
  return { a: rate(r.a), b: rate(r.b), ratio: 1 / r.ratio };
}

const small = { a: 1, text: 'zażółć', list: [1, 2, 3] };
const smallText = JSON.stringify(small);
const headers = { 'content-type': 'application/json', 'x-vantel-key': 'k'.repeat(32), 'x-vantel-page': 'p'.repeat(32) };

async function echoJson() {
  const r = await fetch('echo://localhost/echo', { method: 'POST', headers, body: smallText, cache: 'no-store' });
  if (!r.ok) throw new Error('echo ' + r.status);
  return r.json();
}

async function main() {
  const body = new Uint8Array(BULK).map((_, i) => i & 255);
  const results = {};
  const keep = (name, r) => {
    results[name + '_host'] = r.a;
    results[name + '_echo'] = r.b;
    results[name + '_ratio'] = r.ratio;
  };
  const hostCall = () => invoke('test_echo', small);
  keep('roundtrip_us', await roundTrips(hostCall, echoJson));
  keep(
    'result_mibs',
    await throughputs(
      BULK,
      async () => {
        const b = await invoke('test_bytes', { n: BULK });
        if (b.byteLength !== BULK) throw new Error('short result');
      },
      async () => {
        const r = await fetch('echo://localhost/bytes?n=' + BULK, { cache: 'no-store' });
        const b = await r.arrayBuffer();
        if (b.byteLength !== BULK) throw new Error('short echo result');
      },
    ),
  );
  keep(
    'body_mibs',
    await throughputs(
      BULK,
      async () => {
        const r = await invoke('test_bytes', body, { headers: { 'x-vantel-test': 'count' } });
        if (r.length !== BULK) throw new Error('short body ' + r.length);
      },
      async () => {
        const r = await fetch('echo://localhost/count', {
          method: 'POST',
          headers: { 'content-type': 'application/octet-stream', 'x-vantel-key': 'k'.repeat(32) },
          body,
          cache: 'no-store',
        });
        const j = await r.json();
        if (j.length !== BULK) throw new Error('short echo body ' + j.length);
      },
    ),
  );
  keep('roundtrip_again_us', await roundTrips(hostCall, echoJson));
  await invoke('smoke_report', { line: 'BENCH ' + JSON.stringify(results) });
  document.getElementById('state').textContent = 'gotowe';
}

main().catch((e) => invoke('smoke_report', { line: 'BENCH-FAILED ' + String((e && e.stack) || e) }));
