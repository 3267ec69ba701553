#!/usr/bin/env node
// Writes the package's copyright file (machine-readable, DEP-5) from the npm
// packages the site bundle carries, with each one's own licence text as it
// is installed, so the file cannot fall behind the lock file.
//   node packaging/copyright.mjs OUTPUT
// For each carried package, CARRIED says which of its dependencies its
// carried files have built in: markdown-it's browser build holds
// linkify-it, mdurl, uc.micro, punycode.js and entities (argparse serves
// only its command-line tool); KaTeX's files hold nothing of commander,
// which serves only its command-line tool (its fonts come under KaTeX's own
// licence); highlight.js's files depend on nothing. The run fails when the
// bundle carries a package CARRIED does not describe, or when the lock
// file's dependencies of one are not exactly those listed.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const CARRIED = {
  'markdown-it': { with: ['linkify-it', 'mdurl', 'uc.micro', 'punycode.js', 'entities'], without: ['argparse'] },
  katex: { with: [], without: ['commander'] },
  '@highlightjs/cdn-assets': { with: [], without: [] },
};
const LICENCE_FILES = ['LICENSE', 'LICENSE.txt', 'LICENSE-MIT.txt', 'LICENSE.md'];

const lock = JSON.parse(readFileSync(join(REPO, 'package-lock.json'), 'utf8'));
const vendor = JSON.parse(readFileSync(join(REPO, 'site', 'vendor.json'), 'utf8'));
const fail = (text) => {
  console.error(`copyright: ${text}`);
  process.exit(1);
};

function packageInfo(name) {
  const entry = lock.packages[`node_modules/${name}`];
  if (!entry) fail(`${name} is not in package-lock.json`);
  const dir = join(REPO, 'node_modules', name);
  let text = null;
  for (const f of LICENCE_FILES) {
    try {
      text = readFileSync(join(dir, f), 'utf8');
      break;
    } catch {
      // Try the next name.
    }
  }
  if (!text) fail(`${name} has no licence file`);
  return { name, version: entry.version, license: entry.license, deps: Object.keys(entry.dependencies || {}), text };
}

// The package a vendored file comes from: its first path part, or its first
// two for a scoped name.
const packageOf = (file) => {
  const parts = file.split('/');
  return parts[0].startsWith('@') ? `${parts[0]}/${parts[1]}` : parts[0];
};
const carried = new Set(Object.values(vendor).map(packageOf));
const blocks = [];
for (const top of [...carried].sort()) {
  const plan = CARRIED[top];
  if (!plan) fail(`the bundle carries ${top}; say in CARRIED which of its dependencies its bundled file holds`);
  const info = packageInfo(top);
  const expected = [...plan.with, ...plan.without].sort();
  if (JSON.stringify([...info.deps].sort()) !== JSON.stringify(expected))
    fail(`${top} ${info.version} depends on ${info.deps.join(', ')}; CARRIED lists ${expected.join(', ')}`);
  for (const p of [info, ...plan.with.map(packageInfo)]) blocks.push(p);
}

const indent = (text) =>
  text
    .trim()
    .split('\n')
    .map((line) => (line.trim() === '' ? ' .' : ` ${line}`))
    .join('\n');
const holder = (text) => (text.match(/^\s*Copyright[^\n]*$/m) || ['(see the licence text)'])[0].trim().replace(/^Copyright\s*/, '');

let out = `Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: vantel
Source: https://vantel.example

Files: *
Copyright: vantel
License: LicenseRef-proprietary
 The vantel desktop application. All rights reserved.
`;
for (const p of blocks) {
  // The program carries the library inside its embedded web content.
  out += `
Files: usr/bin/vantel
Comment: carries ${p.name} ${p.version} in its embedded web content
Copyright: ${holder(p.text)}
License: ${p.license.replace(/-Clause$/, '-clause')}
${indent(p.text)}
`;
}
writeFileSync(process.argv[2], out);
