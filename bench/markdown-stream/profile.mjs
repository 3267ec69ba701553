// Where the Markdown benchmark's time goes in Chromium: runs bench.html for
// one shape under the engine's CPU profiler and prints the functions with
// the most time of their own (layout and style show under the script
// function that asked for them, or as "(program)").
//   node bench/markdown-stream/profile.mjs SHAPE [COUNT] [BYTES]
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHarness } from '../../tests/e2e/support/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript' };
const [shape = 'code', count = '1000', bytes = String(1024 * 1024)] = process.argv.slice(2);
const options = JSON.stringify({ shapes: [shape], counts: Number(count) ? [Number(count)] : [], bytes: Number(bytes) });

const h = await startHarness({});
try {
  let done;
  const result = new Promise((resolve) => {
    done = resolve;
  });
  await h.page.exposeBinding('__benchReport', (_source, line) => done(line));
  await h.page.route('**/__bench/*', (route) => {
    const file = path.join(here, path.basename(new URL(route.request().url()).pathname));
    route.fulfill({ status: 200, contentType: TYPES[path.extname(file)], body: fs.readFileSync(file) });
  });
  const cdp = await h.page.context().newCDPSession(h.page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  await cdp.send('Profiler.start');
  await h.page.goto(h.url + '__bench/bench.html?o=' + encodeURIComponent(options));
  const line = await result;
  const { profile } = await cdp.send('Profiler.stop');
  console.log(line.slice(0, 600));
  const self = new Map();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const dt = profile.timeDeltas;
  profile.samples.forEach((id, i) => {
    const n = byId.get(id);
    const f = n.callFrame;
    const key = `${f.functionName || '(anonymous)'} ${path.basename(f.url)}:${f.lineNumber + 1}`;
    self.set(key, (self.get(key) || 0) + (dt[i] || 0) / 1000);
  });
  const total = [...self.values()].reduce((a, b) => a + b, 0);
  console.log(`total ${total.toFixed(0)} ms`);
  for (const [k, v] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 40)) console.log(v.toFixed(0).padStart(8), k);
} finally {
  await h.close();
}
