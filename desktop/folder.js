// Folder handles for the page, backed by the application's folder commands.
// The page gets the subset of the browser's folder-access interface that the
// chat's on-computer mode uses; the core sees only a root id and a relative
// path, never an absolute one. Outside the application this does nothing.
(function () {
  'use strict';
  const host = window.__HOST__;
  if (!host || !host.core) return;

  const META_FRESH_MS = 1000;
  const WHOLE_FILE_ONLY = 'Aplikacja zapisuje plik tylko w całości';
  const CLOSED = 'Zapis jest już zamknięty';
  const BAD_READ_ANSWER = 'Nieoczekiwana odpowiedź aplikacji przy odczycie pliku';

  function domError(name, message) {
    try {
      return new DOMException(message, name);
    } catch (_) {
      const e = new Error(message);
      e.name = name;
      return e;
    }
  }

  // A native error text "Name: message" becomes the page exception of that
  // name; anything else is a NotReadableError.
  function fromCore(err) {
    const s = err && typeof err === 'object' && 'message' in err ? String(err.message) : String(err);
    const at = s.indexOf(': ');
    let name = 'NotReadableError';
    let message = s;
    if (at > 0) {
      const prefix = s.slice(0, at);
      if (/^[A-Za-z]+$/.test(prefix)) name = prefix;
      message = s.slice(at + 2);
    }
    if (name === 'TypeError') return new TypeError(message);
    return domError(name, message);
  }

  async function call(command, args, options) {
    try {
      return await host.core.invoke(command, args, options);
    } catch (e) {
      throw fromCore(e);
    }
  }

  function checkName(name) {
    if (
      typeof name !== 'string' ||
      name === '' ||
      name === '.' ||
      name === '..' ||
      name.includes('/') ||
      name.includes('\\')
    ) {
      throw new TypeError('Niepoprawna nazwa: ' + name);
    }
  }

  function join(parent, name) {
    return parent === '' ? name : parent + '/' + name;
  }

  function hidden(obj, key, value) {
    Object.defineProperty(obj, key, { value, writable: true, enumerable: false, configurable: true });
  }

  async function queryPermission() {
    const st = await call('folder_root', { root: this._root });
    return st && st.known && st.exists ? 'granted' : 'prompt';
  }

  async function requestPermission() {
    const st = await call('folder_root', { root: this._root });
    if (!st || !st.known) {
      throw domError('NotFoundError', 'Aplikacja nie zna już tego folderu. Wskaż go ponownie.');
    }
    if (!st.exists) {
      const folder = st.name || this.name;
      throw domError(
        'NotFoundError',
        'Nie widzę folderu „' + folder + '”: mógł zostać przeniesiony, usunięty albo dysk jest odłączony.',
      );
    }
    return 'granted';
  }

  function sameEntry(a, b) {
    return !!b && a.kind === b.kind && a._root === b._root && a._path === b._path;
  }

  async function statFile(root, path) {
    const e = await call('folder_stat', { root, path });
    if (e === null || e === undefined) throw domError('NotFoundError', 'Nie ma pliku „' + path + '”.');
    if (e.kind !== 'file') throw domError('TypeMismatchError', '„' + path + '” to folder, nie plik.');
    return e;
  }

  class DesktopDirectoryHandle {
    constructor(root, path, name) {
      this.kind = 'directory';
      this.name = name;
      this._root = root;
      this._path = path;
    }

    async *values() {
      const list = await call('folder_list', { root: this._root, path: this._path });
      // The metadata is as old as the listing, however long the caller takes
      // between entries.
      const listedAt = Date.now();
      for (const entry of list) {
        const p = join(this._path, entry.name);
        if (entry.kind === 'directory') yield new DesktopDirectoryHandle(this._root, p, entry.name);
        else yield new DesktopFileHandle(this._root, p, entry.name, entry, listedAt);
      }
    }

    async *keys() {
      for await (const h of this.values()) yield h.name;
    }

    async *entries() {
      for await (const h of this.values()) yield [h.name, h];
    }

    [Symbol.asyncIterator]() {
      return this.entries();
    }

    async getDirectoryHandle(name, options) {
      checkName(name);
      const p = join(this._path, name);
      if (options && options.create) {
        await call('folder_mkdir', { root: this._root, path: p });
      } else {
        const e = await call('folder_stat', { root: this._root, path: p });
        if (e === null || e === undefined) throw domError('NotFoundError', 'Nie ma folderu „' + p + '”.');
        if (e.kind !== 'directory') throw domError('TypeMismatchError', '„' + p + '” to plik, nie folder.');
      }
      return new DesktopDirectoryHandle(this._root, p, name);
    }

    async getFileHandle(name, options) {
      checkName(name);
      const p = join(this._path, name);
      const entry =
        options && options.create
          ? await call('folder_create_file', { root: this._root, path: p })
          : await statFile(this._root, p);
      return new DesktopFileHandle(this._root, p, name, entry);
    }

    async removeEntry(name, options) {
      checkName(name);
      await call('folder_remove', {
        root: this._root,
        path: join(this._path, name),
        recursive: !!(options && options.recursive),
      });
    }

    async resolve(child) {
      if (!child || child._root !== this._root) return null;
      if (child._path === this._path) return [];
      const prefix = this._path === '' ? '' : this._path + '/';
      if (prefix !== '' && !child._path.startsWith(prefix)) return null;
      return child._path.slice(prefix.length).split('/');
    }

    async isSameEntry(other) {
      return sameEntry(this, other);
    }
  }
  DesktopDirectoryHandle.prototype.queryPermission = queryPermission;
  DesktopDirectoryHandle.prototype.requestPermission = requestPermission;

  class DesktopFileHandle {
    constructor(root, path, name, meta, metaAt) {
      this.kind = 'file';
      this.name = name;
      this._root = root;
      this._path = path;
      hidden(this, '_meta', null);
      hidden(this, '_metaAt', 0);
      if (meta) this._setMeta(meta, metaAt);
    }

    // `at`: when the metadata was read, by the page clock (now by default).
    _setMeta(entry, at) {
      this._meta = entry;
      this._metaAt = at === undefined ? Date.now() : at;
    }

    async getFile() {
      // Listing metadata serves one getFile, and only while it is fresh.
      let meta = this._meta && Date.now() - this._metaAt < META_FRESH_MS ? this._meta : null;
      this._meta = null;
      if (!meta) meta = await statFile(this._root, this._path);
      return new DesktopFile(this, meta);
    }

    async createWritable(options) {
      // Keeping the old content would need writes in place, which the
      // application does not do; saying so beats truncating silently.
      if (options && options.keepExistingData) throw domError('NotSupportedError', WHOLE_FILE_ONLY);
      return new DesktopWritable(this);
    }

    async isSameEntry(other) {
      return sameEntry(this, other);
    }
  }
  DesktopFileHandle.prototype.queryPermission = queryPermission;
  DesktopFileHandle.prototype.requestPermission = requestPermission;

  class DesktopFile {
    constructor(handle, entry) {
      this.name = handle.name;
      this.size = entry.size;
      this.lastModified = Math.floor(entry.mtime);
      this.type = '';
      this.webkitRelativePath = '';
      hidden(this, '_h', handle);
    }

    async arrayBuffer() {
      const r = await call('folder_read', { root: this._h._root, path: this._h._path });
      if (r instanceof ArrayBuffer) return r;
      if (ArrayBuffer.isView(r)) return r.buffer.slice(r.byteOffset, r.byteOffset + r.byteLength);
      if (Array.isArray(r)) return Uint8Array.from(r).buffer;
      throw domError('NotReadableError', BAD_READ_ANSWER);
    }

    async bytes() {
      return new Uint8Array(await this.arrayBuffer());
    }

    async text() {
      return new TextDecoder().decode(await this.arrayBuffer());
    }
  }

  const isBlob = (v) => typeof Blob !== 'undefined' && v instanceof Blob;

  async function toBytes(data) {
    if (typeof data === 'string') return new TextEncoder().encode(data);
    if (data instanceof ArrayBuffer) return new Uint8Array(data.slice(0));
    if (ArrayBuffer.isView(data))
      return new Uint8Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength));
    if (isBlob(data)) return new Uint8Array(await data.arrayBuffer());
    throw new TypeError('Nieobsługiwany rodzaj danych do zapisu');
  }

  class DesktopWritable {
    constructor(handle) {
      this._h = handle;
      this._chunks = [];
      this._done = false;
    }

    async write(data) {
      if (this._done) throw new TypeError(CLOSED);
      if (
        data !== null &&
        typeof data === 'object' &&
        !(data instanceof ArrayBuffer) &&
        !ArrayBuffer.isView(data) &&
        !isBlob(data)
      ) {
        if (data.type !== 'write' || (data.position !== null && data.position !== undefined)) {
          throw domError('NotSupportedError', WHOLE_FILE_ONLY);
        }
        data = data.data;
      }
      this._chunks.push(await toBytes(data));
    }

    async seek() {
      throw domError('NotSupportedError', WHOLE_FILE_ONLY);
    }

    async truncate() {
      throw domError('NotSupportedError', WHOLE_FILE_ONLY);
    }

    async close() {
      if (this._done) throw new TypeError(CLOSED);
      this._done = true;
      let total = 0;
      for (const c of this._chunks) total += c.byteLength;
      const body = new Uint8Array(total);
      let at = 0;
      for (const c of this._chunks) {
        body.set(c, at);
        at += c.byteLength;
      }
      this._chunks = [];
      const entry = await call('folder_write', body, {
        headers: { 'x-vantel-root': this._h._root, 'x-vantel-path': encodeURIComponent(this._h._path) },
      });
      this._h._setMeta(entry);
    }

    async abort() {
      this._done = true;
      this._chunks = [];
    }
  }

  // --- Batched extension ---------------------------------------------------
  // Not part of the browser's folder-access interface: the chat's store looks
  // for this symbol on a directory handle and, when present, walks the whole
  // tree in one call and reads many files per call; with a browser's own
  // handles it is absent and the store keeps to the standard methods.
  const FOLDER_BATCH = Symbol.for('vantel.folder.batch');

  function childHandle(root, path, entry, listedAt) {
    const name = path.slice(path.lastIndexOf('/') + 1);
    if (entry.kind === 'directory') return new DesktopDirectoryHandle(root, path, name);
    return new DesktopFileHandle(
      root,
      path,
      name,
      { name, kind: entry.kind, size: entry.size, mtime: entry.mtime },
      listedAt,
    );
  }

  // Entries in columns, as folder_walk and the watch's messages give them
  // (see docs/folder-batch.md): kept as they came, so a large tree costs no
  // object per entry; `handleAt(i)` makes an entry's handle when it is
  // wanted, and `entries` gives records for those who need them. Also what
  // was passed over and why, and whether the cap was exceeded.
  function columnsOf(dir, r) {
    const { paths, kinds, sizes, mtimes, stamps } = r || {};
    if (
      !Array.isArray(paths) ||
      typeof kinds !== 'string' ||
      kinds.length !== paths.length ||
      sizes.length !== paths.length ||
      mtimes.length !== paths.length ||
      stamps.length !== paths.length
    ) {
      throw domError('NotReadableError', BAD_READ_ANSWER);
    }
    // The metadata ages from when the entries arrived, as a listing's does.
    const listedAt = Date.now();
    const kindAt = (i) => (kinds.charCodeAt(i) === 100 /* d */ ? 'directory' : 'file');
    const handleAt = (i) =>
      childHandle(
        dir._root,
        join(dir._path, paths[i]),
        { kind: kindAt(i), size: sizes[i], mtime: mtimes[i] },
        listedAt,
      );
    let entries = null;
    // A folder that could not be read carries the exception its own listing
    // would have thrown.
    const skipped = (r.skipped || []).map((s) => ({
      path: s.path,
      reason: s.reason,
      failure: !!s.failure,
      error: s.failure ? fromCore(s.reason) : null,
    }));
    return {
      count: paths.length,
      paths,
      sizes,
      mtimes,
      stamps,
      kindAt,
      handleAt,
      isDirectory: (i) => kinds.charCodeAt(i) === 100,
      get entries() {
        entries ??= paths.map((path, i) => ({
          path,
          kind: kindAt(i),
          size: sizes[i],
          mtime: mtimes[i],
          stamp: stamps[i],
          handle: handleAt(i),
        }));
        return entries;
      },
      skipped,
      met: r.met,
      complete: r.complete,
    };
  }

  function walkArgs(dir, o) {
    return {
      root: dir._root,
      path: dir._path,
      max_depth: o.maxDepth,
      max_entries: o.maxEntries,
      skip_names: o.skipNames,
      skip_hidden: o.skipHidden,
    };
  }

  // The whole tree under `dir` in one folder_walk, in the order a
  // depth-first walk over values() meets it.
  async function walkTree(dir, options) {
    const buf = await call('folder_walk', walkArgs(dir, options || {}));
    if (!(buf instanceof ArrayBuffer)) throw domError('NotReadableError', BAD_READ_ANSWER);
    return columnsOf(dir, JSON.parse(new TextDecoder().decode(buf)));
  }

  // Watches the tree a walk with these options covers (the granted folder's
  // own handle only). `onChange` gets each change as it comes: { gone,
  // folders, found } (drop each gone path and what is under it, drop what
  // is under each folder, then take the found entries, in columns) or
  // { rescan: true } (changes were lost: walk again). Resolves once it is
  // known whether the watch runs: { live: false, reason } (walk as before),
  // or { live: true, stop(), ended } where `ended` settles when it stops.
  function watchTree(dir, options, onChange) {
    const channel = new host.core.Channel();
    return new Promise((resolve, reject) => {
      let live = null;
      channel.onmessage = (m) => {
        if (!m) return;
        if (m.live === true) {
          if (!live) {
            live = { live: true, stop: () => call('folder_unwatch', { watch: m.watch }).catch(() => false), ended };
            resolve(live);
          }
          return;
        }
        if (m.rescan) onChange({ rescan: true });
        else onChange({ gone: m.gone || [], folders: m.folders || [], found: columnsOf(dir, m.found) });
      };
      const ended = call('folder_watch', { ...walkArgs(dir, options || {}), onChange: channel }).then(
        (r) => {
          if (!live) resolve({ live: false, reason: r && r.reason });
          return r;
        },
        (e) => {
          if (!live) reject(e);
          return { ended: String((e && e.message) || e) };
        },
      );
    });
  }

  function indexOf(buf) {
    const bytes = new Uint8Array(buf);
    if (bytes.length < 4) throw domError('NotReadableError', BAD_READ_ANSWER);
    const n = new DataView(buf).getUint32(bytes.length - 4, true);
    const at = bytes.length - 4 - n;
    return { bytes, at, index: JSON.parse(new TextDecoder().decode(bytes.subarray(at, bytes.length - 4))) };
  }

  // Reads the given file handles (of this root) with one folder_read_many,
  // asking again for those the batch could not carry. Answers in order:
  // { bytes, size, mtime, stamp, partial } when read, { same: true, ... }
  // when the file still has the stamp given for it, { lacks: true, ... } when
  // it was read whole and does not hold the bytes of `mustContain` (a text),
  // { lines: [{ number, bytes }], ... } with `lines`, or { error } with the
  // exception the single read would have thrown.
  async function readFiles(dir, handles, options) {
    const o = options || {};
    const answers = new Array(handles.length);
    let pending = handles.map((_, i) => i);
    while (pending.length > 0) {
      for (const i of pending) {
        if (!handles[i] || handles[i]._root !== dir._root || handles[i].kind !== 'file') {
          throw new TypeError('Niepoprawny uchwyt pliku');
        }
      }
      const args = { root: dir._root, paths: pending.map((i) => handles[i]._path) };
      if (o.stamps) args.stamps = pending.map((i) => o.stamps[i] ?? null);
      if (o.maxBytes !== undefined) args.max_bytes = o.maxBytes;
      if (o.binaryProbe !== undefined) args.binary_probe = o.binaryProbe;
      if (o.batchBytes !== undefined) args.batch_bytes = o.batchBytes;
      // A text, or { anyOf: [texts], ignoreCase } (one of them, compared
      // under case folding).
      if (typeof o.mustContain === 'string') {
        args.must_contain = o.mustContain;
      } else if (o.mustContain) {
        args.must_contain = o.mustContain.anyOf;
        if (o.mustContain.ignoreCase) args.ignore_case = true;
      }
      // { mode: "literal" | "candidates", maxLines, lineUnits }: only the
      // lines a search shows come back, as { lines: [{ number, bytes }] }.
      if (o.lines) {
        args.lines = o.lines.mode;
        if (o.lines.maxLines !== undefined) args.max_lines = o.lines.maxLines;
        if (o.lines.lineUnits !== undefined) args.line_units = o.lines.lineUnits;
      }
      const r = await call('folder_read_many', args);
      if (!(r instanceof ArrayBuffer)) {
        throw domError('NotReadableError', BAD_READ_ANSWER);
      }
      const { bytes, at, index } = indexOf(r);
      let offset = 0;
      const next = [];
      index.forEach((rec, k) => {
        const i = pending[k];
        if (rec.deferred) {
          next.push(i);
        } else if (rec.error !== undefined) {
          answers[i] = { error: fromCore(rec.error) };
        } else {
          const a = {
            size: rec.size,
            mtime: rec.mtime,
            stamp: rec.stamp,
            same: !!rec.same,
            lacks: !!rec.lacks,
            partial: !!rec.partial,
            bytes: null,
          };
          if (rec.lines) {
            a.lines = [];
            for (let k = 0; k + 1 < rec.lines.length; k += 2) {
              const length = rec.lines[k + 1];
              if (offset + length > at) throw domError('NotReadableError', BAD_READ_ANSWER);
              a.lines.push({ number: rec.lines[k], bytes: bytes.subarray(offset, offset + length) });
              offset += length;
            }
          } else if (!rec.same && !rec.lacks) {
            if (offset + rec.length > at) throw domError('NotReadableError', BAD_READ_ANSWER);
            // A view, not a copy: a batch may carry a hundred megabytes.
            a.bytes = bytes.subarray(offset, offset + rec.length);
            offset += rec.length;
          }
          answers[i] = a;
        }
      });
      // Every deferred file waits for a later call; the first of a call is always read.
      if (next.length === pending.length) throw domError('NotReadableError', BAD_READ_ANSWER);
      pending = next;
    }
    return answers;
  }

  // The checked replacement: `bytes` become the file `name` of the folder
  // `dir` in one native step that also checks what the file held and keeps
  // what it displaced. `expect` is "*" (create only), an entity tag, or
  // absent (anything); `keep` and `kept` ({ dir, name }, folders of this
  // root) are where the displaced file goes and which file already holds
  // the expected content. Answers { conflict, entry, kept, displacedTag };
  // conflict is null, "exists", "changed" or "gone".
  async function replaceFile(root, target, bytes, options) {
    const o = options || {};
    const spot = (at) => {
      if (!at || !at.dir || at.dir._root !== root || typeof at.name !== 'string')
        throw new TypeError('Niepoprawny uchwyt pliku');
      checkName(at.name);
      return encodeURIComponent(join(at.dir._path, at.name));
    };
    const headers = { 'x-vantel-root': root, 'x-vantel-path': spot(target) };
    if (o.expect !== undefined && o.expect !== null) headers['x-vantel-expect'] = String(o.expect);
    if (o.keep) headers['x-vantel-keep'] = spot(o.keep);
    if (o.kept) headers['x-vantel-kept'] = spot(o.kept);
    const body = await toBytes(bytes);
    const r = await call('folder_replace', body, { headers });
    return { conflict: r.conflict, entry: r.entry, kept: !!r.kept, displacedTag: r.displaced_tag };
  }

  Object.defineProperty(DesktopDirectoryHandle.prototype, FOLDER_BATCH, {
    get() {
      const dir = this;
      return {
        walk: (options) => walkTree(dir, options),
        watch: (options, onChange) => watchTree(dir, options, onChange),
        read: (handles, options) => readFiles(dir, handles, options),
        replace: (target, bytes, options) => replaceFile(dir._root, target, bytes, options),
        // The checked removal: the file moved aside to `keep` in one step,
        // only when it still is `expect` (an entity tag); same answer as replace.
        removeKept: async (target, options) => {
          const o = options || {};
          const at = (spot) => {
            if (!spot || !spot.dir || spot.dir._root !== dir._root || typeof spot.name !== 'string')
              throw new TypeError('Niepoprawny uchwyt pliku');
            checkName(spot.name);
            return join(spot.dir._path, spot.name);
          };
          const args = { root: dir._root, path: at(target), expect: String(o.expect), keep: at(o.keep) };
          if (o.kept) args.kept = at(o.kept);
          const r = await call('folder_remove_kept', args);
          return { conflict: r.conflict, entry: r.entry, kept: !!r.kept, displacedTag: r.displaced_tag };
        },
        // A lock of this folder that holds across processes, taken without
        // waiting: { id } or { busy: true }; unlock(id) lets it go.
        lock: (name) => call('folder_lock', { root: dir._root, name: String(name) }),
        unlock: (id) => call('folder_unlock', { id: String(id) }),
      };
    },
    enumerable: false,
    configurable: true,
  });

  async function showDirectoryPicker() {
    const picked = await call('folder_pick', {});
    if (picked === null || picked === undefined) throw domError('AbortError', 'Wybór folderu anulowany.');
    return new DesktopDirectoryHandle(picked.id, '', picked.name);
  }

  function reviveDirectoryHandle(stored) {
    if (
      !stored ||
      typeof stored !== 'object' ||
      stored.kind !== 'directory' ||
      typeof stored._root !== 'string' ||
      stored._root === ''
    ) {
      return null;
    }
    const path = typeof stored._path === 'string' ? stored._path : '';
    const name = stored.name === undefined || stored.name === null ? '' : String(stored.name);
    return new DesktopDirectoryHandle(stored._root, path, name);
  }

  const desktop = window.VantelDesktop || {};
  desktop.folder = { showDirectoryPicker, reviveDirectoryHandle };
  window.VantelDesktop = desktop;
})();
