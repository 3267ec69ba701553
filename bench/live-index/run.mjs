// Node side of the live-index benchmark (bench/run-live-index-bench runs the
// whole of it):
//   node bench/live-index/run.mjs trees DIR      copy the trees into DIR
//   node bench/live-index/run.mjs chromium DIR   run page-bench.js in Chromium
//        through the loopback harness; prints the page's result as JSON
//   node bench/live-index/run.mjs table DIR CHROMIUM.json [WINDOW.json]
//        times the anchors (find, cat, three fsync'd writes, rg -j1) on the
//        same folders and prints one table with both hosts
// ROUNDS sets the rounds per figure (default 3; medians are printed).
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { makeTrees, pageOptions, TREES, GREP_DIR, NEEDLE, REGEX, WALK_ONLY } from './trees.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const ROUNDS = Number(process.env.ROUNDS || 3);
const median = (xs) => [...xs].filter((x) => !Number.isNaN(x)).sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => (x === undefined || Number.isNaN(x) ? '—' : x < 10 ? `${x.toFixed(1)} ms` : `${x.toFixed(0)} ms`);

const PAGE_OPTIONS = pageOptions(ROUNDS);

function rssOf(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) * 1024 : NaN;
}

async function inChromium(dir) {
  const { startHarness } = await import('../../tests/e2e/support/harness.mjs');
  const h = await startHarness({ pickFolder: dir });
  const rss = {};
  await h.page.exposeBinding('__benchMark', (_source, name) => {
    rss[name] = rssOf(h.pid);
  });
  // Bridge calls per figure: the page names the figure it is about to time.
  const calls = {};
  let current = 'other';
  await h.page.exposeBinding('__benchPhase', (_source, name) => {
    current = name;
  });
  h.page.on('request', (r) => {
    const name = new URL(r.url()).pathname.split('/').pop();
    if (!name.startsWith('folder_')) return;
    calls[current] ??= {};
    calls[current][name] = (calls[current][name] || 0) + 1;
  });
  try {
    await h.page.route('**/__bench/*.js', (route) => {
      const file = path.join(here, path.basename(new URL(route.request().url()).pathname));
      route.fulfill({ status: 200, contentType: 'text/javascript', body: fs.readFileSync(file) });
    });
    await h.page.goto(h.url + 'konto/');
    const result = await h.page.evaluate((o) => import('/__bench/page-bench.js').then((m) => m.liveIndexBench(o)), PAGE_OPTIONS);
    return { ...result, rss, calls };
  } finally {
    await h.close();
  }
}

function timedCommand(cmd, args) {
  const runs = [];
  let out = '';
  for (let i = 0; i < ROUNDS + 1; i++) {
    const t0 = performance.now();
    const r = spawnSync(cmd, args, { encoding: 'utf8', maxBuffer: 1 << 28 });
    runs.push(performance.now() - t0);
    if (r.error) throw r.error;
    if (r.status !== 0 && !(cmd === 'rg' && r.status === 1)) throw new Error(`${cmd} exited with ${r.status}: ${r.stderr}`);
    out = r.stdout;
  }
  return { ms: median(runs.slice(1)), out };
}

// Three files written and flushed to the disk, as a new file costs the store
// (the file, its version and the version folder's entry).
function threeSyncedWrites(dir) {
  const runs = [];
  for (let i = 0; i < ROUNDS + 1; i++) {
    const t0 = performance.now();
    for (let k = 0; k < 3; k++) {
      const p = path.join(dir, `.kotwica-${i}-${k}`);
      const fd = fs.openSync(p, 'w');
      fs.writeSync(fd, 'pierwsza wersja\n');
      fs.fsyncSync(fd);
      fs.closeSync(fd);
    }
    runs.push(performance.now() - t0);
    for (let k = 0; k < 3; k++) fs.rmSync(path.join(dir, `.kotwica-${i}-${k}`));
  }
  return median(runs.slice(1));
}

// rg's hits as the grep tool shows them ("path:line: text", the text cut
// after 300 UTF-16 units), sorted, for the comparison of the two.
function rg(dir, args) {
  const r = timedCommand('rg', ['-n', '--no-heading', '--color', 'never', '-j', '1', ...args, dir]);
  const lines = r.out.trim() ? r.out.trim().split('\n') : [];
  const shown = lines.map((l) => {
    const m = /^(.*?):(\d+):(.*)$/s.exec(l);
    return `${path.relative(dir, m[1])}:${m[2]}: ${m[3].slice(0, 300)}`;
  });
  return { ms: r.ms, hits: lines.length, lines: shown.sort() };
}

function printTable(names, rows, hosts) {
  const head = ['', ...names, 'anchor', 'target'];
  const all = [head, ...rows];
  const width = head.map((_, c) => Math.max(...all.map((r) => String(r[c]).length)));
  console.log(`live index, median of ${ROUNDS} rounds; anchors timed in the same run`);
  for (const r of all) console.log(r.map((cell, c) => String(cell).padEnd(width[c])).join('  ').trimEnd());
  for (const n of names) if (hosts[n].userAgent) console.log(`${n}: ${hosts[n].userAgent}`);
  const calls = hosts.chromium?.calls;
  if (calls) {
    console.log('bridge calls per figure, all rounds and trees (chromium)');
    for (const [name, c] of Object.entries(calls)) {
      if (name !== 'other') console.log(`  ${name}: ` + Object.entries(c).map(([k, v]) => `${k} ${v}`).join(', '));
    }
  }
}

