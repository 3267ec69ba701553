// The gateway in the loopback harness (vantel-devhost with Chromium, as the
// e2e tests drive it) against the tests' fake cloud, printing what it
// measured:
//   1. an endless answer held unread for HOLD seconds (default 60): memory
//      of the harness process and of the browser's renderer (and its network
//      process) above their start, bytes the server could write; then the
//      abort: time from the page's abort() to the server's connection closed;
//   2. 100 fetches to a silent server aborted at once: for each that reached
//      the server, the time from the abort to its connection closed.
// Times run from the page's own clock at abort() to the server's, both on
// this machine's wall clock.
import { readFileSync, readdirSync } from 'node:fs';

import { issueIdToken, startFakeCloud } from '../../tests/support/fake-cloud/server.mjs';
import { startHarness } from '../../tests/e2e/support/harness.mjs';

const HOLD = Number(process.env.HOLD || 60);
const API = 'https://api.vantel.example';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => performance.timeOrigin + performance.now();
const fmt = (v) => v.toFixed(1);

const cloud = await startFakeCloud();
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
  res.on('close', () => (endlessClosedAt = now()));
  pump();
});
const silent = []; // { closedAt } per request that reached the server
cloud.route({ method: 'GET', path: '/silent' }, (req, res) => {
  const entry = { closedAt: 0 };
  silent.push(entry);
  res.on('close', () => (entry.closedAt = now()));
  return new Promise(() => {});
});

const h = await startHarness({ settings: { ca_file: cloud.caFile, connect_to: cloud.connectTo } });

function processes() {
  const all = [];
  for (const p of readdirSync('/proc')) {
    if (!/^\d+$/.test(p)) continue;
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      // Chromium rewrites its command line as one string.
      const cmd = readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0').join(' ');
      all.push({ pid: Number(p), ppid, cmd });
    } catch {}
  }
  return all;
}
function descendants(root) {
  const all = processes();
  const out = [];
  const walk = (pid) => {
    for (const p of all) if (p.ppid === pid) { out.push(p); walk(p.pid); }
  };
  walk(root);
  return out;
}
const rssMiB = (pid) => {
  try {
    const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) / 1024 : 0;
  } catch {
    return 0;
  }
};

try {
  await h.page.goto(h.url + 'konto/');
  await h.page.waitForSelector('#vt-desktop-status[data-state]');
  // Signed in: the gateway takes API calls only from a signed-in user.
  await h.page.evaluate((t) => localStorage.setItem('farcourt_id_token', t), issueIdToken({ email: 'bench@vantel.example' }));
  await h.page.waitForFunction(() => window.VantelDesktop.status().logged_in);
  await h.page.evaluate((api) => fetch(api + '/echo').then((r) => r.status), API);
  // Playwright starts the browser as a child of this process.
  const tree = descendants(process.pid);
  // The page's renderer and any other (the browser's own pages excepted).
  const renderers = tree.filter((p) => p.cmd.includes('--type=renderer') && !p.cmd.includes('--top-chrome-webui'));
  if (!renderers.length) throw new Error('no renderer found');
  const network = tree.filter((p) => p.cmd.includes('network.mojom.NetworkService'));
  const sum = (list) => list.reduce((s, p) => s + rssMiB(p.pid), 0);
  const mem = () => ({ harness: rssMiB(h.pid), renderer: sum(renderers), network: sum(network) });

  // 1.
  await sleep(1000);
  const start = mem();
  await h.page.evaluate((url) => {
    const e = (window.__endless = { ac: new AbortController() });
    e.head = fetch(url, { signal: e.ac.signal }).then((r) => (e.response = r));
  }, API + '/endless');
  await h.page.evaluate(() => window.__endless.head);
  const peak = { harness: 0, renderer: 0, network: 0 };
  for (let s = 0; s < HOLD; s++) {
    await sleep(1000);
    const m = mem();
    for (const k of Object.keys(peak)) peak[k] = Math.max(peak[k], m[k]);
  }
  const written = endlessWritten;
  const abortedAt = await h.page.evaluate(() => {
    const at = performance.timeOrigin + performance.now();
    window.__endless.ac.abort();
    return at;
  });
  const endBy = Date.now() + 10000;
  while (!endlessClosedAt && Date.now() < endBy) await sleep(2);
  console.log(`\n1. endless answer held unread ${HOLD} s (harness)`);
  for (const k of Object.keys(peak)) {
    console.log(`   ${(k + ':').padEnd(10)} ${fmt(start[k])} MiB at start, peak ${fmt(peak[k])} (+${fmt(peak[k] - start[k])})`);
  }
  console.log(`   server wrote ${fmt(written / 1048576)} MiB in all; abort to server close: ` +
    (endlessClosedAt ? `${fmt(endlessClosedAt - abortedAt)} ms` : 'not closed in 10 s'));

  // 2.
  await h.page.evaluate((api) => {
    window.__many = [];
    window.__manyDone = [];
    for (let i = 0; i < 100; i++) {
      const ac = new AbortController();
      window.__many.push(ac);
      window.__manyDone.push(fetch(api + '/silent?n=' + i, { signal: ac.signal }).catch(() => null));
    }
  }, API);
  const waitBy = Date.now() + 5000;
  let seen = -1;
  while (silent.length !== seen && Date.now() < waitBy) {
    seen = silent.length;
    await sleep(500);
  }
  const reached = silent.length;
  const manyAt = await h.page.evaluate(() => {
    const at = performance.timeOrigin + performance.now();
    for (const ac of window.__many) ac.abort();
    return at;
  });
  await h.page.evaluate(() => Promise.all(window.__manyDone));
  const closeBy = Date.now() + 10000;
  while (silent.some((s) => !s.closedAt) && Date.now() < closeBy) await sleep(2);
  await sleep(500);
  const times = silent.slice(0, reached).map((s) => (s.closedAt ? s.closedAt - manyAt : Infinity)).sort((a, b) => a - b);
  const pct = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  console.log('\n2. 100 fetches to a silent server aborted at once (harness)');
  console.log(`   ${reached} reached the server (the rest queued for a connection); abort to close: ` +
    `median ${fmt(pct(0.5))} ms, last ${fmt(times[times.length - 1])} ms; ` +
    `requests at the server after the abort: ${silent.length - reached}`);
} catch (e) {
  console.error(String((e && e.stack) || e));
  process.exitCode = 1;
} finally {
  await h.close();
  await Promise.race([cloud.close(), sleep(2000)]);
  process.exit();
}
