// The folder walk benchmark in the real window (vantel-smokehost, with this
// folder served under /__smoke/ and VANTEL_SMOKE_PICK naming the prepared
// tree). Results go out as one line "FOLDER-BENCH {json}" through the smoke
// host's smoke_report command.
import { folderWalkBench } from './page-bench.js';
import { WALK_DIR, READ_DIR } from './names.js';

const { invoke } = window.__HOST__.core;
const report = (line) => invoke('smoke_report', { line });
const rounds = Number(new URLSearchParams(location.search).get('rounds') || 3);

folderWalkBench({ walkDir: WALK_DIR, readDir: READ_DIR, rounds, concurrency: 8 }).then(
  (r) => report('FOLDER-BENCH ' + JSON.stringify(r)),
  (e) => report('FOLDER-BENCH-FAILED ' + (e && e.name) + ': ' + (e && e.message)),
);