function table(dir, hosts) {
  const names = Object.keys(hosts);
  const rows = [];
  const ratio = (a, b) => (a !== undefined && b ? `${(a / b).toFixed(2)}×` : '—');
  const row = (label, pick, anchor, target) => {
    const cells = names.map((n) => {
      const v = pick(hosts[n]);
      return anchor === undefined ? ms(v) : `${ms(v)} (${ratio(v, anchor)})`;
    });
    rows.push([label, ...cells, anchor === undefined ? '' : ms(anchor), target]);
  };
  for (const [tree] of TREES) {
    const t = hosts[names[0]].trees[tree];
    const treeDir = path.join(dir, tree);
    const find = timedCommand('find', [treeDir, '-printf', '%s %T@ %p\n']).ms;
    const cat = timedCommand('cat', [path.join(treeDir, t.sample)]).ms;
    const writes = threeSyncedWrites(treeDir);
    rows.push([`${tree}: ${t.files} files${t.watched ? ', watched' : ', NOT watched'}`, ...names.map(() => ''), '', '']);
    row('  connection (watch + walk + index)', (h) => h.trees[tree].connectMs, find, '');
    row('  one walk vs find -printf', (h) => median(h.trees[tree].walkMs), find, '≤ 1.5×');
    if (WALK_ONLY) continue;
    row('  store walk (index built) vs find', (h) => median(h.trees[tree].storeWalkMs), find, '');
    row(`  read_file (${t.sampleBytes} B) vs cat`, (h) => median(h.trees[tree].readMs), cat, '≤ 5×, flat');
    row('  write_file, new file vs 3 fsync\'d writes', (h) => median(h.trees[tree].newMs), writes, '≤ 5×, flat');
    row('  edit_file vs 3 fsync\'d writes', (h) => median(h.trees[tree].editMs), writes, '≤ 5×, flat');
    row('  outside change seen by the store', (h) => median(h.trees[tree].outsideMs), undefined, '≤ 100 ms');
    row('  grep, every file (no hit)', (h) => h.trees[tree].grepAllMs, undefined, 'every file within the budget');
    rows.push(['    its note', ...names.map((n) => hosts[n].trees[tree].grepAllOutput), '', '']);
  }
  if (WALK_ONLY) return printTable(names, rows, hosts);
  const g = path.join(dir, GREP_DIR);
  const lit = rg(g, ['-F', NEEDLE]);
  const ci = rg(g, ['-F', '-i', NEEDLE]);
  const re = rg(g, ['-e', REGEX]);
  rows.push(['grep, 1,000 × 100 KB', ...names.map(() => ''), 'rg -j1', '']);
  row('  literal', (h) => median(h.grep.literalMs), lit.ms, '≤ 1.5×');
  row('  case-insensitive', (h) => median(h.grep.caseMs), ci.ms, '≤ 2×');
  row('  regex with a required literal', (h) => median(h.grep.regexMs), re.ms, '≤ 3×');
  rows.push(['  hits (literal / ci / regex)', ...names.map((n) => Object.values(hosts[n].grep.hits).join(' / ')), `${lit.hits} / ${ci.hits} / ${re.hits}`, 'equal']);
  const mb = (b) => `${(b / 1048576).toFixed(0)} MB`;
  if (hosts[names[0]].rss?.['rss-start']) rows.push(['core RSS: start → after 30 walks + 30 searches (35k)', ...names.map((n) => {
    const r = hosts[n].rss || {};
    return `${mb(r['rss-start'])} → ${mb(r['rss-end'])} (+${mb(r['rss-end'] - r['rss-start'])})`;
  }), '', '≤ +300 MB']);
  printTable(names, rows, hosts);
  for (const n of names) {
    const { hits: h, lines } = hosts[n].grep;
    if (h.literalMs !== lit.hits || h.caseMs !== ci.hits || h.regexMs !== re.hits) {
      console.error(`${n}: the grep tool's hits differ from rg's`);
      process.exitCode = 1;
    }
    // Line for line, not only in number.
    for (const [key, want] of [['literalMs', lit], ['caseMs', ci], ['regexMs', re]]) {
      const got = [...(lines?.[key] || [])].sort();
      if (JSON.stringify(got) !== JSON.stringify(want.lines)) {
        console.error(`${n}: the grep tool's ${key.replace('Ms', '')} lines differ from rg's`);
        process.exitCode = 1;
      }
    }
  }
  console.log('hit lines compared with rg line for line: ' + (process.exitCode ? 'DIFFER' : 'equal'));
}

const [what, dirArg, ...rest] = process.argv.slice(2);
const dir = dirArg ? path.resolve(dirArg) : '';
if (what === 'trees' && dir) {
  fs.mkdirSync(dir, { recursive: true });
  if (fs.readdirSync(dir).length === 0) console.error(`copied from ${makeTrees(dir)} real text files`);
} else if (what === 'chromium' && dir) {
  console.log(JSON.stringify(await inChromium(dir)));
} else if (what === 'table' && dir && rest[0]) {
  const hosts = { chromium: JSON.parse(fs.readFileSync(rest[0], 'utf8')) };
  if (rest[1]) hosts.window = JSON.parse(fs.readFileSync(rest[1], 'utf8'));
  table(dir, hosts);
} else {
  console.error('usage: run.mjs trees DIR | chromium DIR | table DIR CHROMIUM.json [WINDOW.json]');
  process.exit(2);
}
