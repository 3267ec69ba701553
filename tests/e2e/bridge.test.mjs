// The desktop bridge as a user meets it, in Chromium against the real native
// core and a fake cloud on loopback HTTPS: signing in and the badge, streamed
// back-end answers, aborts, links and windows, downloads, the offline banner,
// and the login sync that follows the stored token.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { issueIdToken, startFakeCloud, TEST_USER } from '../support/fake-cloud/server.mjs';
import { startHarness } from './support/harness.mjs';

const TOKEN_KEY = 'farcourt_id_token';
const API = 'https://api.vantel.example';
const SIGN_IN = 'https://cognito-idp.eu-central-1.amazonaws.com';

let cloud;
let h;
let page;
// Every native command the page called, in order: { command, args }.
const calls = [];

function recordCommands(p) {
  p.on('request', (r) => {
    const m = /\/__ipc\/([a-z_]+)$/.exec(new URL(r.url()).pathname);
    if (!m) return;
    let args = null;
    try {
      args = JSON.parse(r.postData() || 'null');
    } catch {
      args = null;
    }
    calls.push({ command: m[1], args });
  });
}
const commandsSince = (mark, name) => calls.slice(mark).filter((c) => c.command === name);

async function until(check, what, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 25));
  }
}

async function closedWithin(stream, what, ms = 10000) {
  await Promise.race([stream.closed, new Promise((_, no) => setTimeout(() => no(new Error(what)), ms))]);
}

async function openAccount(p = page) {
  await p.goto(h.url + 'konto/');
  await p.waitForSelector('#vt-desktop-status[data-state]');
}

async function badge(p = page) {
  return p.evaluate(() => {
    const b = document.getElementById('vt-desktop-status');
    return { state: b.dataset.state, text: b.textContent, title: b.title, dot: getComputedStyle(b, '::before').backgroundColor };
  });
}

async function signInWithToken(p = page, email = TEST_USER.email) {
  await p.evaluate(([k, t]) => localStorage.setItem(k, t), [TOKEN_KEY, issueIdToken({ email })]);
  await p.waitForFunction(() => window.VantelDesktop.status().logged_in);
}

const opened = () => page.evaluate(() => window.__HOST__.core.invoke('test_opened'));

before(async () => {
  cloud = await startFakeCloud();
  h = await startHarness({
    settings: { ca_file: cloud.caFile, connect_to: cloud.connectTo },
    testCommands: true,
  });
  page = h.page;
  recordCommands(page);
  await openAccount();
  await page.waitForFunction(() => window.VantelDesktop.status().online, null, { timeout: 15000 });
});

after(async () => {
  await h?.close();
  await cloud?.close();
});

