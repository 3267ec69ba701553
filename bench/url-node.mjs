// Node's built-in URL over the same inputs as bench_url: parse + href, time
// per URL. Prints one line per corpus: "node <name> <ns> ns/url".
import fs from 'node:fs';

const root = new URL('..', import.meta.url);
const data = new URL('tests/data/', root).pathname;

const wpt = JSON.parse(fs.readFileSync(`${data}wpt-url/urltestdata.json`, 'utf8'))
  .filter((t) => typeof t === 'object')
  .filter((t) => {
    if (t.base === null) return true;
    try { new URL(t.base); return true; } catch { return false; }  // same cases as the C++ side
  })
  .map((t) => [t.input, t.base ?? undefined]);
const api = fs.readFileSync(new URL('bench/data/api-addresses.txt', root), 'utf8')
  .split('\n').filter(Boolean).map((s) => [s, undefined]);

function measure(inputs) {
  let sink = 0;
  const pass = () => {
    for (const [input, base] of inputs) {
      try { sink += new URL(input, base).href.length; } catch { /* a failure is a result too */ }
    }
  };
  for (let i = 0; i < 200; i++) pass();  // let the JIT settle
  let rounds = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0n;
  while (elapsed < 2_000_000_000n) {
    pass();
    rounds++;
    elapsed = process.hrtime.bigint() - start;
  }
  if (sink < 0) console.log(sink);
  return Number(elapsed) / (rounds * inputs.length);
}

for (const [name, inputs] of [['wpt-inputs', wpt], ['api-addresses', api]]) {
  console.log(`node ${name} ${measure(inputs).toFixed(1)} ns/url (${inputs.length} inputs)`);
}
