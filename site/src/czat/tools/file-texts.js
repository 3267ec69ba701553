// The texts a search goes through: files read in chunks, a few ahead, and
// what the store may use to pass over files that cannot match.

import { isWellFormed } from '../folder-rules.js';
import { requiredLiterals } from '../regex-literals.js';
import { asText } from '../text-bytes.js';

const READ_CHUNK_FILES = 50;
const READS_AHEAD = 4;
// When the store searches the files itself only lines come back, so the
// cost of a call, not of its bytes, sets the pace: a search takes a few
// large chunks (the application searches each on several threads) and
// still stops at its budget between them.
const LINE_CHUNK_FILES = [50, 1000];
const LINE_READS_AHEAD = 2;

// Decodes the lines a store answered for a file; they are UTF-8 already
// checked, and a byte-order mark stays, as it does in a file's text.
const lineDecoder = new TextDecoder('utf-8', { ignoreBOM: true });

// Every file of `files`, in order, as { path, text } (text null for a file
// that is not text or that the filter ruled out), or, with `lines` (see
// readThroughCache) and a store that searched the file itself, as
// { path, lines: [{ number, text }] }: only the lines that search found. With a store that reads
// many files per call, a few chunks are read ahead while earlier ones are
// decoded and searched; a search that has what it needs stops early. With
// `mustContain` (a text, or { anyOf, ignoreCase }), files that cannot
// contain it may come back without their text.
export async function* textsOf(store, files, mustContain, lines) {
  const [least, most] = LINE_CHUNK_FILES;
  const size = lines ? Math.min(most, Math.max(least, Math.ceil(files.length / LINE_READS_AHEAD))) : READ_CHUNK_FILES;
  const ahead = lines ? LINE_READS_AHEAD : READS_AHEAD;
  const chunks = [];
  for (let i = 0; i < files.length; i += size) chunks.push(files.slice(i, i + size));
  const pending = [];
  const readAhead = (i) => {
    const p = store.getMany(
      chunks[i].map((f) => f.path),
      { textOnly: true, mustContain, lines },
    );
    p.catch(() => {}); // awaited below; a search that stops early leaves it
    pending.push(p);
  };
  for (let i = 0; i < Math.min(ahead, chunks.length); i++) readAhead(i);
  for (let i = 0; i < chunks.length; i++) {
    const recs = await pending[i];
    if (i + ahead < chunks.length) readAhead(i + ahead);
    for (let k = 0; k < recs.length; k++) {
      const rec = recs[k];
      const path = chunks[i][k].path;
      if (rec?.lines)
        yield { path, lines: rec.lines.map((l) => ({ number: l.number, text: lineDecoder.decode(l.bytes) })) };
      else yield { path, text: rec && !rec.partial ? asText(rec.body) : null };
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

// What the store may search for itself and answer with lines instead of
// whole files: a literal's own hits (final, cut as shown, at most `maxHits`
// of a file), or an expression's candidate lines, since a match lies within
// its line and holds one of the filter's texts. Undefined without a filter.
export function lineSearch(filter, regex, maxHits, hitUnits) {
  if (filter === undefined) return undefined;
  return regex ? { mode: 'candidates' } : { mode: 'literal', maxLines: maxHits, lineUnits: hitUnits };
}