describe('signing in', () => {
  test('the account page signs in through the gateway and the badge follows', async () => {
    await page.evaluate((k) => localStorage.removeItem(k), TOKEN_KEY);
    await openAccount();
    await page.waitForFunction(() => document.getElementById('vt-desktop-status').dataset.state === 'guest');
    assert.deepEqual(await badge(), { state: 'guest', text: 'Online · niezalogowany', title: '', dot: 'rgb(214, 158, 46)' });

    await page.fill('#logowanie-email', TEST_USER.username);
    await page.fill('#logowanie-haslo', 'zle-haslo');
    await page.click('#logowanie-formularz button[type=submit]');
    await page.waitForSelector('#logowanie-blad:not([hidden])');
    assert.equal(await page.textContent('#logowanie-blad'), 'Nieprawidłowy adres e-mail lub hasło.');
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), TOKEN_KEY), null);

    const mark = cloud.requests.length;
    await page.fill('#logowanie-haslo', TEST_USER.password);
    await page.click('#logowanie-formularz button[type=submit]');
    await page.waitForFunction(() => document.getElementById('vt-desktop-status').dataset.state === 'online');
    assert.deepEqual(await badge(), {
      state: 'online',
      text: 'Online · zalogowany',
      title: 'Zalogowany: ' + TEST_USER.email,
      dot: 'rgb(31, 157, 85)',
    });
    assert.equal(await page.textContent('#logowanie-kto'), TEST_USER.email);
    assert.equal(await page.isHidden('#logowanie-formularz'), true);

    // The sign-in call itself, as the identity provider received it.
    const call = cloud.requests.slice(mark).find((r) => r.method === 'POST' && r.path === '/');
    assert.ok(call, 'no sign-in call reached the cloud');
    assert.equal(call.host, 'cognito-idp.eu-central-1.amazonaws.com');
    assert.equal(call.headers['x-amz-target'], 'AWSCognitoIdentityProviderService.InitiateAuth');
    assert.equal(call.headers['content-type'], 'application/x-amz-json-1.1');
    const token = await page.evaluate((k) => localStorage.getItem(k), TOKEN_KEY);
    assert.equal(token.split('.').length, 3);

    // A new page load starts from the stored token.
    await openAccount();
    await page.waitForFunction(() => document.getElementById('vt-desktop-status').dataset.state === 'online');
    await page.click('#logowanie-wyloguj');
    await page.waitForFunction(() => document.getElementById('vt-desktop-status').dataset.state === 'guest');
    assert.equal((await badge()).title, '');
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), TOKEN_KEY), null);
    assert.equal(await page.isVisible('#logowanie-formularz'), true);
  });

  test('with the network gone the form says so', async () => {
    await openAccount();
    await cloud.goOffline();
    try {
      await page.fill('#logowanie-email', TEST_USER.username);
      await page.fill('#logowanie-haslo', TEST_USER.password);
      await page.click('#logowanie-formularz button[type=submit]');
      await page.waitForSelector('#logowanie-blad:not([hidden])');
      assert.equal(await page.textContent('#logowanie-blad'),
        'Brak dostępu do internetu. Spróbuj ponownie, gdy połączenie wróci.');
    } finally {
      await cloud.goOnline();
      await page.evaluate(() => window.__HOST__.core.invoke('net_recheck'));
      await page.waitForFunction(() => window.VantelDesktop.status().online, null, { timeout: 15000 });
    }
  });

  test('an unrelated storage key does not reach the native login state', async () => {
    await openAccount();
    await page.evaluate((k) => localStorage.removeItem(k), TOKEN_KEY);
    await page.waitForTimeout(100);
    const mark = calls.length;
    await page.evaluate(() => {
      localStorage.setItem('motyw', 'ciemny');
      sessionStorage.setItem('szkic', 'x');
      localStorage.removeItem('motyw');
      sessionStorage.clear(); // syncs, but the token did not change
    });
    await page.evaluate(([k, t]) => localStorage.setItem(k, t), [TOKEN_KEY, issueIdToken({ email: 'b@vantel.example' })]);
    await until(() => commandsSince(mark, 'session_update').length > 0, 'session_update');
    await page.waitForTimeout(200);
    const updates = commandsSince(mark, 'session_update');
    assert.equal(updates.length, 1, JSON.stringify(updates));
    assert.match(updates[0].args.token, /^ey/);
    await page.evaluate((k) => localStorage.removeItem(k), TOKEN_KEY);
  });
});

