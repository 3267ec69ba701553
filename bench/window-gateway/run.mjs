// Runs bench/window-gateway/gateway.html in the real window (the smoke host
// under Xvfb) against the tests' fake cloud, and prints what it measured:
//   1. an endless answer held unread for HOLD seconds (default 60): memory
//      of the window process and of its web process above their start, bytes
//      the server could write; then the abort: time until the server's
//      connection closed;
//   2. 100 fetches to a silent server aborted at once: time until the last of
//      the 100 server connections closed;
//   3. a call announcing 2 GiB and a 10^7-deep JSON body: the answer, and the
//      longest the window's main thread kept a small command waiting;
//   4. FETCHES small fetches (default 100000): web-process memory before,
//      after, and after IDLE seconds of quiet (default 60). KIND picks what
//      one round does, to tell which part of a gateway fetch the web
//      process keeps (see the KINDS table in gateway.js): fetches (the
//      bridge's fetch), calls (a small command), channel (a command sending
//      three channel messages), raw (the gateway's messages read off the
//      channel, no Response), stream (those messages into a Response over a
//      ReadableStream), wrapped / pull / late / pull-late / pullonly /
//      cancelonly (the same inside a Promise whose reject is the call's
//      catch, with a pull, a Response made at the head, or both),
//      streamCatch / wrappedNoCatch (one of the two without the other),
//      local (a Response over a stream, no gateway), listener (an abort
//      listener on a Request's signal), request (stream plus a Request);
//      and, without the gateway, a Response or a bare stream read in
//      different ways, to tell which way of reading WebKit never collects:
//      closed, closedLater, closedMicroLater, closedEmptyLater,
//      deferredLater, unstartedLater, closedAwaitLater, closedResolveLater,
//      closedWrapLater, openThenLater, readerThenLater, bytesThenLater,
//      plainThenLater, ownFetch (see gateway.js). Each prints how many of
//      the round's objects were collected.
// ONLY=fetches skips 1 to 3. With JSC_useDollarVM=1 the page also asks the
// engine for full collections at the end and says what they took.
// The times of 1 and 2 run from the moment the runner lets the page abort
// (the page hears it through one gateway fetch), so they are upper bounds.
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

import { startFakeCloud, sendJson } from '../../tests/support/fake-cloud/server.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const build = process.env.SMOKE_BUILD || join(root, 'build');
const HOLD = Number(process.env.HOLD || 60);
const FETCHES = Number(process.env.FETCHES || 100000);
const IDLE = Number(process.env.IDLE || 60);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const cloud = await startFakeCloud();
const waiting = new Map(); // step -> resolve(payload) of the page's /control request
const arrived = new Map(); // step -> promise that the page asked for it
const asked = (step) => {
  if (!arrived.has(step)) {
    let mark;
    const p = new Promise((r) => (mark = r));
    p.mark = mark;
    arrived.set(step, p);
  }
  return arrived.get(step);
};
cloud.route({ method: 'GET', path: '/control' }, (req, res, { url }) => {
  const step = url.searchParams.get('step');
  return new Promise((resolve) => {
    waiting.set(step, (payload) => {
      sendJson(res, 200, payload || {});
      resolve();
    });
    asked(step).mark();
  });
});
const release = async (step, payload) => {
  await asked(step);
  waiting.get(step)(payload);
};

let endlessWritten = 0;
let endlessClosedAt = 0;
cloud.route({ method: 'GET', path: '/endless' }, (req, res) => {
  res.writeHead(200, { 'content-type': 'application/octet-stream' });
  const piece = Buffer.alloc(64 * 1024, 'e');
  const pump = () => {
    while (!res.destroyed) {
      endlessWritten += piece.length;
      if (!res.write(piece)) return res.once('drain', pump);
    }
  };
  res.on('close', () => (endlessClosedAt = performance.now()));
  pump();
});
let silentArrived = 0;
const silentClosed = [];
cloud.route({ method: 'GET', path: '/silent' }, (req, res) => {
  silentArrived++;
  res.on('close', () => silentClosed.push(performance.timeOrigin + performance.now()));
  return new Promise(() => {});
});
cloud.route({ method: 'GET', path: '/small' }, (req, res) => {
  res.writeHead(200, { 'content-type': 'text/plain', 'content-length': 2 });
  res.end('ok');
});

