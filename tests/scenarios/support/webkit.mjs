// The driver over the product's own window: the smoke host (the window's
// sources with test hooks) started by WebKitWebDriver under a private X
// display, driven through WebDriver (selenium-webdriver). The host reads the
// same test settings as the harness, so the window talks to the fake cloud
// through its own transport.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { Builder, By, Key, until } from 'selenium-webdriver';

import { BUILD, REPO, commonDriver, DEFAULT_TIMEOUT, screenshotDir } from './driver.mjs';
import { startDisplay } from './display.mjs';

const KEYS = { Enter: Key.ENTER, Tab: Key.TAB, Escape: Key.ESCAPE };
const ORIGIN = 'vantel://localhost';
const TITLE = 'vantel';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function smokehostPath() {
  return process.env.VANTEL_SMOKEHOST || join(BUILD, 'vantel-smokehost');
}

export function webdriverPath() {
  return process.env.VANTEL_WEBKITWEBDRIVER || '/usr/bin/WebKitWebDriver';
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function waitReady(port, proc, output) {
  for (let i = 0; i < 200; i++) {
    if (proc.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${proc.exitCode}\n${output.join('')}`);
    try {
      const r = await fetch(`http://127.0.0.1:${port}/status`);
      if (r.ok) return;
    } catch {
      // Not listening yet.
    }
    await sleep(50);
  }
  throw new Error('WebKitWebDriver did not start in time\n' + output.join(''));
}

// The console lines the window writes (the smoke host sends the pages'
// console to its output streams) that a scenario must not leave behind:
// errors, uncaught exceptions and policy violations.
const PROBLEM = /CONSOLE (ERROR|JS ERROR|SECURITY ERROR)/;
const CUT_OFF = /Fetch API cannot load ipc:\/\/localhost\/\S+ due to access control checks/;

// `home` names a home folder to start in and keep (a profile that lives
// on across starts, as the kill bench needs); by default a fresh one is made
// and removed at the end.
export async function startWebKit({ testSettings, pickFolder, size = { width: 1280, height: 860 }, home: keptHome } = {}) {
  const home = keptHome || mkdtempSync(join(tmpdir(), 'vantel-window-'));
  const configDir = join(home, '.config');
  const downloadsDir = join(home, 'Pobrane');
  for (const dir of [configDir, downloadsDir]) mkdirSync(dir, { recursive: true });
  writeFileSync(join(configDir, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloadsDir}"\n`);
  const settingsFile = join(home, 'settings.json');
  writeFileSync(settingsFile, JSON.stringify(testSettings || {}));

  const display = await startDisplay();
  const port = await freePort();
  const output = [];
  const lines = [];  // { t: arrival time, line } of every complete output line
  // WebKitWebDriver starts the window with its own environment, so the
  // window's home, display and test settings are given to it.
  const proc = spawn(webdriverPath(), [`--port=${port}`], {
    cwd: REPO,
    env: {
      ...process.env,
      ...display.env,
      HOME: home,
      XDG_CONFIG_HOME: configDir,
      XDG_DATA_HOME: join(home, '.local', 'share'),
      XDG_CACHE_HOME: join(home, '.cache'),
      VANTEL_SMOKE_SETTINGS: settingsFile,
      ...(pickFolder ? { VANTEL_SMOKE_PICK: pickFolder } : {}),
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  for (const stream of [proc.stdout, proc.stderr]) {
    let partial = '';
    stream.setEncoding('utf8');
    stream.on('data', (s) => {
      output.push(s);
      const parts = (partial + s).split('\n');
      partial = parts.pop();
      for (const line of parts) lines.push({ t: Date.now(), line });
    });
  }
  let driver;
  // The window WebKitWebDriver started; it must not outlive the run even
  // when the session could not be ended.
  const windows = () => {
    try {
      return readFileSync(`/proc/${proc.pid}/task/${proc.pid}/children`, 'utf8').split(/\s+/).filter(Boolean).map(Number);
    } catch {
      return [];
    }
  };
  const stop = async () => {
    const started = windows();
    if (driver) await driver.quit().catch(() => {});
    driver = null;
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
    for (const pid of started) {
      try {
        // Only while the id still names that window, never a process that took the id over.
        if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('vantel-smokehost')) process.kill(pid, 'SIGKILL');
      } catch {
        // Already ended with its session.
      }
    }
    await display.close();
    // The window may still be finishing its last cache writes.
    if (!keptHome) rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  };
  try {
    await waitReady(port, proc, output);
    driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: TITLE,
        'webkitgtk:browserOptions': { binary: smokehostPath(), args: ['--automation'] },
      })
      .build();
    await driver.manage().setTimeouts({ script: 60000 });
    await driver.manage().window().setRect(size);
  } catch (e) {
    await stop();
    throw e;
  }

  // An action on the element `sel` names once it shows. A page that redraws
  // it between the look-up and the action (the chat re-renders its lists)
  // leaves a stale element, so the look-up is tried again, as a user looks
  // again.
  // The element `sel` names, or the first of them whose text is `text`.
  const locate = async (sel, text) => {
    if (text === undefined) return driver.wait(until.elementLocated(By.css(sel)), DEFAULT_TIMEOUT, `${sel} not found`);
    return driver.wait(
      async () => {
        for (const el of await driver.findElements(By.css(sel))) if ((await el.getText()).trim() === text) return el;
        return null;
      },
      DEFAULT_TIMEOUT,
      `${sel} with the text ${text} not found`,
    );
  };
  const act = async (sel, action, text) => {
    for (let attempt = 0; ; attempt++) {
      const el = await locate(sel, text);
      try {
        await driver.wait(until.elementIsVisible(el), DEFAULT_TIMEOUT, `${sel} not visible`);
        return await action(el);
      } catch (e) {
        const stale = e.name === 'StaleElementReferenceError' || /was not found|stale/i.test(e.message);
        if (!stale || attempt >= 5) throw e;
        await sleep(50);
      }
    }
  };
  let seen = 0;  // how many output lines errors() has looked at
  const errors = [];
  const leaving = [];  // [from, to] times of the driver's navigations
  const d = commonDriver('webkit', ORIGIN, {
    evalRaw: (fn, arg) => driver.executeScript(`return (${fn}).call(null, arguments[0])`, arg),
    // WebKit reports a command call that a navigation cuts off as a console
    // error ("Fetch API cannot load ipc://localhost/… due to access control
    // checks"); Chromium drops such a call silently. Those of the page being
    // left while the driver navigates are no fault of the pages.
    async gotoUrl(url) {
      const from = Date.now();
      await driver.get(url);
      // The web process's last lines may come a moment after the load.
      leaving.push([from, Date.now() + 1000]);
    },
    url: () => driver.getCurrentUrl(),
    click: (sel, { text } = {}) => act(sel, (el) => el.click(), text),
    type: (sel, text) =>
      act(sel, async (el) => {
        await el.clear();
        await el.sendKeys(text);
      }),
    press: (sel, key) => act(sel, (el) => el.sendKeys(KEYS[key] || key)),
    // The user's close: the close request a window manager sends for the
    // close button, then, if the window asks, its own leave-page question
    // answered from the keyboard ("Zostań na stronie" is the default).
    async closeWindow(answer) {
      const [main] = display.windows(TITLE);
      if (!main) throw new Error('no window to close');
      const sent = spawn('python3', [join(REPO, 'tests', 'smoke', 'xclose.py'), main], { env: { ...process.env, ...display.env } });
      await new Promise((r) => sent.on('exit', r));
      let question = null;
      for (let i = 0; i < 40 && !question; i++) {
        if (!display.windows(TITLE).includes(main)) return { asked: false, closed: true };
        question = display.windows(TITLE).find((w) => w !== main) || null;
        if (!question) await sleep(100);
      }
      if (!question) return { asked: false, closed: !display.windows(TITLE).includes(main) };
      display.xdotool('windowfocus', '--sync', question);
      if (answer === 'leave') display.xdotool('key', 'Tab', 'Return');
      else display.xdotool('key', 'Return');
      for (let i = 0; i < 30; i++) {
        if (!display.windows(TITLE).includes(main)) return { asked: true, closed: true };
        await sleep(100);
      }
      return { asked: true, closed: false };
    },
    async screenshot(name) {
      writeFileSync(join(screenshotDir(), `webkit-${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
    },
    errors() {
      for (; seen < lines.length; seen++) {
        const { t, line } = lines[seen];
        const cutOff = CUT_OFF.test(line) && leaving.some(([a, b]) => t >= a && t <= b);
        if (PROBLEM.test(line) && !cutOff) errors.push(line);
      }
      return [...errors];
    },
    close: stop,
  });
  d.output = () => output.join('');
  // The window's process and its page's web process (0 when not running).
  d.pids = () => {
    const cmd = (pid) => {
      try {
        return readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      } catch {
        return '';
      }
    };
    const app = windows().find((pid) => cmd(pid).includes('vantel-smokehost')) || 0;
    let web = 0;
    if (app) {
      try {
        // A child may have been started by any of the window's threads.
        const kids = readdirSync(`/proc/${app}/task`).flatMap((t) =>
          readFileSync(`/proc/${app}/task/${t}/children`, 'utf8').split(/\s+/).filter(Boolean).map(Number),
        );
        web = kids.find((pid) => cmd(pid).includes('WebKitWebProcess')) || 0;
      } catch {
        // The window ended meanwhile.
      }
    }
    return { app, web };
  };
  d.home = home;
  return d;
}