describe('back-end calls through the gateway', () => {
  before(async () => {
    await openAccount();
    await signInWithToken();
  });

  test('a streamed answer reaches the page piece by piece', async () => {
    await page.evaluate((url) => {
      const s = (window.__stream = { pieces: [], done: false, status: 0 });
      fetch(url).then(async (r) => {
        s.status = r.status;
        s.type = r.headers.get('content-type');
        const reader = r.body.getReader();
        const text = new TextDecoder();
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          s.pieces.push(text.decode(value));
        }
        s.done = true;
      }, (e) => (s.error = String(e)));
    }, API + '/stream?id=live');
    const s = await cloud.stream('live');
    const seen = () => page.evaluate(() => window.__stream);
    s.write('Dzień ');
    await until(async () => (await seen()).pieces.join('') === 'Dzień ', 'first piece');
    assert.equal((await seen()).done, false);
    s.write('dobry');
    await until(async () => (await seen()).pieces.join('') === 'Dzień dobry', 'second piece');
    assert.equal((await seen()).done, false);
    s.end();
    const final = await until(async () => ((await seen()).done ? seen() : null), 'end of stream');
    assert.equal(final.status, 200);
    assert.equal(final.type, 'text/plain; charset=utf-8');
    assert.ok(final.pieces.length >= 2, JSON.stringify(final.pieces));
  });

  test('aborting before the head rejects the fetch and cancels the stream', async () => {
    let release;
    const held = new Promise((r) => (release = r));
    const undo = cloud.route({ method: 'GET', path: '/hold' }, async (req, res) => {
      await held;
      res.writeHead(200, { 'content-type': 'text/plain' });
      res.end('za późno');
    });
    try {
      const mark = calls.length;
      const arrived = cloud.requests.length;
      await page.evaluate((url) => {
        window.__ac = new AbortController();
        window.__held = fetch(url, { signal: window.__ac.signal }).then(
          () => ({ ok: true }),
          (e) => ({ name: e.name, message: e.message, dom: e instanceof DOMException }),
        );
      }, API + '/hold');
      await until(() => cloud.requests.slice(arrived).some((r) => r.path === '/hold'), 'request at the cloud');
      const outcome = await page.evaluate(() => {
        window.__ac.abort();
        return window.__held;
      });
      assert.deepEqual(outcome, { name: 'AbortError', message: 'Przerwano', dom: true });
      const fetches = commandsSince(mark, 'aws_fetch');
      assert.equal(fetches.length, 1);
      await until(() => commandsSince(mark, 'aws_cancel').length === 1, 'aws_cancel');
      assert.equal(commandsSince(mark, 'aws_cancel')[0].args.streamId, fetches[0].args.streamId);

      // An already aborted signal never reaches the gateway.
      const before = calls.length;
      const pre = await page.evaluate((url) => fetch(url, { signal: AbortSignal.abort() }).then(
        () => 'resolved', (e) => e.name + ': ' + e.message), API + '/hold');
      assert.equal(pre, 'AbortError: Przerwano');
      assert.equal(commandsSince(before, 'aws_fetch').length, 0);
    } finally {
      release();
      undo();
    }
  });

  test('aborting after the head errors the body and stops the native stream', async () => {
    const mark = calls.length;
    await page.evaluate((url) => {
      const s = (window.__cut = { pieces: [] });
      s.ac = new AbortController();
      s.done = fetch(url, { signal: s.ac.signal }).then(async (r) => {
        s.status = r.status;
        s.reader = r.body.getReader();
        const first = await s.reader.read();
        s.pieces.push(new TextDecoder().decode(first.value));
      });
    }, API + '/stream?id=cut');
    const s = await cloud.stream('cut');
    s.write('pierwszy');
    await until(() => page.evaluate(() => window.__cut.pieces.length === 1), 'first piece');
    const after = await page.evaluate(async () => {
      const c = window.__cut;
      c.ac.abort();
      try {
        await c.reader.read();
        return 'read went on';
      } catch (e) {
        return e.name + ': ' + e.message;
      }
    });
    assert.equal(after, 'AbortError: Przerwano');
    const id = commandsSince(mark, 'aws_fetch')[0].args.streamId;
    await until(() => commandsSince(mark, 'aws_cancel').some((c) => c.args.streamId === id), 'aws_cancel');
    // The gateway lets the connection go at once, though the server is silent.
    await closedWithin(s, 'stream still open after the abort');
  });

  test('an answer the page holds unread holds its server back; reading lets it on; an abort closes it', async () => {
    let written = 0;
    let closed = false;
    const undo = cloud.route({ method: 'GET', path: '/endless' }, (req, res) => {
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      const piece = Buffer.alloc(64 * 1024, 'e');
      const pump = () => {
        while (!res.destroyed) {
          written += piece.length;
          if (!res.write(piece)) return res.once('drain', pump);
        }
      };
      res.on('close', () => (closed = true));
      pump();
    });
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    try {
      await page.evaluate((url) => {
        const e = (window.__endless = { ac: new AbortController() });
        fetch(url, { signal: e.ac.signal }).then((r) => (e.response = r));
      }, API + '/endless');
      await until(() => page.evaluate(() => Boolean(window.__endless.response)), 'the head');
      // Unread, the stream stops at its window and the server with it.
      let before = -1;
      while (written !== before) {
        before = written;
        await sleep(500);
      }
      assert.ok(written < 32 << 20, written + ' bytes written for an unread answer');
      const read = await page.evaluate(async () => {
        const e = window.__endless;
        e.reader = e.response.body.getReader();
        let n = 0;
        while (n < 8 << 20) n += (await e.reader.read()).value.byteLength;
        return n;
      });
      assert.ok(read >= 8 << 20);
      assert.ok(!closed);
      await page.evaluate(() => window.__endless.ac.abort());
      await until(() => closed, 'the server connection closed after the abort');
    } finally {
      undo();
    }
  });

  test('an answer cut after its head fails the body read; an odd header name is left out', async () => {
    // Written by hand: the server's own API refuses to send either fault.
    const raw = (head, body) => (req, res) => {
      res.socket.write('HTTP/1.1 200 OK\r\n' + head.join('\r\n') + '\r\n\r\n' + body);
      if (head.some((h) => h.startsWith('Content-Length: 1000'))) res.socket.destroy();
      else res.socket.end();
    };
    const undo = [
      cloud.route({ method: 'GET', path: '/cut' }, raw(['Content-Type: text/plain', 'Content-Length: 1000'], 'x'.repeat(51))),
      cloud.route({ method: 'GET', path: '/odd-name' },
        raw(['Content-Type: text/plain', 'Bad Name: a', 'X-Fine: tak', 'Content-Length: 2', 'Connection: close'], 'ok')),
    ];
    try {
      const r = await page.evaluate(async (api) => {
        const cut = await fetch(api + '/cut');
        let read;
        try {
          const late = new Promise((r) => setTimeout(() => r(null), 5000));
          const text = await Promise.race([cut.text(), late]);
          read = text === null ? 'still reading' : 'read ' + text.length + ' bytes';
        } catch (e) {
          read = e.name;
        }
        const odd = await fetch(api + '/odd-name').then(
          async (res) => ({ status: res.status, fine: res.headers.get('x-fine'), text: await res.text() }),
          (e) => ({ failed: String(e) }));
        return { status: cut.status, read, odd };
      }, API);
      assert.deepEqual(r, { status: 200, read: 'TypeError', odd: { status: 200, fine: 'tak', text: 'ok' } });
    } finally {
      for (const u of undo) u();
    }
  });

  test('a page that goes away stops its streams though their server is silent', async () => {
    await page.evaluate((url) => {
      window.__away = fetch(url).then((r) => r.body.getReader().read());
    }, API + '/stream?id=away');
    const s = await cloud.stream('away');
    await page.goto(h.url + 'konto/');
    await closedWithin(s, 'stream still open after the page went away');
    await page.waitForSelector('#vt-desktop-status[data-state]');
  });

  test('304 has no body, methods go upper case, an empty body is sent as none', async () => {
    const mark = calls.length;
    const r = await page.evaluate(async (api) => {
      const nm = await fetch(api + '/not-modified');
      const patch = await (await fetch(api + '/echo', { method: 'patch', body: 'x' })).json();
      const empty = await (await fetch(api + '/echo', { method: 'POST', body: '' })).json();
      const bytes = new Uint8Array(100000).map((_, i) => (i * 7) % 256);
      const big = await (await fetch(api + '/echo?big', { method: 'PUT', body: bytes })).json();
      return {
        nm: { status: nm.status, body: nm.body, text: await nm.text(), etag: nm.headers.get('etag') },
        patch: patch.method,
        empty: { method: empty.method, length: empty.body_length },
        big: big.body_length,
      };
    }, API);
    assert.deepEqual(r.nm, { status: 304, body: null, text: '', etag: '"v1"' });
    assert.equal(r.patch, 'PATCH');
    assert.deepEqual(r.empty, { method: 'POST', length: 0 });
    assert.equal(r.big, 100000);

    const sent = commandsSince(mark, 'aws_fetch').map((c) => c.args.req);
    assert.deepEqual(sent.map((q) => [q.method, q.body_b64 === null ? null : q.body_b64.length]),
      [['GET', null], ['PATCH', 4], ['POST', null], ['PUT', Math.ceil(100000 / 3) * 4]]);
    const expected = Buffer.from(Uint8Array.from({ length: 100000 }, (_, i) => (i * 7) % 256)).toString('base64');
    assert.equal(sent[3].body_b64, expected);
  });
});

