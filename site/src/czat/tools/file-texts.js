// The texts a search goes through: files read in chunks, a few ahead, and
// what the store may use to pass over files that cannot match.

import { isWellFormed } from '../folder-rules.js';
import { requiredLiterals } from '../regex-literals.js';
import { asText } from '../text-bytes.js';

const READ_CHUNK_FILES = 50;
const READS_AHEAD = 4;

// Every file of `files`, in order, as { path, text } (text null for a file
// that is not text or that the filter ruled out). With a store that reads
// many files per call, a few chunks are read ahead while earlier ones are
// decoded and searched; a search that has what it needs stops early. With
// `mustContain` (a text, or { anyOf, ignoreCase }), files that cannot
// contain it may come back without their text.
export async function* textsOf(store, files, mustContain) {
  const chunks = [];
  for (let i = 0; i < files.length; i += READ_CHUNK_FILES) chunks.push(files.slice(i, i + READ_CHUNK_FILES));
  const pending = [];
  const readAhead = (i) => {
    const p = store.getMany(
      chunks[i].map((f) => f.path),
      { textOnly: true, mustContain },
    );
    p.catch(() => {}); // awaited below; a search that stops early leaves it
    pending.push(p);
  };
  for (let i = 0; i < Math.min(READS_AHEAD, chunks.length); i++) readAhead(i);
  for (let i = 0; i < chunks.length; i++) {
    const recs = await pending[i];
    if (i + READS_AHEAD < chunks.length) readAhead(i + READS_AHEAD);
    for (let k = 0; k < recs.length; k++) {
      yield { path: chunks[i][k].path, text: recs[k] && !recs[k].partial ? asText(recs[k].body) : null };
    }
  }
}

// What the store may use to pass over files without their text: the
// literal itself, or for an expression the texts any match must contain;
// undefined when every file must be read.
export function searchFilter(pattern, regex, ignoreCase) {
  const texts = regex ? requiredLiterals(pattern) : [pattern];
  if (!texts || !texts.every(isWellFormed)) return undefined;
  if (!ignoreCase && texts.length === 1) return texts[0];
  return { anyOf: texts, ignoreCase };
}
