// The site build's inline-script hashes against a real HTML parser: a page
// whose scripts have CRLF or lone CR line ends, a NUL, or an end-tag look-alike
// runs every script under a policy made of exactly the hashes the build
// computed for it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';

import { inlineScriptHashes } from '../../tools/site-build/html.mjs';
import { CHROMIUM_ARGS, chromiumPath } from './support/harness.mjs';

let browser;
before(async () => {
  browser = await chromium.launch({ executablePath: chromiumPath(), args: CHROMIUM_ARGS });
});
after(async () => {
  await browser?.close();
});

const SCRIPTS = {
  lf: "\nwindow.ran.push('lf');\n",
  crlf: "\r\nwindow.ran.push('crlf');\r\n  // two\r\n",
  cr: "\rwindow.ran.push('cr');\r",
  mixed: "\r\n\r\rwindow.ran.push('mixed');\n\r",
  nul: "window.ran.push('nul'); // \u0000 in a comment\n",
  endlike: "window.ran.push('endlike' + '</scriptx>'.length);",
  upper: "window.ran.push('upper');",
};

test('every inline script runs under the hashes the build computed', async () => {
  const body = Object.entries(SCRIPTS)
    .map(([name, text]) => (name === 'upper' ? `<SCRIPT>${text}</SCRIPT >` : `<script>${text}</script>`))
    .join('\r\n');
  const html =
    '<!DOCTYPE html>\r\n<html><head><meta charset="utf-8">\r\n<script>window.ran = [];</script>\r\n</head>\r\n<body>\r\n' +
    body +
    '\r\n</body></html>\r\n';
  const hashes = inlineScriptHashes(html);
  assert.equal(hashes.length, Object.keys(SCRIPTS).length + 1);

  const page = await browser.newPage();
  const violations = [];
  await page.exposeBinding('__violation', (_s, v) => violations.push(v));
  await page.addInitScript(() =>
    document.addEventListener('securitypolicyviolation', (e) => window.__violation(e.sample || e.violatedDirective)),
  );
  await page.route('http://hashes.test/**', (route) =>
    route.fulfill({
      status: 200,
      headers: {
        'content-type': 'text/html; charset=utf-8',
        'content-security-policy': `default-src 'self'; script-src ${hashes.join(' ')}`,
      },
      body: Buffer.from(html, 'utf8'),
    }),
  );
  await page.goto('http://hashes.test/page.html', { waitUntil: 'load' });
  assert.deepEqual(await page.evaluate(() => window.ran), [
    'lf',
    'crlf',
    'cr',
    'mixed',
    'nul',
    'endlike10',
    'upper',
  ]);
  assert.deepEqual(violations, []);
  await page.close();
});
