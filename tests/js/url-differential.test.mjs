// Differential test: the native URL parser (through url-cli) against Node's
// built-in URL, which follows the same rules, over a generated corpus of
// addresses mixing schemes, credentials, hosts in every form, ports, paths
// with dot segments, queries, fragments, stray whitespace and Unicode.
//
// URL_CLI names the url-cli executable (set by CTest).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';

const CORPUS_SIZE = 120_000;
const SEED = 0x5eed1234;

// mulberry32: small, fast and fully determined by its seed.
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function makeGenerator(seed) {
  const r = rng(seed);
  const int = (n) => Math.floor(r() * n);
  const pick = (xs) => xs[int(xs.length)];
  const maybe = (p, f) => (r() < p ? f() : '');
  const many = (min, max, f, sep = '') => {
    const n = min + int(max - min + 1);
    const out = [];
    for (let i = 0; i < n; i++) out.push(f());
    return out.join(sep);
  };
  const randomCase = (s) => [...s].map((c) => (r() < 0.3 ? c.toUpperCase() : c)).join('');

  const specials = [' ', '"', '#', '%', '%2e', '%2E', '%41', '%zz', '%', '&', "'", '(', '*', '+', ',', ';', '<', '=',
    '>', '?', '@', '[', '\\', ']', '^', '`', '{', '|', '}', '~', '!', '$', ':', '/', '\t', '\n', '\u0000', '\u001f',
    '\u007f', '\u00a0', 'é', 'ß', 'ẞ', 'ü', '日本', '\u200d', '\u00ad', '🙂', '\ufffd', '\ufeff', 'ا', 'İ', 'Ⅻ', '①'];
  const word = () => many(1, 6, () => pick('abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.'));
  const chunk = () => (r() < 0.35 ? pick(specials) : word());
  const text = (min, max) => many(min, max, chunk);

  const schemes = ['http', 'https', 'ws', 'wss', 'ftp', 'file', 'mailto', 'data', 'javascript', 'blob', 'sc',
    'git+ssh', 'urn', 'about', 'tel', 'a1.b-c', '1http', 'ht tp'];
  const label = () => pick([
    () => word().toLowerCase(), () => randomCase(word()), () => pick(['münchen', 'bücher', 'faß', 'ελλάδα', '日本',
      'пример', 'xn--bcher-kva', 'xn--zca', 'XN--Zca', 'a\u00adb', 'ⓐ', 'ｆｕｌｌ', '1', '0x10', '09', '-x', 'x-']),
    () => text(1, 3),
    () => '%' + int(256).toString(16).padStart(2, '0'),
  ])();
  const domain = () => many(1, 4, label, '.') + maybe(0.1, () => '.');
  const ipv4 = () => pick([
    () => many(4, 4, () => String(int(256)), '.'),
    () => many(1, 5, () => pick([String(int(300)), '0x' + int(256).toString(16), '0' + int(256).toString(8), '0x',
      String(int(2 ** 32 + 10)), '']), '.'),
    () => String(int(2 ** 32)),
    () => '0x' + int(2 ** 32).toString(16).toUpperCase(),
  ])();
  const hex16 = () => int(0x10000).toString(16);
  const ipv6 = () => '[' + pick([
    () => many(8, 8, hex16, ':'),
    () => many(0, 3, hex16, ':') + '::' + many(0, 3, hex16, ':'),
    () => '::ffff:' + many(4, 4, () => String(int(260)), '.'),
    () => many(1, 9, () => pick([hex16(), '', 'g', '1.2.3.4', '00000']), ':'),
    () => '::',
    () => '::1',
  ])() + pick([']', ']', ']', '']);
  const host = () => pick([domain, domain, domain, ipv4, ipv6, () => '', () => text(0, 3),
    () => 'localhost', () => 'LOCALHOST'])();
  const port = () => pick(['', ':', ':80', ':443', ':21', ':8080', ':0', ':65535', ':65536', ':00080', ':1a',
    ':' + int(100000), ':-1']);
  const credentials = () => maybe(0.2, () => text(0, 2) + maybe(0.5, () => ':' + text(0, 2)) + '@' +
    maybe(0.1, () => text(0, 2) + '@'));
  const segment = () => pick(['.', '..', '%2e', '%2E%2e', '.%2E', 'C:', 'c|', '', 'a', word(), text(1, 3)]);
  const path = () => maybe(0.9, () => pick(['/', '\\', '//']) + many(0, 5, segment, pick(['/', '/', '\\'])));
  const query = () => maybe(0.35, () => '?' + many(0, 3, () => text(0, 2) + '=' + text(0, 2), '&'));
  const fragment = () => maybe(0.25, () => '#' + text(0, 3));
  const noise = (s) => {
    if (r() < 0.1) s = pick([' ', '\t', '\u0001', '\n ']) + s;
    if (r() < 0.1) s += pick([' ', '\t', '\u001f', '\r\n']);
    if (r() < 0.05) {
      const chars = [...s]; // split between code points, never inside a pair
      chars.splice(int(chars.length + 1), 0, pick(['\t', '\n', '\r']));
      s = chars.join('');
    }
    return s;
  };

  const absolute = () => {
    const scheme = randomCase(pick(schemes));
    const sep = pick(['://', '://', '://', ':', ':/', ':\\\\', ':///', ':////']);
    const auth = sep.endsWith('/') || sep.endsWith('\\') ? credentials() + host() + port() : '';
    const rest = sep === ':' && r() < 0.5 ? text(0, 4) : path();
    return noise(scheme + sep + auth + rest + query() + fragment());
  };
  const bases = ['http://example.com/a/b/c?q#f', 'https://user:pw@h.example:8443/x/y', 'file:///C:/dir/file',
    'file://host/share/x', 'sc://opaque/p/q', 'mailto:a@b.example', 'about:blank', 'http://[::1]/'];
  const relative = () => {
    const input = pick([
      () => path(), () => '//' + credentials() + host() + port() + path(), () => '?' + text(0, 3), () => '#' + text(0, 3),
      () => text(0, 4), () => segment() + path(), () => pick(['C:', 'c|', '/C|', '\\\\server']) + path(),
      () => absolute(),
    ])();
    return [noise(input + query() + fragment()), pick(bases)];
  };
  return () => (r() < 0.75 ? absolute() : relative());
}

