// write_file: creates a file or replaces its whole content.

import { normalizePath } from '../folder-path.js';
import { writeChecked } from './write-checked.js';

export async function writeFile(ctx, input) {
  const path = normalizePath(input.path);
  const rec = await ctx.store.getFile(path);
  const change = await writeChecked(ctx, path, input.content, rec);
  let output;
  if (change.applied) output = rec ? `Zastąpiono treść ${path}.` : `Utworzono ${path}.`;
  else if (rec) output = `Zaproponowano nową treść ${path} (czeka na akceptację użytkownika).`;
  else output = `Zaproponowano nowy plik ${path} (czeka na akceptację użytkownika).`;
  return { output, isError: false, change };
}
