// The command channel's own cost in the real window: round trips and bulk
// bytes through window.__HOST__ beside the same traffic on a bare custom
// scheme (echo://, answered at once by its handler) in the same run.
// Results go out as one line "BENCH {json}" through the smoke host's
// smoke_report command; bench/run-host-bench prints them as a table.
const { invoke } = window.__HOST__.core;
const MIB = 1024 * 1024;
const ROUND_TRIPS = 1000;
const BATCH = 25; // calls per timed batch
const BULK = 50 * MIB;
const BULK_RUNS = 7;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// Median time of one call, in microseconds, for each of two kinds of call,
// over ROUND_TRIPS sequential calls of each. The two alternate batch by
// batch so that both see the same machine; a batch is timed as a whole
// because the page clock is coarse (about a millisecond).
async function roundTrips(a, b) {
  for (let i = 0; i < 50; i++) {
    await a();
    await b();
  }
  const ta = [];
  const tb = [];
  for (let round = 0; round < ROUND_TRIPS / BATCH; round++) {
    for (const [call, times] of round % 2 ? [[a, ta], [b, tb]] : [[b, tb], [a, ta]]) {
      const t0 = performance.now();
      for (let i = 0; i < BATCH; i++) await call();
      times.push(((performance.now() - t0) / BATCH) * 1000);
    }
  }
  return [median(ta), median(tb)];
}

// Median throughput in MiB/s of two ways of moving `bytes`, over BULK_RUNS
// transfers each, alternating.
async function throughputs(bytes, a, b) {
  await a();
  await b();
  const ra = [];
  const rb = [];
  for (let run = 0; run < BULK_RUNS; run++) {
    for (const [transfer, rates] of run % 2 ? [[a, ra], [b, rb]] : [[b, rb], [a, ra]]) {
      const t0 = performance.now();
      await transfer();
      rates.push(bytes / MIB / ((performance.now() - t0) / 1000));
    }
  }
  return [median(ra), median(rb)];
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
  const hostCall = () => invoke('test_echo', small);
  [results.roundtrip_host_us, results.roundtrip_echo_us] = await roundTrips(hostCall, echoJson);
  [results.result_host_mibs, results.result_echo_mibs] = await throughputs(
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
  );
  [results.body_host_mibs, results.body_echo_mibs] = await throughputs(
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
  );
  [results.roundtrip_host_us_again, results.roundtrip_echo_us_again] = await roundTrips(hostCall, echoJson);
  await invoke('smoke_report', { line: 'BENCH ' + JSON.stringify(results) });
  document.getElementById('state').textContent = 'gotowe';
}

main().catch((e) => invoke('smoke_report', { line: 'BENCH-FAILED ' + String((e && e.stack) || e) }));
