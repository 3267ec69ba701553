// The tool table the model is offered: each tool's name, description and
// input schema, the check of a call's input against it, and the label of a
// call on its card in the chat.

function schema(properties, required) {
  return { type: 'object', properties, required, additionalProperties: false };
}

const str = (description) => (description ? { type: 'string', description } : { type: 'string' });
const int = (description) => ({ type: 'integer', description });
const bool = () => ({ type: 'boolean' });

export const TOOL_DEFS = Object.freeze([
  {
    name: 'list_files',
    description: 'Lista plików w folderze użytkownika (ścieżka i rozmiar). Bez argumentu: cały folder.',
    input_schema: schema({ path: str('Podfolder, np. kontekst. Puste = cały folder.') }, []),
  },
  {
    name: 'read_file',
    description: 'Czyta plik tekstowy. Zwraca treść z numerami linii. Dla długich plików użyj offset i limit.',
    input_schema: schema(
      {
        path: str('Ścieżka względna, np. kontekst/ja.md'),
        offset: int('Numer pierwszej linii (od 1).'),
        limit: int('Ile linii (domyślnie 2000).'),
      },
      ['path'],
    ),
  },
  {
    name: 'glob',
    description: 'Szuka plików po wzorcu nazwy, np. **/*.md albo asystenci/*.md.',
    input_schema: schema({ pattern: str() }, ['pattern']),
  },
  {
    name: 'grep',
    description: 'Szuka tekstu w plikach. Domyślnie zwykły tekst; regex=true dla wyrażenia regularnego.',
    input_schema: schema(
      {
        pattern: str(),
        path: str('Podfolder do przeszukania (opcjonalnie).'),
        glob: str('Wzorzec nazw plików, np. *.md (opcjonalnie).'),
        regex: bool(),
        ignore_case: bool(),
      },
      ['pattern'],
    ),
  },
  {
    name: 'edit_file',
    description:
      'Zamienia dokładny fragment tekstu w pliku. old_string musi wystąpić dokładnie raz (albo replace_all=true). Najpierw przeczytaj plik.',
    input_schema: schema({ path: str(), old_string: str(), new_string: str(), replace_all: bool() }, [
      'path',
      'old_string',
      'new_string',
    ]),
  },
  {
    name: 'write_file',
    description: 'Tworzy nowy plik albo zastępuje całą treść istniejącego. Do drobnych zmian używaj edit_file.',
    input_schema: schema({ path: str(), content: str() }, ['path', 'content']),
  },
]);

const TOOLS_BY_NAME = new Map(TOOL_DEFS.map((t) => [t.name, t]));
const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k) && o[k] !== undefined;

/** Null when `input` fits the tool's catalogue entry, otherwise the reason. */
export function validateInput(name, input) {
  const def = TOOLS_BY_NAME.get(name);
  if (!def) return `nieznane narzędzie ${name}`;
  if (input === null || typeof input !== 'object' || Array.isArray(input)) {
    return 'wejście musi być obiektem JSON';
  }
  const { properties, required } = def.input_schema;
  for (const field of required) if (!has(input, field)) return `brak pola ${field}`;
  for (const field of Object.keys(input)) {
    const value = input[field];
    if (value === undefined) continue;
    const prop = Object.prototype.hasOwnProperty.call(properties, field) ? properties[field] : null;
    if (!prop) return `nieznane pole ${field}`;
    if (prop.type === 'string' && typeof value !== 'string') return `pole ${field} musi być tekstem`;
    if (prop.type === 'boolean' && typeof value !== 'boolean') return `pole ${field} musi być true/false`;
    if (prop.type === 'integer' && !(Number.isInteger(value) && value >= 0)) {
      return `pole ${field} musi być liczbą całkowitą`;
    }
  }
  return null;
}

/** Label of a tool call on its card in the chat. */
export function describeCall(name, input) {
  const inp = input && typeof input === 'object' ? input : {};
  const shown = (v) => (typeof v === 'string' && v !== '' ? v : '?');
  switch (name) {
    case 'list_files':
      return typeof inp.path === 'string' && inp.path !== '' ? `Lista plików: ${inp.path}` : 'Lista plików';
    case 'read_file':
      return `Czytam: ${shown(inp.path)}`;
    case 'glob':
      return `Szukam plików: ${shown(inp.pattern)}`;
    case 'grep':
      return `Szukam tekstu: ${shown(inp.pattern).slice(0, 60)}`;
    case 'edit_file':
      return `Edytuję: ${shown(inp.path)}`;
    case 'write_file':
      return `Zapisuję: ${shown(inp.path)}`;
    default:
      return String(name);
  }
}