describe('the own site and foreign addresses', () => {
  test('own-site fetches and links are served from the bundle', async () => {
    await openAccount();
    const mark = cloud.requests.length;
    const r = await page.evaluate(async () => {
      const res = await fetch('https://www.vantel.example/konto/index.html?x=1#y');
      return { status: res.status, hasTitle: (await res.text()).includes('Twoje konto') };
    });
    assert.deepEqual(r, { status: 200, hasTitle: true });

    await page.evaluate(() => {
      const a = document.createElement('a');
      a.id = 'wlasny';
      a.href = 'https://vantel.example/privacy.html?z=2#gora';
      a.textContent = 'prywatność';
      document.body.prepend(a);
    });
    await Promise.all([page.waitForURL(h.url + 'privacy.html?z=2#gora'), page.click('#wlasny')]);

    await openAccount();
    await page.evaluate(() => {
      const a = document.createElement('a');
      a.id = 'nowe-okno';
      a.href = 'https://www.vantel.example/privacy.html';
      a.target = '_blank';
      a.textContent = 'w nowym oknie';
      document.body.prepend(a);
    });
    const pagesBefore = h.context.pages().length;
    await Promise.all([page.waitForURL(h.url + 'privacy.html'), page.click('#nowe-okno')]);
    assert.equal(h.context.pages().length, pagesBefore);
    assert.equal(cloud.requests.slice(mark).filter((q) => q.host.endsWith('vantel.example') && q.path !== '/').length, 0);
  });

  test('a foreign link opens in the system browser on the main button only', async () => {
    await openAccount();
    await page.evaluate(() => {
      const a = document.createElement('a');
      a.id = 'obcy';
      a.href = 'https://example.org/strona z spacją';
      a.textContent = 'obca strona';
      document.body.prepend(a);
    });
    const before = (await opened()).length;
    const popup = h.context.waitForEvent('page', { timeout: 2000 }).catch(() => null);
    await page.click('#obcy', { button: 'middle' });
    const p = await popup;
    if (p) await p.close();
    // Chromium sends the middle button as auxclick; a click event that says
    // it came from another button is left alone just the same.
    await page.evaluate(() => {
      const a = document.getElementById('obcy');
      a.addEventListener('click', (e) => e.preventDefault(), { once: true });
      a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 1 }));
    });
    assert.equal((await opened()).length, before);
    assert.equal(page.url(), h.url + 'konto/');

    await page.click('#obcy');
    await until(async () => (await opened()).length === before + 1, 'open_external');
    assert.equal((await opened()).at(-1), 'https://example.org/strona%20z%20spacj%C4%85');
    assert.equal(page.url(), h.url + 'konto/');
  });

  test('window.open: same-origin navigates here, foreign goes out, both return null', async () => {
    await openAccount();
    const before = (await opened()).length;
    const foreign = await page.evaluate(() => window.open('mailto:kontakt@example.org', '_blank'));
    assert.equal(foreign, null);
    await until(async () => (await opened()).length === before + 1, 'open_external');
    assert.equal((await opened()).at(-1), 'mailto:kontakt@example.org');
    const [same] = await Promise.all([
      page.evaluate(() => window.open('/privacy.html', '_blank')),
      page.waitForURL(h.url + 'privacy.html'),
    ]);
    assert.equal(same, null);
  });
});

