// Node stand-in for the page's worker-backed regular-expression search: runs
// the real site/src/czat/regex-worker.js in a worker thread (with a `self`
// shim) and applies the same outcome rules as the page, with an adjustable
// time limit so tests need not wait the full 2 s.

import { Worker } from 'node:worker_threads';
import { readFileSync } from 'node:fs';

import { RegexError, RegexTimeLimitError } from '../../../site/src/czat/errors.js';

const WORKER_SOURCE = readFileSync(new URL('../../../site/src/czat/regex-worker.js', import.meta.url), 'utf8');

// With `lineMs`, the worker's clock moves on that much at every reading, so
// each line's test looks as slow as an engine that gave up on it.
const SHIM = `
const { parentPort, workerData } = require('node:worker_threads');
globalThis.self = globalThis;
if (workerData.lineMs) {
  let t = 0;
  Object.defineProperty(globalThis, 'performance', { value: { now: () => (t += workerData.lineMs) } });
}
self.postMessage = (m) => parentPort.postMessage(m);
parentPort.on('message', (data) => self.onmessage({ data }));
require('node:vm').runInThisContext(workerData.source);
`;

export function createRegexSearch({ limitMs = 2000, lineMs = 0 } = {}) {
  return (pattern, flags, files, max) =>
    new Promise((resolve, reject) => {
      const worker = new Worker(SHIM, { eval: true, workerData: { source: WORKER_SOURCE, lineMs } });
      let settled = false;
      const finish = (fn, value) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        worker.terminate();
        fn(value);
      };
      const timer = setTimeout(
        () => finish(reject, new RegexTimeLimitError()),
        limitMs,
      );
      worker.on('message', (reply) => {
        if (reply && reply.ok) finish(resolve, reply.hits);
        else if (reply && reply.overTime) finish(reject, new RegexTimeLimitError());
        else finish(reject, new RegexError('niepoprawne wyrażenie regularne'));
      });
      worker.on('error', () => finish(reject, new RegexError('wyrażenie regularne nie zadziałało')));
      worker.postMessage({ pattern, flags, files, max });
    });
}
