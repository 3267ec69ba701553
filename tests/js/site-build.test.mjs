// The site build, run as the native build runs it: a child process on a
// small fixture tree, its outputs read back from the blob and the index.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const BUILD = join(REPO, 'tools', 'site-build', 'build.mjs');
const CONTRACT =
  '<link rel="stylesheet" href="/__desktop/desktop.css">' +
  '<script src="/__desktop/bridge.js"></script>' +
  '<script type="module" src="/__desktop/folder.js"></script>';

const temp = mkdtempSync(join(tmpdir(), 'site-build-test-'));
after(() => rmSync(temp, { recursive: true, force: true }));
let serial = 0;

function writeTree(root, files) {
  for (const [rel, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, rel)), { recursive: true });
    writeFileSync(join(root, rel), text);
  }
}

// Builds { site: {...}, desktop: {...}, settings } and returns the result
// with a reader for the bundle's entries.
function runBuild({ site, desktop = {}, settings = { product: 'vantel', api_hosts: ['api.example'] }, dirs, modules }) {
  const base = join(temp, String(serial++));
  const siteDir = dirs?.site ?? join(base, 'site');
  const desktopDir = dirs?.desktop ?? join(base, 'desktop');
  const settingsFile = dirs?.settings ?? join(base, 'product.json');
  const out = join(base, 'out');
  if (!dirs) {
    writeTree(siteDir, site);
    writeTree(desktopDir, desktop);
    mkdirSync(desktopDir, { recursive: true });
    writeFileSync(settingsFile, JSON.stringify(settings, null, 2));
  }
  const args = [BUILD, '--site', siteDir, '--desktop', desktopDir, '--settings', settingsFile, '--out', out];
  if (modules) {
    writeTree(join(base, 'node_modules'), modules);
    args.push('--modules', join(base, 'node_modules'));
  }
  const r = spawnSync(process.execPath, args, { encoding: 'utf8' });
  const result = { status: r.status, stderr: r.stderr, out };
  if (r.status === 0) {
    const index = JSON.parse(readFileSync(join(out, 'bundle_index.json'), 'utf8'));
    const blob = readFileSync(join(out, 'bundle.bin'));
    result.index = index;
    result.paths = index.files.map((f) => f.path);
    result.read = (path) => {
      const f = index.files.find((e) => e.path === path);
      assert.ok(f, `${path} is in the bundle`);
      return zlib.brotliDecompressSync(blob.subarray(f.offset, f.offset + f.size)).toString('utf8');
    };
    result.readBytes = (path) => {
      const f = index.files.find((e) => e.path === path);
      assert.ok(f, `${path} is in the bundle`);
      return zlib.brotliDecompressSync(blob.subarray(f.offset, f.offset + f.size));
    };
  }
  return result;
}

const sha = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;

test('full pages get the desktop elements right after the charset; fragments stay as they are', () => {
  const inline1 = "\n  document.documentElement.classList.add('js');\n";
  const inline2 = 'console.log("zażółć <b>")';
  const page =
    '<!DOCTYPE html>\n<html lang="pl">\n<HEAD>\n<!-- <script>not a script</script> -->\n' +
    '<META CHARSET="utf-8">\n<title>a <script> in a title</title>\n' +
    `<script>${inline1}</script>\n<script type="module" src="/a.js"></script>\n` +
    '</HEAD><body>' + `<script type="module">${inline2}</script></body></html>`;
  const legacy = '<html><head><meta http-equiv="Content-Type" content="text/html; charset=utf-8"><title>x</title></head></html>';
  const fragment = '<section><p>część strony</p><script>frag()</script></section>';
  const r = runBuild({
    site: {
      'index.html': page,
      'konto/index.html': legacy,
      'partials/card.html': fragment,
      'src/czat/index.html': '<!doctype html><head><meta charset=utf-8></head>',
      'assets/site.css': 'body{}',
    },
    desktop: { 'bridge.js': '// b\n', 'folder.js': '', 'desktop.css': '' },
  });
  assert.equal(r.status, 0, r.stderr);

  const built = r.read('/index.html');
  const charsetEnd = built.indexOf('<META CHARSET="utf-8">') + '<META CHARSET="utf-8">'.length;
  assert.equal(built.slice(charsetEnd, charsetEnd + CONTRACT.length), CONTRACT);
  assert.equal(built.replace(CONTRACT, ''), page, 'nothing else changes');
  assert.equal(built.split('/__desktop/bridge.js').length, 2, 'inserted once');
  assert.ok(r.read('/konto/index.html').includes(`charset=utf-8">${CONTRACT}<title>`));
  assert.ok(r.read('/czat/index.html').includes(`<meta charset=utf-8>${CONTRACT}</head>`));
  assert.equal(r.read('/partials/card.html'), fragment);

  // Exactly the inline scripts' texts, in order; the commented-out one and
  // the title text are not scripts, the src scripts are not inline.
  assert.deepEqual(r.index.script_hashes['/index.html'], [sha(inline1), sha(inline2)]);
  assert.equal(r.index.script_hashes['/konto/index.html'], undefined);

  assert.deepEqual(r.paths, [
    '/__desktop/bridge.js', '/__desktop/build.json', '/__desktop/desktop.css', '/__desktop/folder.js',
    '/assets/site.css', '/czat/index.html', '/index.html', '/konto/index.html', '/partials/card.html',
  ]);
  const info = JSON.parse(r.read('/__desktop/build.json'));
  assert.deepEqual(Object.keys(info), ['build_time', 'source', 'commit', 'page_count']);
  assert.equal(info.page_count, 4);
  assert.ok(!Number.isNaN(Date.parse(info.build_time)));

  // The native index names every entry at the offsets the JSON gives.
  const cpp = readFileSync(join(r.out, 'bundle_index.cpp'), 'utf8');
  for (const f of r.index.files) assert.ok(cpp.includes(`{"${f.path}", ${f.offset}u, ${f.size}u,`), f.path);
  assert.ok(readFileSync(join(r.out, 'bundle_blob.S'), 'utf8').includes(`.incbin "${join(r.out, 'bundle.bin')}"`));
});

