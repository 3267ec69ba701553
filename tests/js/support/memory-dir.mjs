// In-memory folder behind the File System Access handle interface, for tests
// of page code that works on a directory handle (the chat's local store and
// tools). Only the subset the page uses is modelled:
//   directory: kind, name, values(), entries(), keys(), [Symbol.asyncIterator],
//              getDirectoryHandle(name, {create}), getFileHandle(name, {create}),
//              removeEntry(name, {recursive}), queryPermission(), requestPermission(),
//              isSameEntry()
//   file:      kind, name, getFile() -> { name, size, lastModified, type, text(),
//              arrayBuffer(), bytes(), slice() }, createWritable() -> { write(),
//              truncate(), seek(), close(), abort() }
//
// Names are matched exactly, as on a case- and normalisation-sensitive disk.
// With { nfd: true } the names given in the initial tree (and every name later
// created through the handles) are stored in Unicode NFD, the way a folder
// written on macOS may hold them; callers must then address entries by the
// handle's own `name` rather than by an NFC spelling.
//
// A tree value is text, bytes, null (an empty folder), or
// { data, lastModified } to fix a file's modification time.
//
// Usage:
//   const root = createMemoryDir({ 'kontekst/ja.md': 'Ja', 'a/b/c.bin': new Uint8Array([0]) },
//                                { nfd: true, now: () => 1700000000000 });
//   await readTree(root)          // { 'kontekst/ja.md': Uint8Array, ... } (on-disk names)
//   await readTextTree(root)      // same, decoded as text
//   root.hooks.beforeOp = (op, path) => { if (op === 'write') throw new Error('dysk') };
// Every operation calls hooks.beforeOp(op, path) first: op is one of "values",
// "getDirectoryHandle", "getFileHandle", "removeEntry", "getFile", "write".

const encoder = new TextEncoder();
const decoder = new TextDecoder();

function domError(name, message) {
  return new DOMException(message, name);
}

function toBytes(data) {
  if (typeof data === 'string') return encoder.encode(data);
  if (data instanceof Uint8Array) return new Uint8Array(data);
  if (data instanceof ArrayBuffer) return new Uint8Array(data.slice(0));
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength));
  throw new TypeError('nieobsługiwany typ danych');
}

async function chunkBytes(data) {
  if (data && typeof data === 'object' && typeof data.arrayBuffer === 'function' && !ArrayBuffer.isView(data)) {
    return new Uint8Array(await data.arrayBuffer());
  }
  return toBytes(data);
}

function makeFileSnapshot(name, bytes, lastModified) {
  const copy = new Uint8Array(bytes);
  return {
    name,
    size: copy.byteLength,
    lastModified,
    type: '',
    async text() {
      return decoder.decode(copy);
    },
    async arrayBuffer() {
      return copy.buffer.slice(copy.byteOffset, copy.byteOffset + copy.byteLength);
    },
    async bytes() {
      return new Uint8Array(copy);
    },
    slice(start, end) {
      return makeFileSnapshot(name, copy.slice(start, end), lastModified);
    },
  };
}

class Shared {
  constructor(options) {
    this.nfd = Boolean(options.nfd);
    this.now = options.now || (() => Date.now());
    this.hooks = { beforeOp: null };
  }
  spell(name) {
    return this.nfd ? name.normalize('NFD') : name;
  }
  async before(op, path) {
    if (this.hooks.beforeOp) await this.hooks.beforeOp(op, path);
  }
}

function join(prefix, name) {
  return prefix ? `${prefix}/${name}` : name;
}

class MemoryFileHandle {
  constructor(shared, node, path) {
    this.kind = 'file';
    this.name = node.name;
    this._shared = shared;
    this._node = node;
    this._path = path;
  }
  async getFile() {
    await this._shared.before('getFile', this._path);
    if (this._node.removed) throw domError('NotFoundError', `Nie znaleziono pliku ${this._path}`);
    return makeFileSnapshot(this._node.name, this._node.bytes, this._node.lastModified);
  }
  async createWritable(options = {}) {
    const node = this._node;
    const shared = this._shared;
    const path = this._path;
    let buffer = options.keepExistingData ? new Uint8Array(node.bytes) : new Uint8Array(0);
    let position = 0;
    let closed = false;
    const place = (bytes, at) => {
      const end = at + bytes.length;
      if (end > buffer.length) {
        const grown = new Uint8Array(end);
        grown.set(buffer);
        buffer = grown;
      }
      buffer.set(bytes, at);
      position = end;
    };
    return {
      async write(data) {
        if (closed) throw new TypeError('strumień jest zamknięty');
        await shared.before('write', path);
        if (data && typeof data === 'object' && 'type' in data && !ArrayBuffer.isView(data) && typeof data.arrayBuffer !== 'function') {
          if (data.type === 'seek') position = data.position;
          else if (data.type === 'truncate') buffer = buffer.slice(0, data.size);
          else place(await chunkBytes(data.data), data.position ?? position);
          return;
        }
        place(await chunkBytes(data), position);
      },
      async seek(at) {
        position = at;
      },
      async truncate(size) {
        buffer = buffer.slice(0, size);
      },
      async close() {
        if (closed) throw new TypeError('strumień jest zamknięty');
        closed = true;
        // Like the real interface, the file changes only when the stream closes.
        node.bytes = buffer;
        node.lastModified = shared.now();
      },
      async abort() {
        closed = true;
      },
    };
  }
  async isSameEntry(other) {
    return Boolean(other) && other._node === this._node;
  }
  async queryPermission() {
    return 'granted';
  }
  async requestPermission() {
    return 'granted';
  }
}

