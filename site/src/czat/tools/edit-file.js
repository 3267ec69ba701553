// edit_file: replaces an exact piece of a text file, once or everywhere.

import { normalizePath } from '../folder-path.js';
import { asText } from '../text-bytes.js';
import { fail } from './common.js';
import { writeChecked } from './write-checked.js';

function countOccurrences(text, needle) {
  let count = 0;
  for (let at = text.indexOf(needle); at !== -1; at = text.indexOf(needle, at + needle.length)) count++;
  return count;
}

export async function editFile(ctx, input) {
  const path = normalizePath(input.path);
  const { old_string: oldStr, new_string: newStr } = input;
  if (oldStr === newStr) return fail('old_string i new_string są takie same.');
  if (oldStr === '') return fail('old_string nie może być pusty (do nowego pliku użyj write_file).');
  const rec = await ctx.store.getFile(path);
  if (!rec) return fail(`Plik ${path} nie istnieje (do nowego pliku użyj write_file).`);
  if (rec.partial) return fail(`Plik ${path} jest za duży (${rec.size} B), by go edytować w czacie.`);
  const text = asText(rec.body);
  if (text === null) return fail(`Plik ${path} jest binarny, nie da się go edytować.`);
  const count = countOccurrences(text, oldStr);
  if (count === 0) {
    return fail('Nie znaleziono old_string w pliku. Przeczytaj plik i skopiuj fragment dokładnie (z wcięciami).');
  }
  if (count > 1 && input.replace_all !== true) {
    return fail(`old_string występuje ${count} razy. Dodaj więcej kontekstu albo ustaw replace_all=true.`);
  }
  // split/join and slicing insert new_string as written: no "$&" patterns.
  let next;
  if (input.replace_all === true) next = text.split(oldStr).join(newStr);
  else {
    const at = text.indexOf(oldStr);
    next = text.slice(0, at) + newStr + text.slice(at + oldStr.length);
  }
  const change = await writeChecked(ctx, path, next, rec, text);
  const output = change.applied
    ? `Zmieniono ${path}.`
    : `Zaproponowano zmianę w ${path} (czeka na akceptację użytkownika).`;
  return { output, isError: false, change };
}
