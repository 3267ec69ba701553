#!/usr/bin/env node
// The site build: site/ + desktop/ → the Brotli-compressed web content table
// that the program carries in its image. See README.md for the path mapping
// and the outputs.
//
//   node tools/site-build/build.mjs [--site DIR] [--desktop DIR]
//                                   [--settings FILE] [--modules DIR] --out DIR
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import zlib from 'node:zlib';

import { bundleBlobAsm, bundleIndexCpp } from './emit.mjs';
import { inlineScriptHashes, insertDesktopContract } from './html.mjs';

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const SETTINGS_LINE = /^([ \t]*)const SETTINGS = \/\*@settings@\*\/ null;[ \t]*$/gm;

function fail(messages) {
  const list = Array.isArray(messages) ? messages : [messages];
  process.stderr.write(`site-build: FAILED\n${list.map((m) => `  ${m}\n`).join('')}`);
  process.exit(1);
}

// Every file below dir, as paths relative to it with "/" separators; names
// starting with "." (editor and VCS files) are left out.
function walk(dir, base = dir) {
  let names;
  try {
    names = readdirSync(dir, { withFileTypes: true });
  } catch (e) {
    fail(`cannot read ${dir}: ${e.message}`);
  }
  const out = [];
  for (const d of names) {
    if (d.name.startsWith('.')) continue;
    const full = join(dir, d.name);
    if (d.isDirectory()) out.push(...walk(full, base));
    else if (d.isFile()) out.push(relative(base, full).split(sep).join('/'));
  }
  return out;
}

// site/src/<rest> → /<rest>; site/<rest> → /<rest>; desktop/<rest> → /__desktop/<rest>.
export function bundlePathOf(kind, rel) {
  if (kind === 'desktop') return `/__desktop/${rel}`;
  if (rel.startsWith('src/')) return `/${rel.slice(4)}`;
  return `/${rel}`;
}

const isHtml = (p) => /\.html?$/i.test(p);
const isScript = (p) => /\.m?js$/i.test(p);

function gitCommit(dir) {
  try {
    return execFileSync('git', ['rev-parse', 'HEAD'], { cwd: dir, stdio: ['ignore', 'pipe', 'ignore'] })
      .toString().trim() || 'unknown';
  } catch {
    return 'unknown';
  }
}

function buildTime() {
  const epoch = Number(process.env.SOURCE_DATE_EPOCH);
  return (Number.isFinite(epoch) && epoch > 0 ? new Date(epoch * 1000) : new Date()).toISOString();
}

// The site names the npm files its pages load in site/vendor.json, as
// { "<bundle path>": "<package>/<file inside node_modules>" }, or for a set
// of files (a typesetter's fonts) { "<bundle folder>/": "<package>/<folder>/
// *<ending>" }. They are copied from the locked node_modules (nothing is
// fetched at run time); a trailing source-map comment is dropped from
// scripts and styles, since the map is not shipped.
const VENDOR_LIST = 'vendor.json';
const SOURCE_MAP_LINE = /\n\/\/# sourceMappingURL=[^\n]*\s*$/;
const CSS_SOURCE_MAP = /\n?\/\*# sourceMappingURL=[^*]*\*\/\s*$/;

function vendorBytes(full, from) {
  const bytes = readFileSync(full);
  if (/\.m?js$/i.test(from)) return Buffer.from(bytes.toString('utf8').replace(SOURCE_MAP_LINE, '\n'), 'utf8');
  if (/\.css$/i.test(from)) return Buffer.from(bytes.toString('utf8').replace(CSS_SOURCE_MAP, '\n'), 'utf8');
  return bytes;
}

// The files a vendor entry names: one file, or those of one folder whose
// names end as the pattern's "*<ending>" says.
function vendorSources(path, from) {
  if (!path.endsWith('/')) return [{ path, from }];
  const slash = from.lastIndexOf('/');
  const folder = from.slice(0, slash);
  const pattern = from.slice(slash + 1);
  if (!pattern.startsWith('*') || pattern.slice(1).includes('*')) return null;
  return { folder, ending: pattern.slice(1) };
}

