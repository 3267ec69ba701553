// The folders the chat-core page benchmark works on, written by node under
// one root the page picks:
//   graf/     1,000 Markdown files of about 5 KB that mention each other
//             (paths, @assistants, /skills), laid out like an AI folder
//   szukaj/   1,000 text files of 100 KB; one file in 20 holds NEEDLE once
//   drzewo/   the 10,000-file tree of bench/folder-walk (500 folders)
//   edytor/   3,000 small files in 100 folders and one 1.4 MB text file,
//             the folder the chat's editor opens that file from
import fs from 'node:fs';
import path from 'node:path';

import { labelOf } from '../../site/src/czat/graph-core.js';
import { makeTrees } from '../folder-walk/tree.mjs';
import { generator, WORDS, graphPaths as pathsOf, graphCorpus as corpusOf } from '../graph-window/corpus.js';

export const GRAPH_DIR = 'graf';
export const GREP_DIR = 'szukaj';
export const WALK_DIR = 'drzewo';
export const EDIT_DIR = 'edytor';
export const EDIT_FILE = 'duzy.txt';
export const EDIT_BYTES = 1400 * 1000;
export const EDIT_FILES = 3000;
export const GRAPH_FILES = 1000;
export const GRAPH_BYTES = 5000;
export const GREP_FILES = 1000;
export const GREP_BYTES = 100 * 1000;
export const NEEDLE = 'zielony-kangur-42';
export const NEEDLE_EVERY = 20;

export { generator };

export const graphPaths = (n = GRAPH_FILES) => pathsOf(n);

// The mention corpus: `n` paths and a text of about `bytes` for each, in
// path order. The node graph benchmark builds the same corpus in memory.
export function graphCorpus(n = GRAPH_FILES, bytes = GRAPH_BYTES, rand = generator(12345)) {
  return corpusOf(n, bytes, labelOf, rand);
}

function grepText(i, rand) {
  const lines = [];
  let size = 0;
  let line = '';
  while (size < GREP_BYTES) {
    line += ' ' + WORDS[rand(WORDS.length)];
    if (line.length > 70 + rand(30)) {
      lines.push(line);
      size += line.length + 1;
      line = '';
    }
  }
  if (i % NEEDLE_EVERY === 0) lines[rand(lines.length)] += ` ${NEEDLE}`;
  return lines.join('\n') + '\n';
}

function write(root, rel, text) {
  const file = path.join(root, ...rel.split('/'));
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}

export function makeFolders(root) {
  const rand = generator(12345);
  const { texts } = graphCorpus(GRAPH_FILES, GRAPH_BYTES, rand);
  for (const [p, text] of texts) write(path.join(root, GRAPH_DIR), p, text);
  for (let i = 0; i < GREP_FILES; i++) {
    write(path.join(root, GREP_DIR), `dokument-${String(i).padStart(4, '0')}.txt`, grepText(i, rand));
  }
  for (let i = 0; i < EDIT_FILES; i++) {
    write(path.join(root, EDIT_DIR), `teczka-${String(i % 100).padStart(2, '0')}/plik-${i}.md`, `# Plik ${i}\n`);
  }
  const big = [];
  let size = 0;
  while (size < EDIT_BYTES) {
    const line = Array.from({ length: 12 }, () => WORDS[rand(WORDS.length)]).join(' ');
    big.push(line);
    size += Buffer.byteLength(line) + 1;
  }
  write(path.join(root, EDIT_DIR), EDIT_FILE, big.join('\n') + '\n');
  const walkRoot = path.join(root, 'drzewo-tmp');
  makeTrees(walkRoot);
  // Only the 10,000-file tree is needed; the read folder of that benchmark is not.
  fs.renameSync(path.join(walkRoot, 'drzewo'), path.join(root, WALK_DIR));
  fs.rmSync(walkRoot, { recursive: true, force: true });
}
