// The driver over Chromium and the loopback harness (Playwright).
import { join } from 'node:path';

import { startHarness } from '../../e2e/support/harness.mjs';
import { commonDriver, DEFAULT_TIMEOUT, screenshotDir } from './driver.mjs';

const KEYS = { Enter: 'Enter', Tab: 'Tab', Escape: 'Escape' };
const exactly = (text) => new RegExp(`^\\s*${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\s*$`);

export async function startChromium({ testSettings, pickFolder, size = { width: 1280, height: 860 } } = {}) {
  const h = await startHarness({ settings: testSettings, pickFolder, testCommands: true });
  const page = h.page;
  await page.setViewportSize(size);
  const visible = (sel) => page.locator(sel).first().waitFor({ state: 'visible', timeout: DEFAULT_TIMEOUT });
  const d = commonDriver('chromium', h.origin, {
    evalRaw: (fn, arg) => page.evaluate(fn, arg),
    gotoUrl: (url) => page.goto(url, { waitUntil: 'load' }),
    url: async () => page.url(),
    async click(sel, { text } = {}) {
      const target = text === undefined ? page.locator(sel).first() : page.locator(sel).filter({ hasText: exactly(text) }).first();
      await target.waitFor({ state: 'visible', timeout: DEFAULT_TIMEOUT });
      await target.click();
    },
    async type(sel, text) {
      await visible(sel);
      await page.locator(sel).first().fill('');
      await page.locator(sel).first().pressSequentially(text);
    },
    async press(sel, key) {
      await page.locator(sel).first().press(KEYS[key] || key);
    },
    // The harness's page stands in for the window: closing it runs the
    // page's beforeunload, and Chromium's leave-page question is answered.
    async closeWindow(answer) {
      let asked = false;
      const onDialog = (dialog) => {
        asked = dialog.type() === 'beforeunload';
        return answer === 'leave' ? dialog.accept() : dialog.dismiss();
      };
      page.on('dialog', onDialog);
      try {
        await page.close({ runBeforeUnload: true });
        const closed = page.isClosed() || (await page.waitForEvent('close', { timeout: 3000 }).then(() => true, () => false));
        return { asked, closed };
      } finally {
        page.off('dialog', onDialog);
      }
    },
    screenshot: (name) => page.screenshot({ path: join(screenshotDir(), `chromium-${name}.png`) }),
    errors: () => [...h.errors(page), ...h.violations(page).map((v) => `policy: ${JSON.stringify(v)}`)],
    close: () => h.close(),
  });
  d.harness = h;
  return d;
}
