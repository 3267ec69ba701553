// Page memory per command call that streams on a channel, through the
// loopback harness in Chromium: the JS heap after a full collection, before
// and after CALLS sequential calls, each with a fresh channel the page drops
// once its messages are in.
//   VANTEL_DEVHOST=build/vantel-devhost node bench/channel-memory.mjs [CALLS]
import { startHarness } from '../tests/e2e/support/harness.mjs';

const CALLS = Number(process.argv[2] || 5000);
const h = await startHarness({ testCommands: true });
try {
  await h.page.goto(h.url + 'konto/', { waitUntil: 'load' });
  const cdp = await h.page.context().newCDPSession(h.page);
  const heap = async () => {
    for (let i = 0; i < 3; i++) await cdp.send('HeapProfiler.collectGarbage');
    return (await cdp.send('Runtime.getHeapUsage')).usedSize;
  };
  const calls = (n) =>
    h.page.evaluate(async (n) => {
      const { invoke, Channel } = window.__HOST__.core;
      for (let i = 0; i < n; i++) {
        const ch = new Channel();
        const got = new Promise((resolve) => (ch.onmessage = resolve));
        await invoke('test_channel', { channel: ch, n: 1 });
        await got;
      }
    }, n);
  await calls(200); // warm-up
  const before = await heap();
  await calls(CALLS);
  const after = await heap();
  console.log(`${CALLS} calls: heap ${before} → ${after} bytes, ${((after - before) / CALLS).toFixed(1)} bytes per call`);
} finally {
  await h.close();
}
