// list_files: the folder's files (path and size), or those of a subfolder.

import { MAX_LISTED, baseOf, clip, limitNotes, ok, unreadableNotes } from './common.js';

export async function listFiles(ctx, input) {
  const base = baseOf(input.path);
  const files = (await ctx.store.list()).filter((f) => f.path.startsWith(base));
  if (files.length === 0) {
    const empty = base ? `Folder ${base} jest pusty albo nie istnieje.` : 'Folder jest pusty.';
    return ok([empty, ...unreadableNotes(ctx.store, base), ...limitNotes(ctx.store)].join('\n'));
  }
  const lines = files.slice(0, MAX_LISTED).map((f) => `${f.path} (${f.size} B)`);
  if (files.length > MAX_LISTED) lines.push(`[+${files.length - MAX_LISTED} plików]`);
  return ok(
    [
      clip(lines.join('\n'), ctx.limits.maxToolOutputBytes),
      ...unreadableNotes(ctx.store, base),
      ...limitNotes(ctx.store),
    ].join('\n'),
  );
}
