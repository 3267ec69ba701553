// Running one tool call: the input checked against the tool table, the
// limits completed with their defaults, and the errors the model can act on
// turned into error results.

import { RegexError } from '../errors.js';
import { PathError } from '../folder-path.js';
import { validateInput } from './catalogue.js';
import { DEFAULT_LIMITS, ToolError, fail } from './common.js';
import { editFile } from './edit-file.js';
import { globFiles } from './glob-files.js';
import { grep } from './grep.js';
import { listFiles } from './list-files.js';
import { readFile } from './read-file.js';
import { writeFile } from './write-file.js';

const RUNNERS = {
  list_files: listFiles,
  read_file: readFile,
  glob: globFiles,
  grep,
  edit_file: editFile,
  write_file: writeFile,
};

const MODEL_FACING = new Set(['PathError', 'ToolError', 'RegexError', 'RegexTimeLimitError']);

function isModelFacing(err) {
  if (err instanceof PathError || err instanceof ToolError || err instanceof RegexError) return true;
  // By class name as well, for an error made by another copy of these classes.
  return Boolean(err) && MODEL_FACING.has(err.name);
}

/**
 * Runs one tool call. Everything the model can act on (bad input, path and
 * pattern rules, tool rules, regular-expression failures) becomes an error
 * result; failures of the folder itself are thrown to the caller.
 */
export async function executeTool(ctx, name, input) {
  const problem = validateInput(name, input);
  if (problem) return fail(`Błąd wejścia: ${problem}. Wywołaj narzędzie ponownie z poprawnym JSON.`);
  const context = { ...ctx, limits: { ...DEFAULT_LIMITS, ...(ctx.limits || {}) } };
  try {
    return await RUNNERS[name](context, input);
  } catch (err) {
    if (isModelFacing(err)) return fail(`Błąd: ${err.message}.`);
    throw err;
  }
}
