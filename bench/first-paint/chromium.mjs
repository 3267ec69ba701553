// Chromium's part of the first-paint benchmark: the same start page from the
// loopback harness, with the same mark as in the windows, timed from just
// before Chromium is started to the mark. A fresh profile each time for
// "fresh"; the same profile opened a second time for "warm".
//   node bench/first-paint/chromium.mjs ROUNDS    prints {"fresh":[ms…],"warm":[ms…]}
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

import { CHROMIUM_ARGS, chromiumPath, devhostPath } from '../../tests/e2e/support/harness.mjs';

const ROUNDS = Number(process.argv[2] || 3);
// The mark of src/host/gtk/smoke/first_paint_mark.h, read from there so both stay one.
const header = fs.readFileSync(new URL('../../src/host/gtk/smoke/first_paint_mark.h', import.meta.url), 'utf8');
const MARK = /R"JS\(([\s\S]*?)\)JS"/.exec(header)[1];

function startDevhost() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vantel-paint-'));
  const proc = spawn(devhostPath(), ['--port', '0'], {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: `${home}/.config`, XDG_DATA_HOME: `${home}/.local/share` },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (c) => {
      out += c;
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+\/)/.exec(out);
      if (m) resolve({ url: m[1], stop: () => proc.kill(), home });
    });
    proc.on('exit', (code) => reject(new Error(`vantel-devhost exited with ${code}`)));
  });
}

async function paintOnce(url, profile) {
  const t0 = Date.now();
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(),
    args: CHROMIUM_ARGS,
    headless: true,
  });
  try {
    await context.addInitScript(MARK);
    const page = context.pages()[0] || (await context.newPage());
    const painted = new Promise((resolve) =>
      page.on('console', (m) => {
        const hit = /^FIRST-PAINT (\d+)/.exec(m.text());
        if (hit) resolve(Number(hit[1]));
      }),
    );
    await page.goto(url + 'konto/index.html');
    return (await painted) - t0;
  } finally {
    await context.close();
  }
}

const host = await startDevhost();
const out = { fresh: [], warm: [] };
try {
  for (let i = 0; i < ROUNDS; i++) {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vantel-paint-chromium-'));
    out.fresh.push(await paintOnce(host.url, profile));
    out.warm.push(await paintOnce(host.url, profile));
    fs.rmSync(profile, { recursive: true, force: true });
  }
} finally {
  host.stop();
  fs.rmSync(host.home, { recursive: true, force: true });
}
console.log(JSON.stringify(out));
