// read_file: a text file with line numbers, a window of its lines at a time.

import { normalizePath } from '../folder-path.js';
import { asText } from '../text-bytes.js';
import { clip, fail, ok } from './common.js';

const DEFAULT_READ_LINES = 2000;
const MAX_LINE_UNITS = 2000;

export async function readFile(ctx, input) {
  const path = normalizePath(input.path);
  const rec = await ctx.store.getFile(path);
  if (!rec) return fail(`Plik ${path} nie istnieje.`);
  const text = asText(rec.body);
  if (text === null) return fail(`Plik ${path} jest binarny (${rec.size} B), nie da się go czytać jako tekst.`);
  if (text === '') return ok(`Plik ${path} jest pusty.`);
  // A file too large to read whole comes as its beginning: its last line
  // there may be cut, so only the lines before it are given.
  const all = text.split('\n');
  const lines = rec.partial && all.length > 1 ? all.slice(0, -1) : all;
  const note = rec.partial ? `[plik ma ${rec.size} B; da się czytać tylko jego początek: ${lines.length} linii]` : null;
  if (rec.partial && (input.offset || 1) > lines.length) return fail(note);
  const first = input.offset || 1;
  const last = Math.min(first + (input.limit || DEFAULT_READ_LINES) - 1, lines.length);
  const out = [];
  for (let n = first; n <= last; n++) {
    const line = lines[n - 1];
    const shown = line.length > MAX_LINE_UNITS ? line.slice(0, MAX_LINE_UNITS) + ' [ucięta linia]' : line;
    out.push(`${String(n).padStart(6)}\t${shown}`);
  }
  if (note) out.push(note);
  else if (last < lines.length) {
    out.push(`[plik ma ${lines.length} linii; pokazano ${first}-${last}]`);
  }
  return ok(clip(out.join('\n'), ctx.limits.maxToolOutputBytes));
}
