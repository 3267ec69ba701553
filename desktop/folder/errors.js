// The page exceptions of the folder handles, and the texts they share.

export const WHOLE_FILE_ONLY = 'Aplikacja zapisuje plik tylko w całości';
export const CLOSED = 'Zapis jest już zamknięty';
export const BAD_READ_ANSWER = 'Nieoczekiwana odpowiedź aplikacji przy odczycie pliku';

export function domError(name, message) {
  try {
    return new DOMException(message, name);
  } catch (_) {
    const e = new Error(message);
    e.name = name;
    return e;
  }
}

// A native error text "Name: message" becomes the page exception of that
// name; anything else is a NotReadableError.
export function fromCore(err) {
  const s = err && typeof err === 'object' && 'message' in err ? String(err.message) : String(err);
  const at = s.indexOf(': ');
  let name = 'NotReadableError';
  let message = s;
  if (at > 0) {
    const prefix = s.slice(0, at);
    if (/^[A-Za-z]+$/.test(prefix)) name = prefix;
    message = s.slice(at + 2);
  }
  if (name === 'TypeError') return new TypeError(message);
  return domError(name, message);
}

// The core's answer to a command, its failure as the page exception.
export function coreCalls(host) {
  return async function call(command, args, options) {
    try {
      return await host.core.invoke(command, args, options);
    } catch (e) {
      throw fromCore(e);
    }
  };
}
