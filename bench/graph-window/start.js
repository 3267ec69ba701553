// Starts the diagram benchmark with the options in the address and hands
// the results out as one line "GRAPH-BENCH {json}": to the Chromium runner's
// binding when there is one, otherwise through the smoke host's
// smoke_report command (the window).
import { graphBench } from './bench.js';

const report = (line) => (window.__benchReport ? window.__benchReport(line) : window.__HOST__.core.invoke('smoke_report', { line }));
const options = JSON.parse(new URLSearchParams(location.search).get('o') || '{}');
graphBench(options).then(
  (r) => report('GRAPH-BENCH ' + JSON.stringify(r)),
  (e) => report('GRAPH-BENCH-FAILED ' + String((e && e.stack) || e)),
);
