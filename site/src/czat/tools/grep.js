// grep: the lines of the folder's text files that contain a text or match a
// regular expression, within a time budget and a number of hits, saying
// what a cut-short search covered.

import { globMatcher, MAX_PATTERN_UNITS } from '../glob.js';
import { baseOf, clip, fail, limitNotes, ok, unreadableNotes } from './common.js';
import { lineSearch, searchFilter, textsOf } from './file-texts.js';
import { MAX_HIT_UNITS, searchText } from './search-text.js';

const MAX_GREP_FILE_BYTES = 2000000;
const MAX_HITS = 200;
// A search covers every file it may while it stays within this time; then
// it says how many it searched.
export const GREP_BUDGET_MS = 10000;
// Texts handed to one run of the regular-expression worker.
const REGEX_BATCH_UNITS = 4000000;

const clock = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

export async function grep(ctx, input) {
  const pattern = input.pattern;
  if (pattern.length < 1 || pattern.length > MAX_PATTERN_UNITS) {
    return fail('Wzorzec musi mieć od 1 do 200 znaków.');
  }
  const base = baseOf(input.path);
  const { matching, candidates } = await filesToSearch(ctx.store, base, input.glob);
  const regex = input.regex === true;
  const ignoreCase = input.ignore_case === true;
  if (regex) {
    try {
      new RegExp(pattern);
    } catch {
      return fail('Niepoprawne wyrażenie regularne.');
    }
  }
  const now = ctx.clock ?? clock;
  const budget = ctx.grepBudgetMs ?? GREP_BUDGET_MS;
  const started = now();
  const overBudget = () => now() - started > budget;
  const filter = searchFilter(pattern, regex, ignoreCase);
  const texts = textsOf(ctx.store, candidates, filter, lineSearch(filter, regex, MAX_HITS, MAX_HIT_UNITS));
  const found = regex
    ? await searchRegex(ctx, pattern, ignoreCase, texts, overBudget)
    : await searchLiteral(pattern, ignoreCase, texts, overBudget);
  const notes = [
    ...coverageNotes(matching.length, candidates.length, found, budget),
    ...unreadableNotes(ctx.store, base),
    ...limitNotes(ctx.store),
  ];
  const { hits } = found;
  const body = hits.length === 0 ? 'Brak trafień.' : clip(hits.join('\n'), ctx.limits.maxToolOutputBytes);
  return ok([body, ...notes].join('\n'));
}

// The files under `base` (and matching the optional name pattern), and
// those of them small enough to be searched.
async function filesToSearch(store, base, glob) {
  let filter = null;
  if (glob) filter = globMatcher(glob.includes('/') ? glob : '**/' + glob);
  const matching = (await store.list()).filter((f) => f.path.startsWith(base) && (!filter || filter.test(f.path)));
  const candidates = matching.filter((f) => f.size <= MAX_GREP_FILE_BYTES);
  return { matching, candidates };
}

// A regular expression runs in the worker, in batches, so that the worker's
// time limit applies to a bounded amount of text and the search can stop at
// its budget between them.
async function searchRegex(ctx, pattern, ignoreCase, texts, overBudget) {
  ctx.regexSearch.prepare?.();
  try {
    return await searchRegexBatches(ctx, pattern, ignoreCase, texts, overBudget);
  } finally {
    ctx.regexSearch.release?.();
  }
}

async function searchRegexBatches(ctx, pattern, ignoreCase, texts, overBudget) {
  let hits = [];
  let searched = 0;
  let outOfTime = false;
  let batch = [];
  let units = 0;
  const run = async () => {
    const found = await ctx.regexSearch(pattern, ignoreCase ? 'i' : '', batch, MAX_HITS - hits.length);
    hits = hits.concat(found);
    batch = [];
    units = 0;
  };
  for await (const f of texts) {
    if (overBudget()) {
      outOfTime = true;
      break;
    }
    searched++;
    if (f.lines) {
      batch.push({ path: f.path, lines: f.lines.map((l) => [l.number, l.text]) });
      for (const l of f.lines) units += l.text.length;
    } else if (f.text) {
      batch.push(f);
      units += f.text.length;
    } else {
      continue;
    }
    if (units >= REGEX_BATCH_UNITS) {
      await run();
      if (hits.length >= MAX_HITS) break;
    }
  }
  if (batch.length > 0 && hits.length < MAX_HITS) await run();
  return { hits, searched, outOfTime };
}

async function searchLiteral(pattern, ignoreCase, texts, overBudget) {
  const hits = [];
  let searched = 0;
  let outOfTime = false;
  const needle = ignoreCase ? pattern.toLowerCase() : pattern;
  for await (const f of texts) {
    if (overBudget()) {
      outOfTime = true;
      break;
    }
    searched++;
    if (f.lines ? takeLines(f, hits) : f.text && searchText(f, needle, ignoreCase, hits, MAX_HITS)) break;
  }
  return { hits, searched, outOfTime };
}

// The hits the store found in one file, as the page would show them;
// true once there are MAX_HITS.
function takeLines(f, hits) {
  for (const l of f.lines) {
    hits.push(`${f.path}:${l.number}: ${l.text.slice(0, MAX_HIT_UNITS)}`);
    if (hits.length >= MAX_HITS) return true;
  }
  return false;
}

// A search cut short by a limit says how much it covered, so that "no
// match" is never read as "nowhere in the folder".
function coverageNotes(matching, candidates, { searched, outOfTime }, budget) {
  const big = matching - candidates;
  if (big <= 0 && !outOfTime) return [];
  return [
    `[przeszukano ${outOfTime ? searched : candidates} z ${matching} plików` +
      (big > 0 ? `; pominięto ${big} ponad 2 MB` : '') +
      (outOfTime ? `; limit czasu ${Math.round(budget / 1000)} s` : '') +
      ']',
  ];
}
