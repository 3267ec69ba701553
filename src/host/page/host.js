// The page-side host object, window.__HOST__: named native commands over
// fetch to the command endpoint, channels that commands stream numbered
// messages to, and broadcast events. Both window hosts inject this same text
// before any page script, with the @…@ markers filled in:
//   @KEY@       the per-run key every call carries
//   @ENDPOINT@  base of the command endpoint ("ipc://localhost" or
//               "http://127.0.0.1:PORT/__ipc")
//   @ORIGIN@    the application's origin; anywhere else nothing is installed
//   @STREAM@    where native→page messages come from: "" when the host calls
//               the receiver itself, else the URL of a Server-Sent Events stream
//   @ESCAPE@    "1" when the host's HTTP server percent-decodes header values
//               as it parses them (the loopback harness): every "%" then goes
//               out as "%25", so the core sees the bytes the page meant; that
//               server also drops headers whose value is empty, so their
//               names go out in "x-vantel-empty" for the host to put back
//   @PAGE@      the page load's id when the host that served the page chose it
//               (the harness, which serves each page itself), else "": the
//               page draws one
(function () {
  'use strict';
  const KEY = '@KEY@';
  const ENDPOINT = '@ENDPOINT@';
  const ORIGIN = '@ORIGIN@';
  const STREAM = '@STREAM@';
  const ESCAPE = '@ESCAPE@' === '1';
  const SERVED_PAGE = '@PAGE@';
  const RECEIVER = '__VANTEL_RECEIVE__';

  if (window.__HOST__ || location.origin !== ORIGIN) return;

  // Taken before any page script runs: the desktop bridge replaces
  // window.fetch for the page's own calls, and the host's calls must not go
  // through that.
  const send = window.fetch.bind(window);
  const Stream = window.EventSource;

  // One identifier per page load: the core addresses channel messages to it,
  // and a message for an earlier load of the same window is dropped.
  const PAGE =
    SERVED_PAGE ||
    (() => {
      const b = new Uint8Array(16);
      crypto.getRandomValues(b);
      return Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
    })();

  const JSON_TYPE = 'application/json';
  const BYTES_TYPE = 'application/octet-stream';
  // The headers of a call without extra headers of its own (fetch copies
  // them, so one object serves every such call).
  const JSON_HEADERS = Object.freeze({ 'content-type': JSON_TYPE, 'x-vantel-key': KEY, 'x-vantel-page': PAGE });
  const BYTES_HEADERS = Object.freeze({ 'content-type': BYTES_TYPE, 'x-vantel-key': KEY, 'x-vantel-page': PAGE });

  // Channels that a running command may still send to, by id. A channel is
  // entered when it goes out with a call and leaves once every call that
  // carried it has answered and every message those calls sent (the answer
  // counts them) has been handed over; then only the page's own references
  // keep it, so a long-lived page does not collect one per call.
  const channels = new Map();
  let nextChannel = 1;
  const listeners = new Map();

  class Channel {
    #id = nextChannel++;
    #handler = null;
    #next = 0;
    #waiting = new Map();
    #held = [];
    #calls = 0;
    #expected = 0;

    get id() {
      return this.#id;
    }

    get onmessage() {
      return this.#handler;
    }

    // Messages that came before a handler was set are handed over once one is.
    set onmessage(handler) {
      this.#handler = handler;
      if (typeof handler === 'function' && this.#held.length) {
        const held = this.#held.splice(0);
        for (const m of held) this.#call(m);
      }
    }

    toJSON() {
      return { __channel: this.#id };
    }

    // Keeps the channel beyond the calls that carried it, for a command that
    // answers at once and goes on sending; the returned function lets it go.
    keep() {
      this._open();
      let kept = true;
      return () => {
        if (!kept) return;
        kept = false;
        this._closed(0);
      };
    }

    // A call carrying this channel is about to go out.
    _open() {
      this.#calls++;
      channels.set(this.#id, this);
    }

    // A call carrying this channel has answered, having sent `count` messages.
    _closed(count) {
      this.#calls--;
      if (count > this.#expected) this.#expected = count;
      this.#release();
    }

    // Buffers message `index` until every earlier one was handed over.
    _receive(index, message) {
      if (index < this.#next) return;
      this.#waiting.set(index, message);
      while (this.#waiting.has(this.#next)) {
        const m = this.#waiting.get(this.#next);
        this.#waiting.delete(this.#next);
        this.#next++;
        if (typeof this.#handler === 'function') this.#call(m);
        else this.#held.push(m);
      }
      this.#release();
    }

    #release() {
      if (this.#calls === 0 && this.#next >= this.#expected && channels.get(this.#id) === this) {
        channels.delete(this.#id);
        this.#waiting.clear();
      }
    }

    #call(message) {
      try {
        this.#handler(message);
      } catch (e) {
        console.error('channel ' + this.#id + ': message handler failed:', e);
      }
    }
  }

  // "id=count,…": how many messages the call sent on each of its channels.
  function sentCounts(response) {
    const counts = new Map();
    const text = response && response.headers.get('x-vantel-sent');
    if (text)
      for (const item of text.split(',')) {
        const [id, count] = item.split('=');
        counts.set(Number(id), Number(count));
      }
    return counts;
  }

  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  const bytesOf = (v) =>
    v instanceof ArrayBuffer ? new Uint8Array(v) : new Uint8Array(v.buffer, v.byteOffset, v.byteLength);

  // JSON arguments: channels by reference (each one noted in `found`, an
  // array made only when there is one), byte buffers and typed arrays as
  // arrays of numbers, maps as objects. One replacer for every call keeps a
  // call's garbage small.
  let found = null;
  function replacer(key, value) {
    // A channel's toJSON has already run: the holder still has the channel.
    const original = this[key];
    if (original instanceof Channel) {
      if (!found) found = [];
      if (!found.includes(original)) found.push(original);
      return { __channel: original.id };
    }
    if (typeof value !== 'object' || value === null) return value;
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
    if (value instanceof DataView) return Array.from(bytesOf(value));
    if (ArrayBuffer.isView(value)) return Array.from(value);
    if (value instanceof Map) return Object.fromEntries(value);
    return value;
  }

  // The JSON text of `args` and the channels in it.
  function jsonBody(args) {
    found = null;
    try {
      return [JSON.stringify(args == null ? {} : args, replacer), found];
    } finally {
      found = null;
    }
  }

  const commandUrls = new Map();
  function commandUrl(cmd) {
    let url = commandUrls.get(cmd);
    if (url === undefined) commandUrls.set(cmd, (url = ENDPOINT + '/' + encodeURIComponent(cmd)));
    return url;
  }

  async function invoke(cmd, args, options) {
    let channelsOut = null;
    let response;
    try {
      // A Blob is read first: a Blob given to fetch as the body of a
      // custom-scheme request does not arrive whole in every web view.
      if (typeof Blob !== 'undefined' && args instanceof Blob) args = await args.arrayBuffer();
      let type = BYTES_TYPE;
      let body;
      if (isBytes(args)) {
        body = bytesOf(args);
      } else if (Array.isArray(args)) {
        body = Uint8Array.from(args);
      } else {
        type = JSON_TYPE;
        [body, channelsOut] = jsonBody(args);
        if (channelsOut) for (const ch of channelsOut) ch._open();
      }
      let headers;
      const extra = options && options.headers;
      if (extra) {
        headers = { 'content-type': type };
        const entries = extra instanceof Headers || extra instanceof Map ? extra.entries() : Object.entries(extra);
        for (const [k, v] of entries) headers[String(k).toLowerCase()] = String(v);
        if (ESCAPE) {
          const empty = [];
          for (const k of Object.keys(headers)) {
            headers[k] = headers[k].replaceAll('%', '%25');
            if (headers[k] === '') empty.push(k);
          }
          if (empty.length) headers['x-vantel-empty'] = empty.join(',');
        }
        headers['x-vantel-key'] = KEY;
        headers['x-vantel-page'] = PAGE;
      } else {
        headers = type === JSON_TYPE ? JSON_HEADERS : { ...BYTES_HEADERS };
      }
      // Raw bytes carry their length, so the core can refuse a body that did
      // not arrive whole (a JSON text cut short does not parse).
      if (type === BYTES_TYPE) headers['x-vantel-length'] = String(body.byteLength);
      response = await send(commandUrl(String(cmd)), { method: 'POST', headers, body, cache: 'no-store' });
    } catch (e) {
      throw String((e && e.message) || e);
    } finally {
      if (channelsOut) {
        const counts = sentCounts(response);
        for (const ch of channelsOut) ch._closed(counts.get(ch.id) || 0);
      }
    }
    if (!response.ok) throw await response.text();
    const type = response.headers.get('content-type');
    if (type && type.startsWith(BYTES_TYPE)) return response.arrayBuffer();
    // The core answers every JSON result with a JSON text ("null" for none).
    return response.json();
  }

  function dispatchEvent(name, payload) {
    const set = listeners.get(name);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler({ event: name, payload });
      } catch (e) {
        console.error('event ' + name + ': handler failed:', e);
      }
    }
  }

  // Native→page messages, in batches: {c, i, m} is message i of channel c,
  // {e, p} an event. Items addressed to another page load (`p`) are dropped.
  function receive(page, items) {
    if (page && page !== PAGE) return;
    for (const item of items) {
      if (item.e !== undefined) {
        dispatchEvent(item.e, item.p);
      } else {
        const ch = channels.get(item.c);
        if (ch) ch._receive(item.i, item.m);
      }
    }
  }
  Object.defineProperty(window, RECEIVER, { value: receive });

  // The page makes itself known at once, so that events reach it before
  // its first command: through the event stream where there is one, else
  // with a greeting call.
  let streamReady;
  if (!STREAM) {
    streamReady = send(ENDPOINT + '/__hello', {
      method: 'POST',
      headers: { 'x-vantel-key': KEY, 'x-vantel-page': PAGE },
      cache: 'no-store',
    }).then(
      () => undefined,
      (e) => console.error('host: greeting failed:', e),
    );
  } else {
    streamReady = new Promise((resolve) => {
      const url = STREAM + (STREAM.includes('?') ? '&' : '?') + 'page=' + PAGE + '&key=' + KEY;
      const source = new Stream(url);
      source.onopen = () => resolve();
      source.onmessage = (ev) => {
        try {
          receive(null, JSON.parse(ev.data));
        } catch (e) {
          console.error('host stream: bad message:', e);
        }
      };
    });
  }

  function listen(name, handler) {
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    set.add(handler);
    return streamReady.then(() => () => set.delete(handler));
  }

  const host = {
    core: Object.freeze({ invoke, Channel }),
    event: Object.freeze({ listen }),
  };
  Object.defineProperty(window, '__HOST__', { value: Object.freeze(host), enumerable: false });
})();
