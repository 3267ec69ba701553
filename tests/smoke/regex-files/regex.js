// The chat's text search in the real window's engine: the grep tool with its
// worker-backed regular-expression search, over a small in-page folder.
// Reports one line "REGEX-SMOKE {json}" with each search's output (or
// "REGEX-SMOKE-FAILED reason") through the smoke host's smoke_report command.
import { executeTool } from '/czat/agent-core.js';
import { createStore, regexSearch, LIMITS } from '/czat/local-mode.js';
// The page tests' in-memory folder, copied beside this page by the case.
import { createMemoryDir } from './memory-folder.js';

const report = (line) => window.__HOST__.core.invoke('smoke_report', { line });
const FILES = {
  // Thirty letters a and then a b: "(a+)+$" backtracks without end on it
  // before "|b" would match its last letter.
  'dane/litery.txt': 'a'.repeat(30) + 'b\n',
  'kontekst/ja.md': '# O mnie\nZawód: tester\n',
};

const store = createStore({ locks: null });
store.setFolder(createMemoryDir(FILES), 'folder');
store.markReady();

const ctx = { store, limits: LIMITS, writeMode: 'apply', regexSearch };
const grep = async (input) => {
  const started = performance.now();
  const r = await executeTool(ctx, 'grep', { regex: true, ...input });
  return { output: r.output, isError: r.isError, ms: Math.round(performance.now() - started) };
};

async function run() {
  const r = { userAgent: navigator.userAgent };
  r.runaway = await grep({ pattern: '(a+)+$|b', path: 'dane' });
  r.plain = await grep({ pattern: 'Zaw.d' });
  r.none = await grep({ pattern: 'nie ma tego' });
  await report('REGEX-SMOKE ' + JSON.stringify(r));
}

run().catch((err) => report('REGEX-SMOKE-FAILED ' + String((err && err.stack) || err)));
