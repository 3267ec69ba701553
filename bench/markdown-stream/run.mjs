// Node side of the Markdown benchmark (bench/run-markdown-bench runs the
// whole of it):
//   node bench/markdown-stream/run.mjs chromium OPTIONS   run bench.html in
//        Chromium through the loopback harness; prints the results as JSON
//   node bench/markdown-stream/run.mjs table CHROMIUM.json [WINDOW.json]
//        prints one table with both hosts
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript' };

async function inChromium(options) {
  const { startHarness } = await import('../../tests/e2e/support/harness.mjs');
  const h = await startHarness({});
  try {
    let done;
    const result = new Promise((resolve) => {
      done = resolve;
    });
    await h.page.exposeBinding('__benchReport', (_source, line) => done(line));
    // The bench's own files, served under the app origin by the browser.
    await h.page.route('**/__bench/*', (route) => {
      const file = path.join(here, path.basename(new URL(route.request().url()).pathname));
      route.fulfill({ status: 200, contentType: TYPES[path.extname(file)], body: fs.readFileSync(file) });
    });
    await h.page.goto(h.url + '__bench/bench.html?o=' + encodeURIComponent(options));
    const line = await result;
    if (!line.startsWith('BENCH ')) throw new Error(line);
    return JSON.parse(line.slice('BENCH '.length));
  } finally {
    await h.close();
  }
}

const f = (x) => (x === undefined ? '—' : x.toFixed(x < 100 ? 1 : 0));

function table(hosts) {
  const lines = [];
  lines.push('Markdown answers, streamed into one chat block and reopened (times in ms)');
  lines.push('goal: streaming p95 < 16 and longest task < 50; reopening longest task < 200');
  lines.push('');
  const head = ['host', 'answer', 'MB', 'pieces', 'median', 'p95', 'worst', 'longest task', '', 'reopen: longest task', 'total', 'same'];
  const rows = [];
  for (const [host, results] of hosts) {
    for (const r of results) {
      const counts = Object.keys(r.streamed);
      counts.forEach((count, i) => {
        const s = r.streamed[count];
        rows.push([host, r.shape, (r.bytes / 1048576).toFixed(2), count, f(s.median_ms), f(s.p95_ms), f(s.max_ms), f(s.longest_task_ms), '',
          i === 0 ? f(r.reopen.longest_task_ms) : '', i === 0 ? f(r.reopen.total_ms) : '', i === 0 ? (r.same ? 'yes' : 'NO') : '']);
      });
    }
  }
  const widths = head.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
  const fmt = (r) => r.map((c, i) => (i < 2 ? String(c).padEnd(widths[i]) : String(c).padStart(widths[i]))).join('  ');
  lines.push(fmt(head));
  for (const r of rows) lines.push(fmt(r));
  return lines.join('\n');
}

const [mode, ...args] = process.argv.slice(2);
if (mode === 'chromium') {
  process.stdout.write(JSON.stringify(await inChromium(args[0] || '{}')) + '\n');
} else if (mode === 'table') {
  const hosts = [['Chromium', JSON.parse(fs.readFileSync(args[0], 'utf8'))]];
  if (args[1]) hosts.push(['window', JSON.parse(fs.readFileSync(args[1], 'utf8'))]);
  console.log(table(hosts));
  const bad = hosts.flatMap(([, rs]) => rs).filter((r) => !r.same);
  if (bad.length) process.exit(1);
} else {
  console.error('usage: run.mjs chromium OPTIONS | table CHROMIUM.json [WINDOW.json]');
  process.exit(2);
}
