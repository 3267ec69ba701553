// The folder tools' glob matcher over a folder of 50,000 paths: the usual
// patterns and ones a backtracking regular expression would never finish
// (runs of stars, star-letter chains, nested groups), and the worst case of
// a 300-character path against a 120-state pattern. Prints one line per
// pattern: "<pattern> <matches> <ms> ms / 50000 paths" (median of 5 rounds).
//   node bench/glob-node.mjs
import { globMatcher } from '../site/src/czat/agent-core.js';

const paths = [];
for (let i = 0; i < 50000; i++) paths.push(`katalog${i % 50}/pod${i % 7}/plik-${i}.${i % 3 ? 'md' : 'txt'}`);

function median(run) {
  const times = [];
  let result;
  for (let r = 0; r < 5; r++) {
    const t0 = performance.now();
    result = run();
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  return { result, ms: times[2] };
}

const patterns = ['**/*.md', 'katalog1?/**', '{katalog1,katalog2}/pod{1,2}/*-1*.md', '*'.repeat(26) + 'b', '*a'.repeat(60) + 'b', '{*,a*,**}'.repeat(20) + 'b'];
for (const p of patterns) {
  const { result, ms } = median(() => {
    const m = globMatcher(p);
    let n = 0;
    for (const x of paths) if (m.test(x)) n++;
    return n;
  });
  console.log(`${JSON.stringify(p.length > 40 ? p.slice(0, 37) + '...' : p)} ${result} ${ms.toFixed(1)} ms / 50000 paths`);
}

const long = 'a'.repeat(280) + '/' + 'a'.repeat(19);
const worst = globMatcher('*a'.repeat(60) + 'b');
const { ms } = median(() => {
  for (let i = 0; i < 1000; i++) worst.test(long);
});
console.log(`worst case: ${(ms / 1000).toFixed(4)} ms per 300-character path`);
