// The chat-core benchmark in the real window (vantel-smokehost, with this
// folder served under /__smoke/ and VANTEL_SMOKE_PICK naming the prepared
// folders). The options come in the page address as JSON; the result goes
// out as one line "CHAT-CORE-BENCH {json}" through smoke_report.
import { chatCoreBench } from './page-bench.js';

const { invoke } = window.__HOST__.core;
const report = (line) => invoke('smoke_report', { line });
const options = JSON.parse(new URLSearchParams(location.search).get('o') || '{}');

chatCoreBench(options).then(
  (r) => report('CHAT-CORE-BENCH ' + JSON.stringify(r)),
  (e) => report('CHAT-CORE-BENCH-FAILED ' + (e && e.name) + ': ' + (e && e.message) + ' ' + (e && e.stack)),
);