function vendorFiles(siteDir, modulesDir, errors) {
  let list;
  try {
    list = JSON.parse(readFileSync(join(siteDir, VENDOR_LIST), 'utf8'));
  } catch (e) {
    if (e.code === 'ENOENT') return [];
    errors.push(`site/${VENDOR_LIST}: ${e.message}`);
    return [];
  }
  const out = [];
  for (const [path, from] of Object.entries(list || {})) {
    if (!path.startsWith('/') || path.startsWith('/__desktop/') || typeof from !== 'string' || from.split('/').includes('..')) {
      errors.push(`site/${VENDOR_LIST}: bad entry ${path} → ${from}`);
      continue;
    }
    let sources = vendorSources(path, from);
    if (!sources) {
      errors.push(`site/${VENDOR_LIST}: bad entry ${path} → ${from} (a folder takes "<folder>/*<ending>")`);
      continue;
    }
    if (!Array.isArray(sources)) {
      const { folder, ending } = sources;
      let names;
      try {
        names = readdirSync(join(modulesDir, folder), { withFileTypes: true });
      } catch (e) {
        errors.push(`site/${VENDOR_LIST}: ${folder} is missing (${e.code}); run scripts/setup to install the locked npm packages`);
        continue;
      }
      sources = names
        .filter((d) => d.isFile() && d.name.endsWith(ending) && !d.name.startsWith('.'))
        .map((d) => ({ path: path + d.name, from: `${folder}/${d.name}` }))
        .sort((a, b) => (a.path < b.path ? -1 : 1));
      if (!sources.length) errors.push(`site/${VENDOR_LIST}: no file in ${folder} ends with ${ending}`);
    }
    for (const one of sources) {
      let bytes;
      try {
        bytes = vendorBytes(join(modulesDir, one.from), one.from);
      } catch (e) {
        errors.push(`site/${VENDOR_LIST}: ${one.from} is missing (${e.code}); run scripts/setup to install the locked npm packages`);
        continue;
      }
      out.push({ path: one.path, label: `node_modules/${one.from}`, bytes });
    }
  }
  return out;
}