class MemoryDirectoryHandle {
  constructor(shared, node, path) {
    this.kind = 'directory';
    this.name = node.name;
    this._shared = shared;
    this._node = node;
    this._path = path;
  }
  _handle(child) {
    const path = join(this._path, child.name);
    return child.kind === 'directory'
      ? new MemoryDirectoryHandle(this._shared, child, path)
      : new MemoryFileHandle(this._shared, child, path);
  }
  async *values() {
    await this._shared.before('values', this._path);
    for (const child of [...this._node.children.values()]) yield this._handle(child);
  }
  async *entries() {
    for await (const h of this.values()) yield [h.name, h];
  }
  async *keys() {
    for await (const h of this.values()) yield h.name;
  }
  [Symbol.asyncIterator]() {
    return this.entries();
  }
  async getDirectoryHandle(name, options = {}) {
    return this._get(name, 'directory', options, 'getDirectoryHandle');
  }
  async getFileHandle(name, options = {}) {
    return this._get(name, 'file', options, 'getFileHandle');
  }
  async _get(name, kind, options, op) {
    checkName(name);
    await this._shared.before(op, join(this._path, name));
    let child = this._node.children.get(name);
    if (!child && options.create) {
      const spelled = this._shared.spell(name);
      child = this._node.children.get(spelled);
      if (!child) {
        child = kind === 'directory' ? dirNode(spelled) : fileNode(spelled, new Uint8Array(0), this._shared.now());
        this._node.children.set(spelled, child);
      }
    }
    if (!child) throw domError('NotFoundError', `Nie znaleziono ${join(this._path, name)}`);
    if (child.kind !== kind) throw domError('TypeMismatchError', `Zły rodzaj wpisu ${join(this._path, name)}`);
    return this._handle(child);
  }
  async removeEntry(name, options = {}) {
    checkName(name);
    await this._shared.before('removeEntry', join(this._path, name));
    const child = this._node.children.get(name);
    if (!child) throw domError('NotFoundError', `Nie znaleziono ${join(this._path, name)}`);
    if (child.kind === 'directory' && child.children.size && !options.recursive) {
      throw domError('InvalidModificationError', `Folder ${join(this._path, name)} nie jest pusty`);
    }
    markRemoved(child);
    this._node.children.delete(name);
  }
  async isSameEntry(other) {
    return Boolean(other) && other._node === this._node;
  }
  async queryPermission() {
    return 'granted';
  }
  async requestPermission() {
    return 'granted';
  }
  /** Test access to the shared hooks ({ beforeOp }). */
  get hooks() {
    return this._shared.hooks;
  }
}

function checkName(name) {
  if (typeof name !== 'string' || name === '' || name === '.' || name === '..' || name.includes('/') || name.includes('\\')) {
    throw new TypeError(`Niepoprawna nazwa: ${name}`);
  }
}

function markRemoved(node) {
  node.removed = true;
  if (node.kind === 'directory') for (const c of node.children.values()) markRemoved(c);
}

function dirNode(name) {
  return { kind: 'directory', name, children: new Map() };
}

function fileNode(name, bytes, lastModified) {
  return { kind: 'file', name, bytes, lastModified };
}

/**
 * A root directory handle holding `tree`: keys are "/"-joined paths, values
 * are text, bytes, or null for an empty folder ("a/b/": null works too).
 * Options: { nfd, now, name }.
 */
export function createMemoryDir(tree = {}, options = {}) {
  const shared = new Shared(options);
  const root = dirNode(options.name ?? 'folder');
  for (const [rawPath, content] of Object.entries(tree)) {
    const segments = rawPath.split('/').filter((s) => s !== '').map((s) => shared.spell(s));
    const isDir = content === null || rawPath.endsWith('/');
    let node = root;
    const dirs = isDir ? segments : segments.slice(0, -1);
    for (const s of dirs) {
      let next = node.children.get(s);
      if (!next) {
        next = dirNode(s);
        node.children.set(s, next);
      }
      node = next;
    }
    if (!isDir) {
      const name = segments[segments.length - 1];
      const entry = typeof content === 'object' && content && !ArrayBuffer.isView(content) && !(content instanceof ArrayBuffer)
        ? content
        : { data: content };
      node.children.set(name, fileNode(name, toBytes(entry.data), entry.lastModified ?? shared.now()));
    }
  }
  return new MemoryDirectoryHandle(shared, root, '');
}

/** Every file under `dir` as { path: Uint8Array }, paths in on-disk spelling. */
export async function readTree(dir, prefix = '') {
  const out = {};
  for await (const h of dir.values()) {
    const path = join(prefix, h.name);
    if (h.kind === 'directory') Object.assign(out, await readTree(h, path));
    else out[path] = new Uint8Array(await (await h.getFile()).arrayBuffer());
  }
  return out;
}

/** Like readTree, with every file decoded as UTF-8. */
export async function readTextTree(dir) {
  const bytes = await readTree(dir);
  return Object.fromEntries(Object.entries(bytes).map(([p, b]) => [p, decoder.decode(b)]));
}
