// Regular-expression search of the folder tools, run in its own short-lived
// worker so that a runaway expression cannot freeze the chat page.
//
// Protocol (one request, one reply, then the page terminates the worker):
//   page -> worker  { pattern: string, flags: string ("" or "i"),
//                     files: [{ path: string, text: string }
//                             | { path: string, lines: [[number, string]] }],
//                     max: number }
//   (`lines`: only some lines of a file, each with its number from 1)
//   worker -> page  { ok: true, hits: string[] }   hit = "{path}:{line}: {line text}"
//                   { ok: false, message: string } the expression did not compile or run
//                   { ok: false, overTime: true }  the engine may have given up on a line
//
// The page enforces the run-time limit: it starts a 2000 ms timer together
// with the worker and terminates the worker when the timer fires
// ("wyrażenie regularne działa za długo (limit 2 s)"), and an overTime reply
// gets the same error; any other reply with ok false becomes
// "niepoprawne wyrażenie regularne" and a worker error
// "wyrażenie regularne nie zadziałało". Workers built from blob: addresses
// are forbidden by the page's content policy, hence this same-origin script.
//
// No import or export statements, so the file works as a classic or a
// module worker alike.

const MAX_HIT_UNITS = 300;

// JavaScriptCore, the window's engine, stops heavy backtracking by itself
// (after 0.54 s to several seconds, depending on the expression, on the
// machine this was measured on) and test() then answers false as if the line
// did not match. A false that took this long may be such an abandoned line,
// so the search is reported as over its time rather than as finding nothing.
// Well below the engine's cut even on a faster machine, far above the time a
// sane expression spends on one line.
const ABANDONED_MS = 200;

const clock = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

class OverTime extends Error {}

function searchLines(pattern, flags, files, max) {
  const re = new RegExp(pattern, flags);
  const hits = [];
  for (const file of files) {
    const given = Array.isArray(file.lines);
    const lines = given ? file.lines.map((l) => String(l[1])) : String(file.text).split('\n');
    for (let i = 0; i < lines.length; i++) {
      // A fresh match state per line: the flags never include "g" or "y",
      // so test() starts at the line's beginning every time.
      const started = clock();
      if (!re.test(lines[i])) {
        if (clock() - started >= ABANDONED_MS) throw new OverTime();
        continue;
      }
      hits.push(`${file.path}:${given ? file.lines[i][0] : i + 1}: ${lines[i].slice(0, MAX_HIT_UNITS)}`);
      if (hits.length >= max) return hits;
    }
  }
  return hits;
}

self.onmessage = (event) => {
  const { pattern, flags, files, max } = event.data || {};
  let reply;
  try {
    reply = { ok: true, hits: searchLines(pattern, flags || '', files || [], max) };
  } catch (err) {
    reply =
      err instanceof OverTime
        ? { ok: false, overTime: true }
        : { ok: false, message: String((err && err.message) || err) };
  }
  self.postMessage(reply);
};
