// The literal search inside one file's text.

/** Longest part of a hit line that is shown. */
export const MAX_HIT_UNITS = 300;

// Lines of one text containing the needle, found by scanning the whole text
// for it instead of testing every line: the same hits in the same order as
// testing line by line (a line is a piece between "\n"s, lower-cased on its
// own when case is ignored), at a fraction of the cost on large files.
// Appends to `hits`; true once `max` are there.
export function searchText(f, needle, ignoreCase, hits, max) {
  // No line contains a line break.
  if (needle.includes('\n')) return false;
  const hay = ignoreCase ? f.text.toLowerCase() : f.text;
  // Lower-casing may change lengths; then lines are looked up by number.
  const lines = hay.length === f.text.length ? null : f.text.split('\n');
  let lineNo = 1;
  let counted = 0;
  for (let at = hay.indexOf(needle); at !== -1;) {
    for (let nl = hay.indexOf('\n', counted); nl !== -1 && nl < at; nl = hay.indexOf('\n', nl + 1)) {
      lineNo++;
      counted = nl + 1;
    }
    const start = hay.lastIndexOf('\n', at - 1) + 1;
    let end = hay.indexOf('\n', at);
    if (end === -1) end = hay.length;
    const line = lines ? lines[lineNo - 1] : f.text.slice(start, end);
    hits.push(`${f.path}:${lineNo}: ${line.slice(0, MAX_HIT_UNITS)}`);
    if (hits.length >= max) return true;
    at = end < hay.length ? hay.indexOf(needle, end + 1) : -1;
  }
  return false;
}