test('inline script hashes hold when the page has letters that lower-case to more code units', () => {
  // "İ" lower-cases to two code units: positions found in a lower-cased copy
  // of the page would no longer point at its scripts.
  const inline1 = 'var a = 1;';
  const inline2 = "document.title = 'İzmir';";
  const page =
    '<!doctype html><head><meta charset="utf-8"><title>İİİ</title></head><body><p>İstanbul</p>' +
    `<script>${inline1}</script><p>İ</p><SCRIPT>${inline2}</SCRIPT ></body>`;
  const r = runBuild({ site: { 'index.html': page }, desktop: { 'bridge.js': '', 'folder.js': '', 'desktop.css': '' } });
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(r.index.script_hashes['/index.html'], [sha(inline1), sha(inline2)]);
});

test('the settings placeholder line becomes the build settings', () => {
  const settings = { product: 'vantel', api_hosts: ['api.example'], own_site_hosts: ['a.example', 'www.a.example'] };
  const bridge = '// bridge\n  const SETTINGS = /*@settings@*/ null;\nconst X = 1; // const SETTINGS = /*@settings@*/ null;\n';
  const r = runBuild({
    site: { 'index.html': '<p>root</p>', 'src/czat/x.mjs': 'const SETTINGS = /*@settings@*/ null;\n' },
    desktop: { 'bridge.js': bridge, 'folder.js': 'const SETTINGS = null;\n' },
    settings,
  });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.read('/__desktop/bridge.js'),
    `// bridge\n  const SETTINGS = ${JSON.stringify(settings)};\nconst X = 1; // const SETTINGS = /*@settings@*/ null;\n`);
  assert.equal(r.read('/czat/x.mjs'), `const SETTINGS = ${JSON.stringify(settings)};\n`);
  assert.equal(r.read('/__desktop/folder.js'), 'const SETTINGS = null;\n');
});

