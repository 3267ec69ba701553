// A private X display (Xvfb, on a display number it picks itself) with a
// D-Bus session bus, for the window under WebDriver: the same stage the
// window smoke cases use (tests/smoke/lib.sh).
import { spawn, spawnSync } from 'node:child_process';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function startDisplay() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1400x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let number = '';
  xvfb.stdio[3].setEncoding('utf8');
  xvfb.stdio[3].on('data', (s) => {
    number += s;
  });
  for (let i = 0; i < 100 && !/\n/.test(number); i++) {
    if (xvfb.exitCode !== null) throw new Error('Xvfb did not start');
    await sleep(50);
  }
  if (!/\n/.test(number)) {
    xvfb.kill();
    throw new Error('Xvfb gave no display');
  }
  const display = ':' + number.trim();
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  let address = '';
  bus.stdout.setEncoding('utf8');
  bus.stdout.on('data', (s) => {
    address += s;
  });
  for (let i = 0; i < 100 && !/\n/.test(address); i++) await sleep(20);
  const env = { DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: address.trim() };
  return {
    env,
    // Top-level windows with this title, as xdotool sees them.
    windows(title) {
      const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { env: { ...process.env, ...env }, encoding: 'utf8' });
      return r.stdout.split('\n').filter(Boolean);
    },
    xdotool(...args) {
      return spawnSync('xdotool', args, { env: { ...process.env, ...env }, encoding: 'utf8' });
    },
    async close() {
      bus.kill();
      xvfb.kill();
    },
  };
}