export function build({ siteDir, desktopDir, settingsFile, outDir, modulesDir = join(REPO, 'node_modules') }) {
  const settingsText = readFileSync(settingsFile, 'utf8');
  let settings;
  try {
    settings = JSON.parse(settingsText);
  } catch (e) {
    fail(`${settingsFile}: not JSON: ${e.message}`);
  }
  const settingsJson = JSON.stringify(settings);

  const errors = [];
  const files = new Map(); // bundle path → { source, bytes, hashes }
  const add = (path, source, bytes, hashes = []) => {
    if (files.has(path)) errors.push(`${source}: ${path} is also produced by ${files.get(path).source}`);
    else files.set(path, { source, bytes, hashes });
  };

  const sources = [
    ...walk(siteDir).filter((rel) => rel !== VENDOR_LIST).map((rel) => ({ kind: 'site', rel, full: join(siteDir, rel) })),
    ...walk(desktopDir).map((rel) => ({ kind: 'desktop', rel, full: join(desktopDir, rel) })),
  ];
  let pages = 0;
  let fragments = 0;
  const utf8 = new TextDecoder('utf-8', { fatal: true });
  for (const src of sources) {
    const path = bundlePathOf(src.kind, src.rel);
    const label = relative(REPO, src.full) || src.full;
    if (src.kind === 'site' && path.startsWith('/__desktop/')) {
      errors.push(`${label}: /__desktop/ is reserved for the desktop files`);
      continue;
    }
    let bytes = readFileSync(src.full);
    if (isHtml(path)) {
      let text;
      try {
        text = utf8.decode(bytes);
      } catch {
        errors.push(`${label}: not valid UTF-8`);
        continue;
      }
      const r = insertDesktopContract(text);
      if (r.error) {
        errors.push(`${label}: ${r.error}`);
        continue;
      }
      if (r.fragment) fragments++;
      else pages++;
      add(path, label, Buffer.from(r.html, 'utf8'), inlineScriptHashes(r.html));
      continue;
    }
    if (isScript(path)) {
      const text = bytes.toString('utf8');
      const replaced = text.replace(SETTINGS_LINE, (_, indent) => `${indent}const SETTINGS = ${settingsJson};`);
      if (replaced !== text) bytes = Buffer.from(replaced, 'utf8');
    }
    add(path, label, bytes);
  }
  for (const v of vendorFiles(siteDir, modulesDir, errors)) add(v.path, v.label, v.bytes);
  if (pages > 0) {
    for (const need of ['/__desktop/desktop.css', '/__desktop/bridge.js', '/__desktop/folder.js']) {
      if (!files.has(need)) errors.push(`${need} is missing, but every full page loads it`);
    }
  }
  if (!files.has('/index.html')) {
    errors.push('the root page /index.html is missing (unknown paths fall back to it)');
  }

  const info = {
    build_time: buildTime(),
    source: relative(REPO, resolve(siteDir)) || resolve(siteDir),
    commit: gitCommit(siteDir),
    page_count: pages + fragments,
  };
  add('/__desktop/build.json', 'site-build', Buffer.from(JSON.stringify(info, null, 2) + '\n'));
  if (errors.length) fail(errors);

  const entries = [];
  const chunks = [];
  let offset = 0;
  let plainTotal = 0;
  for (const path of [...files.keys()].sort()) {
    const { bytes, hashes } = files.get(path);
    const compressed = zlib.brotliCompressSync(bytes, {
      params: {
        [zlib.constants.BROTLI_PARAM_QUALITY]: 11,
        [zlib.constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
      },
    });
    entries.push({ path, offset, size: compressed.length, plain_size: bytes.length, hashes });
    chunks.push(compressed);
    offset += compressed.length;
    plainTotal += bytes.length;
  }

  mkdirSync(outDir, { recursive: true });
  const blobPath = resolve(outDir, 'bundle.bin');
  writeFileSync(blobPath, Buffer.concat(chunks));
  const scriptHashes = Object.fromEntries(entries.filter((e) => e.hashes.length).map((e) => [e.path, e.hashes]));
  writeFileSync(join(outDir, 'bundle_index.json'), JSON.stringify({
    files: entries.map(({ path, offset, size, plain_size }) => ({ path, offset, size, plain_size })),
    script_hashes: scriptHashes,
  }, null, 2) + '\n');
  writeFileSync(join(outDir, 'bundle_index.cpp'), bundleIndexCpp(entries));
  writeFileSync(join(outDir, 'bundle_blob.S'), bundleBlobAsm(blobPath));

  return { files: entries.length, pages, fragments, plainBytes: plainTotal, compressedBytes: offset };
}

function main() {
  let values;
  try {
    ({ values } = parseArgs({
    options: {
      site: { type: 'string', default: join(REPO, 'site') },
      desktop: { type: 'string', default: join(REPO, 'desktop') },
      settings: { type: 'string', default: join(REPO, 'settings', 'product.json') },
      out: { type: 'string' },
      modules: { type: 'string', default: join(REPO, 'node_modules') },
    },
    }));
  } catch (e) {
    fail(e.message);
  }
  if (!values.out) fail('--out DIR is required');
  const r = build({
    siteDir: resolve(values.site),
    desktopDir: resolve(values.desktop),
    settingsFile: resolve(values.settings),
    outDir: resolve(values.out),
    modulesDir: resolve(values.modules),
  });
  process.stdout.write(`site-build: ${r.files} files (${r.pages} pages, ${r.fragments} fragments), ` +
    `${r.plainBytes} bytes → ${r.compressedBytes} compressed\n`);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) main();
