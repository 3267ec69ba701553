// The page's failures by kind. Callers tell them apart by their class, never
// by their text: the texts are what the user or the model reads, and may be
// reworded without changing what the page does.

// A failed request, in the cloud mode or answered in the page: a code, an
// HTTP status (0 when no answer came) and the message shown.
export class RequestError extends Error {
  constructor(code, status, message) {
    super(message);
    this.name = 'RequestError';
    this.code = code;
    this.status = status;
  }
}

// The file changed since the caller read it (or exists where it expected
// none): a conditional write that would overwrite someone's work.
export class ConflictError extends RequestError {
  constructor(message = 'konflikt') {
    super('konflikt', 409, message);
    this.name = 'ConflictError';
  }
}

// A file too large for the store to keep its content as a version.
export class TooLargeError extends RequestError {
  constructor(message) {
    super('plik_za_duzy', 413, message);
    this.name = 'TooLargeError';
  }
}

// A regular-expression search that could not give an answer: the expression
// is invalid or the worker failed.
export class RegexError extends Error {
  constructor(message) {
    super(message);
    this.name = 'RegexError';
  }
}

// A regular-expression search stopped at its time limit: "no match" would be
// a guess.
export class RegexTimeLimitError extends RegexError {
  constructor(message = 'wyrażenie regularne działa za długo (limit 2 s)') {
    super(message);
    this.name = 'RegexTimeLimitError';
  }
}

// The engine's own failures (a TypeError such as "object is not iterable",
// a RangeError for memory) are English and name no action: the user is
// told in Polish that the program itself failed, with the engine's text
// kept in parentheses for a report.
const ENGINE_ERRORS = new Set([
  'TypeError',
  'RangeError',
  'ReferenceError',
  'SyntaxError',
  'URIError',
  'EvalError',
  'InternalError',
]);

export function messageOf(err) {
  if (err && typeof err === 'object' && 'message' in err) {
    const text = String(err.message);
    // A request that never reached the server also fails as a TypeError.
    if (err.name === 'TypeError' && /fetch|network|load failed/i.test(text))
      return `nie udało się połączyć z serwerem (${text})`;
    if (ENGINE_ERRORS.has(err.name)) return `wewnętrzny błąd programu (${text})`;
    return text;
  }
  return String(err);
}
