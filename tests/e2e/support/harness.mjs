// Starts the loopback harness (vantel-devhost) on a fresh home folder and a
// Chromium driven by Playwright against it.
//
//   const h = await startHarness({ testCommands: true });
//   await h.page.goto(h.url + 'konto/');
//   h.errors(h.page)       // console errors and uncaught exceptions so far
//   h.violations(h.page)   // CSP violations so far
//   await h.close();
//
// Options: settings (object written to a file for --settings), pickFolder
// (path), pickCancel, testCommands, env (extra environment for the harness).
// The harness's home has XDG_CONFIG_HOME, XDG_DATA_HOME and a Downloads folder
// (XDG_DOWNLOAD_DIR) of its own; h.home, h.configDir, h.dataDir, h.downloadsDir
// name them.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

export function devhostPath() {
  return process.env.VANTEL_DEVHOST || join(REPO, 'build', 'vantel-devhost');
}

export function chromiumPath() {
  return process.env.VANTEL_CHROMIUM || '/usr/bin/chromium';
}

// Chromium flags for a machine without outside network.
export const CHROMIUM_ARGS = [
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

function waitForListening(proc, stderrLines) {
  return new Promise((resolveUrl, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('vantel-devhost did not start in time\n' + stderrLines.join(''))), 30000);
    proc.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /listening on (http:\/\/127\.0\.0\.1:(\d+)\/)\n/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolveUrl({ url: m[1], port: Number(m[2]) });
      }
    });
    proc.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`vantel-devhost exited with ${code}\n` + stderrLines.join('')));
    });
  });
}

export async function startHarness({ settings, pickFolder, pickCancel, testCommands, env } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'vantel-e2e-'));
  const configDir = join(home, '.config');
  const dataDir = join(home, '.local', 'share');
  const downloadsDir = join(home, 'Pobrane');
  for (const d of [configDir, dataDir, downloadsDir]) mkdirSync(d, { recursive: true });
  // GLib reads the Downloads folder from user-dirs.dirs.
  writeFileSync(join(configDir, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloadsDir}"\n`);

  const args = ['--port', '0'];
  if (settings) {
    const file = join(home, 'settings.json');
    writeFileSync(file, JSON.stringify(settings));
    args.push('--settings', file);
  }
  if (pickFolder) args.push('--pick-folder', pickFolder);
  if (pickCancel) args.push('--pick-cancel');
  if (testCommands) args.push('--test-commands');

  const proc = spawn(devhostPath(), args, {
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: configDir,
      XDG_DATA_HOME: dataDir,
      XDG_CACHE_HOME: join(home, '.cache'),
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const stderrLines = [];
  proc.stderr.setEncoding('utf8');
  proc.stderr.on('data', (s) => stderrLines.push(s));
  proc.stdout.setEncoding('utf8');

  let started;
  try {
    started = await waitForListening(proc, stderrLines);
  } catch (e) {
    proc.kill('SIGKILL');
    rmSync(home, { recursive: true, force: true });
    throw e;
  }

  const browser = await chromium.launch({
    executablePath: chromiumPath(),
    args: CHROMIUM_ARGS,
  });
  const context = await browser.newContext({ acceptDownloads: true });

  const problems = new WeakMap();
  async function watch(page) {
    const record = { errors: [], violations: [] };
    problems.set(page, record);
    page.on('console', (msg) => {
      if (msg.type() === 'error') record.errors.push(msg.text());
    });
    page.on('pageerror', (err) => record.errors.push(String(err && err.stack ? err.stack : err)));
    // Policy violations are reported in the page; collect them from the
    // first moment of every document.
    await page.exposeBinding('__vantelTestViolation', (_source, v) => record.violations.push(v));
    await page.addInitScript(() => {
      document.addEventListener('securitypolicyviolation', (e) => {
        window.__vantelTestViolation({
          directive: e.violatedDirective,
          blocked: e.blockedURI,
          source: e.sourceFile,
          line: e.lineNumber,
          sample: e.sample,
          url: location.href,
        });
      });
    });
    return page;
  }

  async function newPage() {
    return await watch(await context.newPage());
  }

  const page = await newPage();
  let closed = false;

  async function close() {
    if (closed) return;
    closed = true;
    await browser.close().catch(() => {});
    if (proc.exitCode === null) {
      proc.kill('SIGTERM');
      await new Promise((r) => {
        const t = setTimeout(() => {
          proc.kill('SIGKILL');
          r();
        }, 3000);
        proc.on('exit', () => {
          clearTimeout(t);
          r();
        });
      });
    }
    rmSync(home, { recursive: true, force: true });
  }

  return {
    url: started.url,
    pid: proc.pid,
    port: started.port,
    origin: started.url.replace(/\/$/, ''),
    home,
    configDir,
    dataDir,
    downloadsDir,
    browser,
    context,
    page,
    newPage,
    close,
    proc,
    stderr: () => stderrLines.join(''),
    errors: (p = page) => (problems.get(p) || { errors: [] }).errors,
    violations: (p = page) => (problems.get(p) || { violations: [] }).violations,
  };
}
