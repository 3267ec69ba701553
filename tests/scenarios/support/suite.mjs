// Registers a file's scenarios with node's test runner for the engine named
// by VANTEL_ENGINE (chromium, the default, or webkit) and prints a tally for
// it at the end, "scenarios ENGINE FILE: N passed, N failed, N not run":
// scripts/run-tests adds them up per engine. A scenario that cannot run in
// one engine names that engine and the reason (`notIn`); it is reported as
// skipped with that reason, never left out silently.
import { basename } from 'node:path';
import { after, test } from 'node:test';

import { ENGINES } from './driver.mjs';

export const ENGINE = process.env.VANTEL_ENGINE || 'chromium';
if (!ENGINES.includes(ENGINE)) throw new Error(`VANTEL_ENGINE=${ENGINE}: not one of ${ENGINES.join(', ')}`);

// `driver` gives the running driver, whose screenshot is kept when a
// scenario fails (build/scenarios/ENGINE-failed-N.png).
export function scenarioSuite(file, { driver } = {}) {
  const name = basename(file).replace(/\.test\.mjs$/, '');
  const tally = { passed: 0, failed: 0, notRun: 0 };
  after(() => {
    console.log(`scenarios ${ENGINE} ${name}: ${tally.passed} passed, ${tally.failed} failed, ${tally.notRun} not run`);
  });
  // scenario(title, [{ notIn: { engine: reason } }], fn)
  return function scenario(title, options, fn) {
    if (typeof options === 'function') [fn, options] = [options, {}];
    const reason = options.notIn?.[ENGINE];
    if (reason) {
      tally.notRun++;
      test(`[${ENGINE}] ${title}`, { skip: `not in ${ENGINE}: ${reason}` }, () => {});
      return;
    }
    test(`[${ENGINE}] ${title}`, async (t) => {
      try {
        await fn(t);
        tally.passed++;
      } catch (e) {
        tally.failed++;
        await driver?.()?.screenshot(`${name}-failed-${tally.passed + tally.failed + tally.notRun}`).catch(() => {});
        throw e;
      }
    });
  };
}