describe('downloads', () => {
  const savedFiles = () => readdirSync(h.downloadsDir).sort();

  async function clickDetachedDownload(name, text, revoke) {
    await page.evaluate(([n, t, r]) => {
      const a = document.createElement('a');
      a.href = URL.createObjectURL(new Blob([t], { type: 'application/pdf' }));
      a.setAttribute('download', n);
      a.click();
      if (r) URL.revokeObjectURL(a.href);
    }, [name, text, revoke]);
  }
  const toastText = () => page.evaluate(() => {
    const t = document.getElementById('vt-desktop-toast');
    return t.hidden ? null : t.textContent;
  });

  test('a script-made detached download link is saved into Downloads with a notice', async () => {
    await openAccount();
    await clickDetachedDownload('raport.pdf', 'pierwszy raport', true);
    await until(async () => (await toastText()) === 'Zapisano w folderze Pobrane: raport.pdf', 'first notice');
    await clickDetachedDownload('folder/raport.pdf', 'drugi raport', false);
    await until(async () => (await toastText()) === 'Zapisano w folderze Pobrane: raport (1).pdf', 'second notice');
    await clickDetachedDownload('', 'bez nazwy', false);
    await until(async () => (await toastText()) === 'Zapisano w folderze Pobrane: plik', 'unnamed notice');

    // A download link in the page, clicked by the user, with a data: address.
    await page.evaluate(() => {
      const a = document.createElement('a');
      a.id = 'csv';
      a.href = 'data:text/csv;base64,' + btoa('a;b\n1;2\n');
      a.download = 'wyniki.csv';
      a.textContent = 'pobierz';
      document.body.prepend(a);
    });
    await page.click('#csv');
    await until(async () => (await toastText()) === 'Zapisano w folderze Pobrane: wyniki.csv', 'data: notice');

    assert.deepEqual(savedFiles(), ['plik', 'raport (1).pdf', 'raport.pdf', 'wyniki.csv']);
    assert.equal(readFileSync(join(h.downloadsDir, 'wyniki.csv'), 'utf8'), 'a;b\n1;2\n');
    assert.equal(readFileSync(join(h.downloadsDir, 'raport.pdf'), 'utf8'), 'pierwszy raport');
    assert.equal(readFileSync(join(h.downloadsDir, 'raport (1).pdf'), 'utf8'), 'drugi raport');
    assert.equal(readFileSync(join(h.downloadsDir, 'plik'), 'utf8'), 'bez nazwy');
    assert.equal(page.url(), h.url + 'konto/');
  });
  test('a download that cannot be written says so with its name', async () => {
    await openAccount();
    const aside = h.downloadsDir + '.odlozony';
    renameSync(h.downloadsDir, aside);
    writeFileSync(h.downloadsDir, 'nie folder');
    try {
      await clickDetachedDownload('umowa.pdf', 'treść', false);
      await until(async () => (await toastText()) === 'Nie udało się zapisać pliku umowa.pdf.', 'failure notice');
    } finally {
      rmSync(h.downloadsDir);
      renameSync(aside, h.downloadsDir);
    }
  });
});

