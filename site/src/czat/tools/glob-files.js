// glob: the folder's files whose path matches a name pattern.

import { globMatcher } from '../glob.js';
import { MAX_LISTED, clip, limitNotes, ok, unreadableNotes } from './common.js';

export async function globFiles(ctx, input) {
  const re = globMatcher(input.pattern);
  const matches = (await ctx.store.list()).filter((f) => re.test(f.path));
  const notes = [...unreadableNotes(ctx.store), ...limitNotes(ctx.store)];
  if (matches.length === 0) return ok(['Brak plików pasujących do wzorca.', ...notes].join('\n'));
  const lines = matches.slice(0, MAX_LISTED).map((f) => f.path);
  if (matches.length > MAX_LISTED) notes.unshift(`[+${matches.length - MAX_LISTED} plików]`);
  return ok([clip(lines.join('\n'), ctx.limits.maxToolOutputBytes), ...notes].join('\n'));
}