const home = mkdtempSync(join(tmpdir(), 'vantel-bench-home-'));
const settingsFile = join(home, 'test-cloud.json');
writeFileSync(settingsFile, JSON.stringify({ ca_file: cloud.caFile, connect_to: cloud.connectTo }));
const app = spawn('xvfb-run', ['-a', '-s', '-screen 0 1400x1000x24', 'dbus-run-session', '--',
  join(build, 'vantel-smokehost')], {
  env: {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    VANTEL_SMOKE_START: '/__smoke/gateway.html',
    VANTEL_SMOKE_FILES: process.env.BENCH_FILES || join(root, 'bench', 'window-gateway'),
    VANTEL_SMOKE_SETTINGS: settingsFile,
  },
  stdio: ['ignore', 'pipe', 'pipe'],
});
const steps = new Map();
let out = '';
app.stdout.on('data', (d) => {
  out += d;
  for (let i; (i = out.indexOf('\n')) >= 0;) {
    const line = out.slice(0, i);
    out = out.slice(i + 1);
    const m = /^BENCH-STEP (\S+) (.*)$/.exec(line);
    if (m) steps.set(m[1], JSON.parse(m[2]));
    if (m && m[1] === 'failed') console.error('the bench page failed: ' + m[2]);
  }
});
app.stderr.on('data', () => {});

function descendants(pid) {
  const parent = new Map();
  for (const p of readdirSync('/proc')) {
    if (!/^\d+$/.test(p)) continue;
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parent.set(Number(p), { ppid: Number(fields[1]), comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) });
    } catch {}
  }
  const out = [];
  const walk = (p) => {
    for (const [c, v] of parent) if (v.ppid === p) { out.push({ pid: c, comm: v.comm }); walk(c); }
  };
  walk(pid);
  return out;
}
const rssMiB = (pid) => {
  const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) / 1024 : NaN;
};
const until = async (check, what, ms = 60000) => {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(10);
  }
};
const fmt = (v) => v.toFixed(1);
// What the page's objects of step 4 that have been collected were, by kind
// (the Responses it got, 1,000 aged plain objects, and whatever a bridge
// served in place of the bundled one names).
const collectedText = (counts) =>
  Object.entries(counts)
    .filter(([k]) => k !== 'full')
    .map(([k, n]) => `${n} ${k}` + (k === 'aged' ? ' of 1000' : ''))
    .join(', ');

async function boundsAndAborts(mem) {
  // 1.
  const start = mem();
  await release('hold');
  await until(() => steps.has('held'), 'the held head');
  let peak = { ui: 0, web: 0 };
  for (let s = 0; s < HOLD; s++) {
    await sleep(1000);
    const m = mem();
    peak = { ui: Math.max(peak.ui, m.ui), web: Math.max(peak.web, m.web) };
  }
  const written = endlessWritten;
  const t0 = performance.now();
  await release('abort-held');
  await until(() => endlessClosedAt > 0, 'the endless answer closed');
  console.log(`\n1. endless answer held unread ${HOLD} s`);
  console.log(`   window process: ${fmt(start.ui)} MiB at start, peak ${fmt(peak.ui)} (+${fmt(peak.ui - start.ui)})`);
  console.log(`   web process:    ${fmt(start.web)} MiB at start, peak ${fmt(peak.web)} (+${fmt(peak.web - start.web)})`);
  console.log(`   server wrote ${fmt(written / 1048576)} MiB in all; abort to server close: ${fmt(endlessClosedAt - t0)} ms`);

  // 2.
  // The client opens a bounded number of connections to one target (the
  // test cloud is one target for every host); the rest of the calls wait in
  // its queue and never reach the server. The page aborts all 100 two
  // seconds after making them and reports when (the epoch, as here).
  await release('many');
  await until(() => steps.has('aborted-many'), 'the aborts');
  const reached = silentArrived;
  const at = steps.get('aborted-many').at;
  await until(() => silentClosed.length >= reached, 'the silent connections closed');
  await sleep(500);
  console.log('\n2. 100 fetches to a silent server aborted at once');
  console.log(`   ${reached} reached the server (the rest queued for a connection); abort to the last of them closed: ` +
    `${fmt(Math.max(...silentClosed) - at)} ms; requests at the server after the abort: ${silentArrived - reached}`);

  // 3.
  await release('bounded');
  await until(() => steps.has('bounded'), 'the bounded calls');
  const b = steps.get('bounded');
  console.log('\n3. calls over their bounds');
  console.log(`   x-vantel-length 2147483647: ${b.lying.outcome}; longest small command ${b.lying.worst_ms} ms`);
  console.log(`   10^7-deep JSON: ${b.deep.outcome}; longest small command ${b.deep.worst_ms} ms`);
  console.log(`   the same 10 MB to the bare echo scheme (what any 10 MB call costs the window): ` +
    `longest small command ${b.plain.worst_ms} ms`);
}

