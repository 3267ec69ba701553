// The live-index benchmark in the real window (vantel-smokehost, this folder
// served under /__smoke/, VANTEL_SMOKE_PICK naming the prepared folders).
// Options come in the address as JSON; marks and the result go out as lines
// through smoke_report ("LIVE-MARK name", "LIVE-INDEX-BENCH {json}").
import { liveIndexBench } from './page-bench.js';

const { invoke } = window.__HOST__.core;
const report = (line) => invoke('smoke_report', { line });
const options = JSON.parse(new URLSearchParams(location.search).get('o') || '{}');
// The script that runs the window samples the core's memory when it sees a
// mark, then the page goes on.
window.__benchMark = async (name) => {
  await report('LIVE-MARK ' + name);
  await new Promise((r) => setTimeout(r, 1500));
};

liveIndexBench(options).then(
  (r) => report('LIVE-INDEX-BENCH ' + JSON.stringify(r)),
  (e) => report('LIVE-INDEX-BENCH-FAILED ' + (e && e.name) + ': ' + (e && e.message) + ' ' + (e && e.stack)),
);