function nodeHref(item) {
  try {
    return Array.isArray(item) ? new URL(item[0], item[1]).href : new URL(item).href;
  } catch {
    return null;
  }
}

// Places where this Node's URL (ada 2.9) departs from the current rules,
// which the browser test tables check and the native parser passes; a
// difference there is not a fault of the native side. Each predicate says
// whether it explains one difference (input, our href, Node's href; null
// for a failure). Only the differences they explain are excused, and the
// count for each is printed.
const idnaOverrides = fs.readFileSync(new URL('../../src/util/idna_overrides.inc', import.meta.url), 'utf8');
const remappedCodePoints = new Set(
  [...idnaOverrides.matchAll(/^\{0x([0-9a-f]+),/gm)].map((m) => String.fromCodePoint(parseInt(m[1], 16))));
const cleaned = (s) => s.replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '').replace(/[\t\n\r]/g, '');
const inputOf = (item) => cleaned(Array.isArray(item) ? item[0] : item);
const dotSegment = /(^|[/\\])(\.|%2e)(\.|%2e)?([/\\?#]|$)/i;
const parts = (href) => {
  const u = new URL(href);
  return [u.protocol, u.username, u.password, u.host, u.search, u.hash].join('|');
};
const knownGaps = {
  // A relative reference against a base with an opaque path ("mailto:x",
  // "about:blank") fails unless it is only a fragment; this Node resolves
  // some of them anyway.
  opaqueBase: (item, ours) => Array.isArray(item) && /^(mailto|about):/.test(item[1]) && ours === null &&
    !inputOf(item).startsWith('#'),
  // "^" in paths is escaped now; this Node leaves it.
  caretInPath: (item, ours, node) => ours !== null && node !== null && ours.replace(/%5E/g, '^') === node,
  // In an opaque path a space right before "?" or "#" is escaped now; this
  // Node keeps the space.
  opaquePathSpace: (item, ours, node) => ours !== null && node !== null && ours.replace(/%20(?=[?#])/g, ' ') === node,
  // This Node leaves some dot segments in place ("/.x/..", a final "/.")
  // or drops the "/" that removing the last one leaves: only the path
  // differs, on inputs with dot segments.
  dotSegments: (item, ours, node) => ours !== null && node !== null && dotSegment.test(inputOf(item)) &&
    parts(ours) === parts(node),
  // The IDNA table moved on since this Node's (U+1E9E maps to ß, some
  // default-ignorable code points are ignored, a few compatibility
  // ideographs and capitals are mapped): the native side carries the newer
  // mappings for exactly these code points.
  idnaTable: (item) => [...(Array.isArray(item) ? item.join('') : item)].some((c) => remappedCodePoints.has(c)),
  // A label mixing left-to-right letters with Arabic or Hebrew ones breaks
  // the bidi rule, which this Node checks only in part.
  bidiRule: (item, ours, node) => ours === null && node !== null &&
    /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefe]/.test(inputOf(item)),
};

test('url-cli agrees with Node URL over a generated corpus', () => {
  const cli = process.env.URL_CLI;
  assert.ok(cli, 'URL_CLI must name the url-cli executable');
  const next = makeGenerator(SEED);
  const corpus = Array.from({ length: CORPUS_SIZE }, next);
  const run = spawnSync(cli, [], {
    input: corpus.map((x) => JSON.stringify(x)).join('\n') + '\n',
    maxBuffer: 1 << 30,
    encoding: 'utf8',
  });
  assert.ifError(run.error);
  assert.equal(run.status, 0, run.stderr);
  const ours = run.stdout.trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.equal(ours.length, corpus.length);

  const excused = Object.fromEntries(Object.keys(knownGaps).map((k) => [k, 0]));
  const mismatches = [];
  corpus.forEach((item, i) => {
    const node = nodeHref(item);
    if (node === ours[i]) return;
    const gap = Object.keys(knownGaps).find((k) => knownGaps[k](item, ours[i], node));
    if (gap) {
      excused[gap]++;
      return;
    }
    mismatches.push({ index: i, input: item, ours: ours[i], node });
  });
  console.log(`url differential: ${corpus.length} inputs, excused ${JSON.stringify(excused)}, ` +
    `${mismatches.length} mismatches`);
  assert.deepEqual(mismatches.slice(0, 20), []);
  // The gaps are narrow; if they start explaining much of the corpus, they
  // are hiding a fault rather than a known difference.
  const total = Object.values(excused).reduce((a, b) => a + b, 0);
  assert.ok(total < corpus.length * 0.05, `${total} differences excused`);
});
