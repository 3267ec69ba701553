// Failures of the on-computer store in the form the chat page's cloud client
// reports a failed request: a code, an HTTP status and the message shown.

import { MAX_READ } from './constants.js';
import { RequestError, TooLargeError } from '../errors.js';

export { RequestError, ConflictError, TooLargeError } from '../errors.js';

export function requestError(code, status, message) {
  return new RequestError(code, status, message);
}

// A file over MAX_READ is never read, so the store cannot keep its content as
// a version. Replacing or deleting it through the chat would lose that
// content for good, so every such replacement or deletion is refused; the
// user can still change or remove the file outside the chat.
export function largeFileError(path) {
  return new TooLargeError(
    `Plik „${path}” jest zbyt duży (ponad 2 000 000 bajtów), by zachować jego wcześniejszą wersję; zmień go lub usuń poza czatem.`,
  );
}

export function refuseUnkeepable(path, file) {
  if (file && file.size > MAX_READ) throw largeFileError(path);
}

export function isNotFound(err) {
  return !!err && (err.name === 'NotFoundError' || err.name === 'TypeMismatchError');
}

export function cut(text, units) {
  const s = String(text ?? '');
  return s.length > units ? s.slice(0, units) : s;
}

export { messageOf } from '../errors.js';