describe('status display', () => {
  test('the offline banner, class and badge follow the network', async () => {
    await openAccount();
    await cloud.goOffline();
    try {
      await page.evaluate(() => window.__HOST__.core.invoke('net_recheck'));
      await page.waitForFunction(() => !window.VantelDesktop.status().online, null, { timeout: 15000 });
      const view = await page.evaluate(() => {
        const banner = document.getElementById('vt-desktop-offline');
        const style = getComputedStyle(banner);
        return {
          hidden: banner.hidden,
          role: banner.getAttribute('role'),
          text: banner.textContent,
          display: style.display,
          background: style.backgroundColor,
          rootClass: document.documentElement.classList.contains('vt-desktop-offline'),
        };
      });
      assert.deepEqual(view, {
        hidden: false,
        role: 'alert',
        text: 'Brak dostępu do internetu. Połączę się sam, gdy internet wróci.',
        display: 'block',
        background: 'rgb(155, 44, 44)',
        rootClass: true,
      });
      assert.deepEqual(await badge(), { state: 'offline', text: 'Offline', title: '', dot: 'rgb(197, 48, 48)' });
    } finally {
      await cloud.goOnline();
    }
    await page.evaluate(() => window.__HOST__.core.invoke('net_recheck'));
    await page.waitForFunction(() => window.VantelDesktop.status().online, null, { timeout: 15000 });
    assert.equal(await page.isHidden('#vt-desktop-offline'), true);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('vt-desktop-offline')), false);
  });

  test('the badge takes the dark colours with a dark colour scheme', async () => {
    const p = await h.newPage();
    await p.emulateMedia({ colorScheme: 'dark' });
    await openAccount(p);
    const style = await p.evaluate(() => {
      const s = getComputedStyle(document.getElementById('vt-desktop-status'));
      return [s.color, s.backgroundColor, s.borderTopColor, s.position, s.left, s.bottom, s.zIndex, s.pointerEvents];
    });
    assert.deepEqual(style, ['rgb(230, 233, 239)', 'rgba(26, 32, 44, 0.92)', 'rgba(255, 255, 255, 0.15)',
      'fixed', '12px', '12px', '2147483000', 'none']);
    await p.close();
  });

  test('outside the application the bridge changes nothing', async () => {
    // Another origin for the same harness: the host object is not installed.
    const p = await h.newPage();
    await p.goto(h.url.replace('127.0.0.1', 'localhost') + 'konto/');
    const seen = await p.evaluate(() => ({
      host: typeof window.__HOST__,
      desktop: typeof window.VantelDesktop,
      nativeFetch: /\[native code\]/.test(String(window.fetch)),
      nativeOpen: /\[native code\]/.test(String(window.open)),
      nativeSetItem: /\[native code\]/.test(String(Storage.prototype.setItem)),
      badge: document.getElementById('vt-desktop-status'),
    }));
    assert.deepEqual(seen, { host: 'undefined', desktop: 'undefined', nativeFetch: true, nativeOpen: true, nativeSetItem: true, badge: null });
    await p.close();
  });
});