try {
  await asked('hold');
  const procs = descendants(app.pid);
  const ui = procs.find((p) => p.comm.startsWith('vantel-smoke'));
  const web = procs.find((p) => p.comm.startsWith('WebKitWebProces'));
  if (!ui || !web) throw new Error('window processes not found: ' + JSON.stringify(procs));
  const mem = () => ({ ui: rssMiB(ui.pid), web: rssMiB(web.pid) });

  if (process.env.ONLY === 'fetches') {
    await release('hold', { skip: true });
  } else {
    await boundsAndAborts(mem);
  }

  // 4.
  await sleep(2000);
  const before = mem();
  await release('fetches', { count: FETCHES, kind: process.env.KIND || 'fetches' });
  await until(() => steps.has('fetched'), 'the fetches', 3600_000);
  const after = mem();
  const f = steps.get('fetched');
  await sleep(IDLE * 1000);
  const idle = mem();
  console.log(`\n4. ${f.total} small fetches (${f.bad} wrong) in ${f.seconds} s` + (f.unsettled ? `; ${f.unsettled} calls never answered` : ''));
  console.log(`   web process: ${fmt(before.web)} MiB before, ${fmt(after.web)} after, ${fmt(idle.web)} after ${IDLE} s idle`);
  console.log(`   window process: ${fmt(before.ui)} MiB before, ${fmt(after.ui)} after, ${fmt(idle.ui)} after ${IDLE} s idle`);
  await release('churn');
  await until(() => steps.has('churned'), 'the churn');
  await sleep(5000);
  const churned = mem();
  const c = steps.get('churned');
  console.log(`   after the page made short-lived garbage (a collection): web ${fmt(churned.web)} MiB, window ${fmt(churned.ui)} MiB;` +
    ` collected: ${collectedText(c)}`);
  await release('gc');
  await until(() => steps.has('collected'), 'the full collection');
  await sleep(5000);
  const collected = mem();
  const g = steps.get('collected');
  console.log(g.full
    ? `   after three full collections ($vm.gc()): web ${fmt(collected.web)} MiB, window ${fmt(collected.ui)} MiB;` +
      ` collected: ${collectedText(g)}`
    : '   no full collection: $vm is there only with JSC_useDollarVM=1 in the environment');
  await release('done');
} catch (e) {
  console.error(String(e && e.stack || e));
  process.exitCode = 1;
} finally {
  // The whole tree, found before any of it ends: once xvfb-run is gone its
  // children (Xvfb, the session bus, the window and its helpers) belong to
  // init and no longer show as ours.
  const tree = descendants(app.pid);
  for (const p of tree.reverse()) try { process.kill(p.pid, 'SIGTERM'); } catch {}
  app.kill('SIGTERM');
  await Promise.race([cloud.close(), sleep(2000)]);
  rmSync(home, { recursive: true, force: true });
  process.exit();
}
