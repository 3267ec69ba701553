// Regular-expression search in a short-lived worker, so a runaway expression
// cannot freeze the page. The worker is a same-origin script because the
// page's content policy forbids workers made from blob addresses.

import { RegexError, RegexTimeLimitError } from '../errors.js';

export const REGEX_WORKER_URL = '/czat/regex-worker.js';
export const REGEX_TIME_LIMIT_MS = 2000;

export function createRegexSearch(createWorker) {
  const make = createWorker || ((url) => new Worker(url));
  // A worker started ahead (`prepare`) while the search still reads files,
  // so that its start-up is not paid after the reads; `release` ends one
  // that was not needed after all.
  let spare = null;
  function regexSearch(pattern, flags, files, max) {
    return new Promise((resolve, reject) => {
      let worker;
      try {
        worker = spare || make(REGEX_WORKER_URL);
        spare = null;
      } catch {
        reject(new RegexError('wyrażenie regularne nie zadziałało'));
        return;
      }
      let settled = false;
      const finish = (fn, value) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        try {
          worker.terminate();
        } catch {
          // Already gone.
        }
        fn(value);
      };
      const overTime = () => new RegexTimeLimitError();
      const timer = setTimeout(() => finish(reject, overTime()), REGEX_TIME_LIMIT_MS);
      worker.onmessage = (ev) => {
        const data = ev?.data || {};
        if (data.ok) finish(resolve, Array.isArray(data.hits) ? data.hits : []);
        // The worker saw the engine give up on a line: "no match" would be a guess.
        else if (data.overTime) finish(reject, overTime());
        else finish(reject, new RegexError('niepoprawne wyrażenie regularne'));
      };
      worker.onerror = (ev) => {
        if (ev && typeof ev.preventDefault === 'function') ev.preventDefault();
        finish(reject, new RegexError('wyrażenie regularne nie zadziałało'));
      };
      try {
        worker.postMessage({ pattern, flags, files, max });
      } catch {
        finish(reject, new RegexError('wyrażenie regularne nie zadziałało'));
      }
    });
  }
  regexSearch.prepare = () => {
    try {
      spare ??= make(REGEX_WORKER_URL);
    } catch {
      // The search itself reports a worker that cannot start.
    }
  };
  regexSearch.release = () => {
    try {
      spare?.terminate();
    } catch {
      // Already gone.
    }
    spare = null;
  };
  return regexSearch;
}

export const regexSearch = createRegexSearch();