test('pages that would break the desktop contract fail the build', () => {
  const cases = [
    ['no charset', { 'index.html': '<p>r</p>', 'bad.html': '<html><head><title>x</title></head></html>' },
      /bad\.html: full page .* without a character-set declaration/],
    ['charset outside the head', { 'index.html': '<p>r</p>', 'bad.html': '<html><head></head><body><meta charset="utf-8"></body></html>' },
      /bad\.html: the character-set declaration is not inside <head>/],
    ['script before the charset', { 'index.html': '<p>r</p>', 'bad.html': '<html><head><script>early()</script><meta charset="utf-8"></head></html>' },
      /bad\.html: a script comes before the character-set declaration/],
    ['desktop files already referenced', { 'index.html': '<p>r</p>', 'bad.html': '<head><meta charset="utf-8"><script src="/__desktop/bridge.js"></script></head>' },
      /bad\.html: the page already refers to \/__desktop\//],
    ['two sources for one path', { 'index.html': '<p>r</p>', 'czat/a.js': '', 'src/czat/a.js': '' },
      /\/czat\/a\.js is also produced by/],
    ['desktop files missing', { 'index.html': '<head><meta charset="utf-8"></head>' },
      /\/__desktop\/folder\.js is missing, but every full page loads it/],
    ['no root page', { 'konto/index.html': '<p>k</p>' }, /root page \/index\.html is missing/],
  ];
  for (const [name, site, message] of cases) {
    const r = runBuild({ site });
    assert.notEqual(r.status, 0, name);
    assert.match(r.stderr, /^site-build: FAILED/, name);
    assert.match(r.stderr, message, name);
  }
});

test('npm files the site names in vendor.json are bundled from node_modules, without their source-map line', () => {
  const lib = 'export default function md() {}\n//# sourceMappingURL=lib.min.mjs.map\n';
  const r = runBuild({
    site: { 'index.html': '<p>r</p>', 'vendor.json': JSON.stringify({ '/czat/vendor/lib.js': 'pkg/dist/lib.min.mjs' }) },
    modules: { 'pkg/dist/lib.min.mjs': lib },
  });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.read('/czat/vendor/lib.js'), 'export default function md() {}\n');
  assert.ok(!r.paths.includes('/vendor.json'), 'the list itself is not served');

  // A folder entry takes the files with the named ending, byte for byte
  // (fonts are binary); a style loses its source-map comment too.
  const font = Buffer.from([0x77, 0x4f, 0x46, 0x32, 0x00, 0xff, 0xfe, 0x80]);
  const set = runBuild({
    site: { 'index.html': '<p>r</p>', 'vendor.json': JSON.stringify({ '/v/fonts/': 'pkg/fonts/*.woff2', '/v/a.css': 'pkg/a.css' }) },
    modules: { 'pkg/fonts/A.woff2': font, 'pkg/fonts/B.woff2': font, 'pkg/fonts/A.ttf': 'x', 'pkg/a.css': 'b{c:d}\n/*# sourceMappingURL=a.css.map */\n' },
  });
  assert.equal(set.status, 0, set.stderr);
  assert.deepEqual(set.paths.filter((p) => p.startsWith('/v/fonts/')), ['/v/fonts/A.woff2', '/v/fonts/B.woff2']);
  assert.deepEqual(set.readBytes('/v/fonts/A.woff2'), font);
  assert.equal(set.read('/v/a.css'), 'b{c:d}\n');

  const cases = [
    ['a missing package', { '/v/x.js': 'nie-ma/x.js' }, /nie-ma\/x\.js is missing \(ENOENT\); run scripts\/setup/],
    ['a missing folder', { '/v/f/': 'nie-ma/fonts/*.woff2' }, /nie-ma\/fonts is missing \(ENOENT\)/],
    ['a folder without such files', { '/v/f/': 'pkg/dist/*.woff2' }, /no file in pkg\/dist ends with \.woff2/],
    ['a folder without a pattern', { '/v/f/': 'pkg/dist' }, /bad entry \/v\/f\/ → pkg\/dist \(a folder takes/],
    ['a path out of node_modules', { '/v/x.js': '../secret.js' }, /bad entry \/v\/x\.js/],
    ['a desktop path', { '/__desktop/x.js': 'pkg/dist/lib.min.mjs' }, /bad entry \/__desktop\/x\.js/],
    ['a relative bundle path', { 'v/x.js': 'pkg/dist/lib.min.mjs' }, /bad entry v\/x\.js/],
  ];
  for (const [name, list, message] of cases) {
    const bad = runBuild({ site: { 'index.html': '<p>r</p>', 'vendor.json': JSON.stringify(list) }, modules: { 'pkg/dist/lib.min.mjs': lib } });
    assert.notEqual(bad.status, 0, name);
    assert.match(bad.stderr, message, name);
  }
});

test('the real site and desktop files build and keep the contract', () => {
  const r = runBuild({
    dirs: { site: join(REPO, 'site'), desktop: join(REPO, 'desktop'), settings: join(REPO, 'settings', 'product.json') },
  });
  assert.equal(r.status, 0, r.stderr);
  for (const p of ['/index.html', '/404.html', '/privacy.html', '/konto/index.html', '/__desktop/bridge.js',
    '/__desktop/folder.js', '/__desktop/desktop.css', '/__desktop/build.json']) {
    assert.ok(r.paths.includes(p), p);
  }
  for (const p of r.paths.filter((x) => x.endsWith('.html'))) {
    const html = r.read(p);
    if (!/<head[\s>]/i.test(html)) continue;
    assert.match(html, new RegExp(`<meta charset="utf-8">${CONTRACT.replace(/[/.]/g, '\\$&')}`, 'i'), p);
  }
  assert.ok(r.index.script_hashes['/index.html']?.length >= 1, 'the root page exercises the hashes');
  // The chat's Markdown parser comes from the locked package, as a module.
  assert.match(r.read('/czat/vendor/markdown-it.js'), /^\/\*! markdown-it 15\.0\.3 [\s\S]*export \{ \w+ as default \};\s*$/);
  // So do the typesetter with its fonts and the highlighter with its themes.
  assert.match(r.read('/czat/vendor/katex/katex.js'), /export \{[^}]*katex as default/);
  assert.ok(r.paths.includes('/czat/vendor/katex/fonts/KaTeX_Main-Regular.woff2'));
  for (const url of r.read('/czat/vendor/katex/katex.min.css').matchAll(/url\((fonts\/[^)]+\.woff2)\)/g)) {
    assert.ok(r.paths.includes('/czat/vendor/katex/' + url[1]), url[1]);
  }
  assert.match(r.read('/czat/vendor/highlight.js'), /^\/\*!\s+Highlight\.js v11\.11\.1/);
  assert.match(r.read('/czat/vendor/highlight/dark.css'), /\.hljs-keyword/);
});
