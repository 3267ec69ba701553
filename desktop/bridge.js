// The desktop bridge: the first script of every page. Inside the application
// it routes the page's back-end calls through the native gateway (streamed),
// serves the platform's own site from the bundle, sends foreign links to the
// system browser, saves in-page downloads, keeps the native login state in
// step with the stored identity token, and shows the connection state.
// In an ordinary browser there is no host object and it changes nothing.
//
// A classic script on purpose: it must run, synchronously, before any of the
// page's own scripts.
(function () {
  'use strict';

  // The site build replaces the next line with settings/product.json, so the
  // host lists here are the very lists the native gateway checks.
  const SETTINGS = /*@settings@*/ null;

  const host = window.__HOST__;
  if (!host || !host.core) return;
  const core = host.core;
  const settings = SETTINGS || {};
  const lower = (list) => (Array.isArray(list) ? list.map((h) => String(h).toLowerCase()) : []);

  const TOKEN_KEY = 'farcourt_id_token';
  const AWS_EXACT = [...lower(settings.sign_in_hosts), ...lower(settings.api_hosts)];
  const AWS_SUFFIX = [...lower(settings.sign_in_suffixes), ...lower(settings.api_suffixes)];
  const OWN_SITE = lower(settings.own_site_hosts);
  const OFFLINE_TEXT = 'Brak dostępu do internetu. Połączę się sam, gdy internet wróci.';
  const STATUS_REFRESH_MS = 30000;
  const TOAST_MS = 5000;
  const B64_SLICE = 32768;

  const status = { online: true, logged_in: false, email: null };
  let nextStreamId = 1;

  const browserFetch = window.fetch;
  const browserOpen = window.open;
  const browserClick = HTMLElement.prototype.click;

  const invoke = (command, args) => {
    try {
      return Promise.resolve(core.invoke(command, args));
    } catch (err) {
      return Promise.reject(err);
    }
  };
  const ignore = () => {};

  // ---- bytes and addresses -------------------------------------------------

  function bytesToBase64(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += B64_SLICE) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + B64_SLICE));
    }
    return btoa(text);
  }

  function base64ToBytes(b64) {
    const text = atob(b64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  }

  function isAws(url) {
    if (url.protocol !== 'https:') return false;
    if (url.port !== '' && url.port !== '443') return false;
    const name = url.hostname.toLowerCase();
    if (AWS_EXACT.includes(name)) return true;
    return AWS_SUFFIX.some((suffix) => name.length > suffix.length && name.endsWith(suffix));
  }

  function isOwnSite(url) {
    return url.protocol === 'https:' && OWN_SITE.includes(url.hostname.toLowerCase());
  }

  // The same file in the bundle: path, query and fragment as they are.
  function localPath(url) {
    return url.pathname + url.search + url.hash;
  }

  function abortError() {
    try {
      return new DOMException('Przerwano', 'AbortError');
    } catch {
      const err = new Error('Przerwano');
      err.name = 'AbortError';
      return err;
    }
  }

  // ---- login state ---------------------------------------------------------

  let sessionSent = false;
  let lastToken = null;

  function syncSession() {
    let token = null;
    try {
      token = window.localStorage.getItem(TOKEN_KEY);
    } catch {
      token = null;
    }
    if (sessionSent && token === lastToken) return Promise.resolve();
    sessionSent = true;
    lastToken = token;
    return invoke('session_update', { token }).then((info) => {
      status.logged_in = Boolean(info && info.logged_in);
      status.email = info && info.email != null ? info.email : null;
      render();
    }, ignore);
  }

  // The chat keeps the signed-in user's last account answers in this
  // database so it can start without the internet; they go with the token.
  const ANSWERS_DB = 'vantel-czat-konto';

  function signedOut(storage) {
    syncSession();
    if (storage !== window.localStorage) return;
    try {
      window.indexedDB.deleteDatabase(ANSWERS_DB);
    } catch {
      // The chat drops another user's answers itself when it starts.
    }
  }

  // Writes to storage by any script, the site's sign-in included, reach the
  // native side at once rather than at the next back-end call.
  function watchStorage() {
    try {
      const proto = Storage.prototype;
      const setItem = proto.setItem;
      const removeItem = proto.removeItem;
      const clear = proto.clear;
      proto.setItem = function (key) {
        const result = setItem.apply(this, arguments);
        if (String(key) === TOKEN_KEY) syncSession();
        return result;
      };
      proto.removeItem = function (key) {
        const result = removeItem.apply(this, arguments);
        if (String(key) === TOKEN_KEY) signedOut(this);
        return result;
      };
      proto.clear = function () {
        const result = clear.apply(this, arguments);
        signedOut(this);
        return result;
      };
    } catch {
      // Left as they are: every gateway call still syncs first.
    }
  }

  // ---- back-end calls through the gateway -----------------------------------

  async function readBody(request, method) {
    if (method === 'GET' || method === 'HEAD') return null;
    const bytes = new Uint8Array(await request.arrayBuffer());
    return bytes.length === 0 ? null : bytesToBase64(bytes);
  }

  const NULL_BODY_STATUS = [101, 204, 205, 304];
  // The page's reading drives each answer: the core sends at most this many
  // body bytes ahead of what the page has read (the same window as the
  // core's), and hears how far the page has read every READ_STEP bytes.
  const STREAM_WINDOW = 1 << 20;
  const READ_STEP = 256 * 1024;
  // A header name a Headers object accepts (an HTTP token).
  const HEADER_NAME = /^[!#$%&'*+.^_`|~0-9A-Za-z-]+$/;

  // The answer's header pairs a Response can carry: a pair with a name no
  // Headers object holds is left out, so one odd header does not cost the
  // whole answer (the native side already leaves out unprintable values).
  function responseHeaders(pairs) {
    if (!Array.isArray(pairs)) return [];
    return pairs.filter(
      (p) =>
        Array.isArray(p) &&
        p.length === 2 &&
        typeof p[0] === 'string' &&
        typeof p[1] === 'string' &&
        HEADER_NAME.test(p[0]),
    );
  }

  async function awsFetch(request) {
    const signal = request.signal;
    if (signal && signal.aborted) throw abortError();

    const method = request.method.toUpperCase();
    const headers = [];
    for (const pair of request.headers) headers.push([pair[0], pair[1]]);
    const [bodyB64] = await Promise.all([readBody(request, method), syncSession()]);

    const streamId = nextStreamId++;
    const channel = new core.Channel();
    // The core answers aws_fetch at once and streams on over the channel,
    // which stays ours until the stream is over.
    const release = channel.keep();
    const cancel = () => {
      release();
      invoke('aws_cancel', { streamId }).catch(ignore);
    };
    let controller;
    let enqueued = 0;
    let told = 0;
    const body = new ReadableStream(
      {
        start(c) {
          controller = c;
        },
        // Called whenever the queue is below its mark: whatever left the
        // queue was read.
        pull(c) {
          const read = enqueued - Math.max(0, STREAM_WINDOW - c.desiredSize);
          if (read - told >= READ_STEP) {
            told = read;
            invoke('aws_read', { streamId, read }).catch(ignore);
          }
        },
        cancel,
      },
      new ByteLengthQueuingStrategy({ highWaterMark: STREAM_WINDOW }),
    );

    return new Promise((resolve, reject) => {
      let settled = false;
      const settle = (fn, value) => {
        if (settled) return false;
        settled = true;
        fn(value);
        return true;
      };

      channel.onmessage = (message) => {
        if (!message) return;
        if (message.type === 'head') {
          if (settled) return;
          const noBody = method === 'HEAD' || NULL_BODY_STATUS.includes(message.status);
          let response;
          try {
            response = new Response(noBody ? null : body, {
              status: message.status,
              statusText: message.status_text || '',
              headers: responseHeaders(message.headers),
            });
          } catch (err) {
            settle(reject, new TypeError('Błąd aplikacji: ' + (err && err.message ? err.message : err)));
            cancel();
            return;
          }
          settle(resolve, response);
        } else if (message.type === 'chunk') {
          try {
            const bytes = base64ToBytes(message.b64);
            enqueued += bytes.byteLength;
            controller.enqueue(bytes);
          } catch {
            // The page stopped reading.
          }
        } else if (message.type === 'end') {
          release();
          try {
            controller.close();
          } catch {
            // Already closed or errored.
          }
        } else if (message.type === 'error') {
          release();
          // The answer broke off after its head: the body read fails, as it
          // does with the browser's own fetch.
          try {
            controller.error(new TypeError(message.message || 'Połączenie z serwerem vantel zostało przerwane.'));
          } catch {
            // Already closed or errored.
          }
        }
      };

      const onAbort = () => {
        cancel();
        if (!settle(reject, abortError())) {
          try {
            controller.error(abortError());
          } catch {
            // Nothing left to error.
          }
        }
      };
      if (signal) {
        // The body or the session sync may have taken long enough for an
        // abort to have happened already; no stream was started to cancel.
        if (signal.aborted) {
          release();
          settle(reject, abortError());
          return;
        }
        signal.addEventListener('abort', onAbort, { once: true });
      }

      invoke('aws_fetch', {
        req: { url: request.url, method, headers, body_b64: bodyB64 },
        streamId,
        onEvent: channel,
      }).catch((err) => {
        release();
        settle(reject, new TypeError('Błąd aplikacji: ' + err));
      });
    });
  }

  // The address is read before any request object is built: building one
  // copies the body (large for the host's own command calls) and takes over
  // the body of a request or stream passed in, which the browser's fetch
  // would then find used. Only gateway calls need the request object.
  function desktopFetch(input, init) {
    let url;
    try {
      url = new URL(input instanceof Request ? input.url : String(input), window.location.href);
    } catch {
      return browserFetch.call(window, input, init);
    }
    if (isOwnSite(url)) return browserFetch.call(window, localPath(url), init);
    if (!isAws(url)) return browserFetch.call(window, input, init);
    let request;
    try {
      request = new Request(input, init);
    } catch {
      return browserFetch.call(window, input, init);
    }
    return awsFetch(request);
  }

  // ---- links, windows and downloads -----------------------------------------

  function openExternal(address) {
    invoke('open_external', { url: address }).catch(ignore);
  }

  function routeUrl(address, newWindow) {
    let url;
    try {
      url = new URL(address, window.location.href);
    } catch {
      return false;
    }
    if (url.protocol === 'mailto:' || url.protocol === 'tel:') {
      openExternal(url.href);
      return true;
    }
    if (url.origin === window.location.origin) {
      if (!newWindow) return false;
      window.location.assign(url.href);
      return true;
    }
    if (isOwnSite(url)) {
      window.location.assign(localPath(url));
      return true;
    }
    if (url.protocol === 'http:' || url.protocol === 'https:') {
      openExternal(url.href);
      return true;
    }
    return false;
  }

  async function saveDownload(name, address) {
    try {
      const response = await browserFetch.call(window, address);
      const bytes = new Uint8Array(await response.arrayBuffer());
      const saved = await invoke('save_download', { name, b64: bytesToBase64(bytes) });
      toast('Zapisano w folderze Pobrane: ' + saved);
    } catch {
      toast('Nie udało się zapisać pliku ' + name + '.');
    }
  }

  function resolveHref(href) {
    try {
      return new URL(href, document.baseURI).href;
    } catch {
      return href;
    }
  }

  function handleAnchor(anchor, event) {
    const href = anchor.getAttribute('href');
    if (!href || href.startsWith('#') || /^javascript:/i.test(href)) return false;
    const address = resolveHref(href);
    if (anchor.hasAttribute('download') && /^(blob|data):/i.test(address)) {
      if (event) event.preventDefault();
      // Fetched before returning, so a script that revokes its blob address
      // right after the click still gets its file saved.
      saveDownload(anchor.getAttribute('download') || 'plik', address);
      return true;
    }
    const target = (anchor.getAttribute('target') || '').toLowerCase();
    const handled = routeUrl(address, target === '_blank');
    if (handled && event) event.preventDefault();
    return handled;
  }

  function onDocumentClick(event) {
    if (event.defaultPrevented || event.button !== 0) return;
    const start = event.target instanceof Element ? event.target : event.target && event.target.parentElement;
    const anchor = start && start.closest('a[href]');
    if (anchor) handleAnchor(anchor, event);
  }

  // Scripts that build a download link and click it without adding it to the
  // document never reach the document's click listener.
  function anchorClick() {
    if (!this.isConnected && this.hasAttribute('href') && handleAnchor(this, null)) return;
    return browserClick.apply(this, arguments);
  }

  function desktopOpen(address) {
    if (arguments.length > 0 && address !== undefined && String(address) !== '') {
      if (routeUrl(String(address), true)) return null;
    }
    return browserOpen.apply(window, arguments);
  }

  // ---- status display -------------------------------------------------------

  let banner = null;
  let badge = null;
  let notice = null;
  let noticeTimer = null;

  function ensureElements() {
    if (badge) return true;
    if (!document.body) return false;
    banner = document.createElement('div');
    banner.id = 'vt-desktop-offline';
    banner.setAttribute('role', 'alert');
    banner.hidden = true;
    banner.textContent = OFFLINE_TEXT;

    badge = document.createElement('div');
    badge.id = 'vt-desktop-status';
    badge.setAttribute('role', 'status');
    badge.setAttribute('aria-live', 'polite');

    notice = document.createElement('div');
    notice.id = 'vt-desktop-toast';
    notice.setAttribute('role', 'status');
    notice.hidden = true;

    document.body.append(banner, badge, notice);
    return true;
  }

  function badgeState() {
    if (!status.online) return { state: 'offline', text: 'Offline', title: '' };
    if (status.logged_in) {
      return { state: 'online', text: 'Online · zalogowany', title: status.email ? 'Zalogowany: ' + status.email : '' };
    }
    return { state: 'guest', text: 'Online · niezalogowany', title: '' };
  }

  function render() {
    if (!ensureElements()) return;
    const view = badgeState();
    badge.dataset.state = view.state;
    badge.textContent = view.text;
    badge.title = view.title;
    banner.hidden = status.online;
    document.documentElement.classList.toggle('vt-desktop-offline', !status.online);
  }

  function toast(text) {
    if (!ensureElements()) return;
    notice.textContent = text;
    notice.hidden = false;
    clearTimeout(noticeTimer);
    noticeTimer = setTimeout(() => {
      notice.hidden = true;
    }, TOAST_MS);
  }

  function refreshStatus() {
    return invoke('app_status').then((report) => {
      if (!report) return;
      status.online = Boolean(report.online);
      status.logged_in = Boolean(report.logged_in);
      status.email = report.email != null ? report.email : null;
      render();
    }, ignore);
  }

  // ---- start-up -------------------------------------------------------------

  watchStorage();

  window.fetch = desktopFetch;
  HTMLAnchorElement.prototype.click = anchorClick;
  window.open = desktopOpen;
  document.addEventListener('click', onDocumentClick, true);

  if (host.event && typeof host.event.listen === 'function') {
    try {
      Promise.resolve(
        host.event.listen('net-status', (event) => {
          status.online = Boolean(event && event.payload && event.payload.online);
          render();
        }),
      ).catch(ignore);
    } catch {
      // No events: the periodic status report still updates the display.
    }
  }
  const recheck = () => invoke('net_recheck').catch(ignore);
  window.addEventListener('online', recheck);
  window.addEventListener('offline', recheck);

  setInterval(refreshStatus, STATUS_REFRESH_MS);
  // Pages that start differently without the internet wait for this first
  // report rather than guess from the optimistic default.
  const firstStatus = syncSession().then(refreshStatus);

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', render, { once: true });
  } else {
    render();
  }

  window.VantelDesktop = {
    status() {
      return { online: status.online, logged_in: status.logged_in, email: status.email };
    },
    statusKnown() {
      return firstStatus.then(() => window.VantelDesktop.status());
    },
    // What the window says to the page (after it reloaded a crashed page).
    notice(text) {
      toast(String(text));
    },
  };
})();
