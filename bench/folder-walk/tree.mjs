// The folders the page benchmark works on, written straight to disk by node:
//   drzewo/   500 folders (20 at the top, 24 inside each), 20 small files in
//             every one of them: 10,000 files
//   odczyt/   1,000 files of 10 KB
import fs from "node:fs";
import path from "node:path";

import { WALK_DIR, READ_DIR } from "./names.js";

export { WALK_DIR, READ_DIR };
export const TOP_FOLDERS = 20;
export const SUB_FOLDERS = 24;
export const FILES_PER_FOLDER = 20;
export const READ_FILES = 1000;
export const READ_BYTES = 10 * 1024;

function fillFolder(dir, label) {
  fs.mkdirSync(dir, { recursive: true });
  for (let f = 0; f < FILES_PER_FOLDER; f++) {
    fs.writeFileSync(path.join(dir, `notatka ${f}.md`), `# ${label} ${f}\n`);
  }
}

export function makeTrees(root) {
  for (let t = 0; t < TOP_FOLDERS; t++) {
    const top = path.join(root, WALK_DIR, `projekt ${t}`);
    fillFolder(top, `projekt ${t}`);
    for (let s = 0; s < SUB_FOLDERS; s++) fillFolder(path.join(top, `część ${s}`), `część ${t}/${s}`);
  }
  const reads = path.join(root, READ_DIR);
  fs.mkdirSync(reads, { recursive: true });
  const body = Buffer.alloc(READ_BYTES, "a");
  for (let i = 0; i < READ_FILES; i++) fs.writeFileSync(path.join(reads, `plik-${String(i).padStart(4, "0")}.txt`), body);
  return {
    folders: TOP_FOLDERS * (1 + SUB_FOLDERS),
    files: TOP_FOLDERS * (1 + SUB_FOLDERS) * FILES_PER_FOLDER,
  };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// One line per measured figure, files per second from the median round.
export function report(engine, r, extra = {}) {
  const lines = [];
  const w = r.walk[0];
  const walkMs = median(r.walk.map((x) => x.ms));
  const lists = extra.folderLists !== undefined ? `, ${extra.folderLists} folder_list calls` : "";
  lines.push(`${engine} walk: ${w.files} files in ${w.folders - 1} folders, ` +
    `median ${walkMs.toFixed(0)} ms = ${(w.files / walkMs * 1000).toFixed(0)} files/s${lists}`);
  const seq = median(r.read.sequential.map((x) => x.ms));
  const par = median(r.read.parallel.map((x) => x.ms));
  const kb = r.read.sequential[0].bytes / r.read.files / 1024;
  lines.push(`${engine} read ${r.read.files} files of ${kb.toFixed(0)} KB one at a time: ` +
    `median ${seq.toFixed(0)} ms = ${(r.read.files / seq * 1000).toFixed(0)} files/s`);
  lines.push(`${engine} read ${r.read.files} files of ${kb.toFixed(0)} KB, ${r.read.concurrency} in flight: ` +
    `median ${par.toFixed(0)} ms = ${(r.read.files / par * 1000).toFixed(0)} files/s`);
  return lines.join("\n");
}
