// The folders of the live-index benchmark, copied from real text on this
// machine (Debian's documentation and the C headers), never generated:
//   t1k/ t10k/ t35k/ t100k/   trees of that many files; past the files this
//                              machine has, the same files again under
//                              kopia-N/
//   szukaj/                    1,000 files of about 100 KB joined from UTF-8 headers; one
//                              in 20 holds NEEDLE once (in capitals in every
//                              other one of those, for the case-blind search)
import fs from 'node:fs';
import path from 'node:path';

// LIVE_TREES (names, comma-separated; empty for none) runs only those trees;
// the search folder is always there, unless LIVE_WALK_ONLY=1, which times
// only the connection and the walks (no searches, no memory figure).
const ALL_TREES = [['t1k', 1000], ['t10k', 10000], ['t35k', 35000], ['t100k', 100000]];
export const TREES =
  process.env.LIVE_TREES === undefined ? ALL_TREES : ALL_TREES.filter(([n]) => process.env.LIVE_TREES.split(',').includes(n));
export const WALK_ONLY = Boolean(process.env.LIVE_WALK_ONLY);
export const GREP_DIR = 'szukaj';
export const GREP_FILES = 1000;
export const GREP_BYTES = 100 * 1000;
export const NEEDLE = 'zielony-kangur-42';
export const REGEX = 'zielony-\\w+-42';
const SOURCES = ['/usr/share/doc', '/usr/include'];

function textFiles() {
  const out = [];
  const visit = (dir) => {
    let names;
    try {
      names = fs.readdirSync(dir, { withFileTypes: true });
    } catch {
      return;
    }
    for (const d of names) {
      const p = path.join(dir, d.name);
      if (d.isDirectory()) visit(p);
      else if (d.isFile() && !/\.(gz|xz|bz2|png|jpg|gif|pdf|zip)$/i.test(d.name)) {
        const size = fs.statSync(p).size;
        if (size > 0 && size < 1_000_000) out.push(p);
      }
    }
  };
  for (const s of SOURCES) visit(s);
  return out.sort();
}

// Relative path of source file `src` in copy `copy`: its own folders kept.
function placeOf(src, copy) {
  const rel = src.replace(/^\/usr\//, '');
  return copy === 0 ? rel : path.join(`kopia-${copy}`, rel);
}

export function makeTrees(root) {
  const files = textFiles();
  if (files.length === 0) throw new Error('no text files under ' + SOURCES.join(', '));
  for (const [name, count] of TREES) {
    const dir = path.join(root, name);
    for (let i = 0; i < count; i++) {
      const src = files[i % files.length];
      const to = path.join(dir, placeOf(src, Math.floor(i / files.length)));
      fs.mkdirSync(path.dirname(to), { recursive: true });
      fs.copyFileSync(src, to);
    }
  }
  if (WALK_ONLY) return files.length;
  // The search folder: headers joined into 100 KB files.
  // Only UTF-8 text: the chat reads other bytes as binary, which rg does not.
  const utf8 = new TextDecoder('utf-8', { fatal: true });
  const headers = files.filter((f) => {
    if (!f.startsWith('/usr/include/')) return false;
    try {
      utf8.decode(fs.readFileSync(f));
      return true;
    } catch {
      return false;
    }
  });
  let at = 0;
  const grep = path.join(root, GREP_DIR);
  fs.mkdirSync(grep, { recursive: true });
  for (let i = 0; i < GREP_FILES; i++) {
    let text = '';
    while (text.length < GREP_BYTES) text += fs.readFileSync(headers[at++ % headers.length], 'utf8');
    text = text.slice(0, GREP_BYTES);
    if (i % 20 === 0) {
      const needle = i % 40 === 0 ? NEEDLE.toUpperCase() : NEEDLE;
      const mid = text.indexOf('\n', GREP_BYTES / 2) + 1;
      text = text.slice(0, mid) + `/* ${needle} */\n` + text.slice(mid);
    }
    fs.writeFileSync(path.join(grep, `plik-${String(i).padStart(4, '0')}.h`), text, 'utf8');
  }
  return files.length;
}

// What the page part is told: the trees, the search folder and texts, the rounds.
export function pageOptions(rounds = Number(process.env.ROUNDS || 3)) {
  return {
    trees: TREES.map(([n]) => n),
    grepDir: GREP_DIR,
    needle: NEEDLE,
    regex: REGEX,
    rounds,
    rssRounds: 30,
    rssTree: TREES.some(([n]) => n === 't35k') ? 't35k' : null,
    walkOnly: WALK_ONLY,
  };
}
