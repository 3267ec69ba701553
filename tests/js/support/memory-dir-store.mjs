// An in-memory folder behind the File System Access subset the chat's local
// store uses (values, getDirectoryHandle, getFileHandle, removeEntry,
// getFile, createWritable, permissions). Names are matched exactly, as on a
// disk that keeps NFD spellings: writing "ó" composed next to a decomposed
// "ó" makes a second entry, which is what the store must avoid. With
// { caseInsensitive: true } names are matched ignoring letter case and keep
// the spelling they were created with, as on exFAT, NTFS or APFS drives:
// opening "claude.md" beside "CLAUDE.md" opens that file. With
// { batched: true } the root also carries the desktop application's batched
// walk and read, so the store takes its desktop path.

import { createHash } from 'node:crypto';

const enc = new TextEncoder();
const dec = new TextDecoder();

function notFound(what) {
  return new DOMException(`Nie ma „${what}”.`, 'NotFoundError');
}
function mismatch(what) {
  return new DOMException(`„${what}” ma inny rodzaj.`, 'TypeMismatchError');
}
function bytesOf(data) {
  if (typeof data === 'string') return enc.encode(data);
  if (data instanceof Uint8Array) return new Uint8Array(data);
  if (data instanceof ArrayBuffer) return new Uint8Array(data.slice(0));
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength));
  throw new TypeError('Nieobsługiwany rodzaj danych do zapisu');
}

class FileNode {
  constructor(name, parent, fs, bytes) {
    this.name = name;
    this.parent = parent;
    this.fs = fs;
    this.bytes = bytes;
    this.mtime = fs.tick();
  }
  get path() {
    return this.parent.path ? `${this.parent.path}/${this.name}` : this.name;
  }
  attached() {
    return this.parent.children.get(this.name) === this;
  }
}

class DirNode {
  constructor(name, parent, fs) {
    this.name = name;
    this.parent = parent;
    this.fs = fs;
    this.children = new Map();
  }
  child(name) {
    const exact = this.children.get(name);
    if (exact || !this.fs.caseInsensitive) return exact;
    const lower = name.toLowerCase();
    for (const c of this.children.values()) if (c.name.toLowerCase() === lower) return c;
    return undefined;
  }
  get path() {
    if (!this.parent) return '';
    return this.parent.path ? `${this.parent.path}/${this.name}` : this.name;
  }
}

export class MemoryFileHandle {
  constructor(node) {
    this.kind = 'file';
    this.name = node.name;
    Object.defineProperty(this, '_node', { value: node });
  }
  async getFile() {
    const node = this._node;
    const fs = node.fs;
    fs.count('getFile', node.path);
    if (!node.attached()) throw notFound(node.path);
    const bytes = node.bytes;
    return {
      name: node.name,
      size: bytes.length,
      lastModified: node.mtime,
      type: '',
      async arrayBuffer() {
        fs.count('read', node.path);
        return bytes.slice().buffer;
      },
      async text() {
        fs.count('read', node.path);
        return dec.decode(bytes);
      },
    };
  }
  async createWritable() {
    const node = this._node;
    const fs = node.fs;
    const chunks = [];
    let done = false;
    return {
      async write(data) {
        if (done) throw new TypeError('Zapis jest już zamknięty');
        chunks.push(bytesOf(data));
      },
      async close() {
        if (done) throw new TypeError('Zapis jest już zamknięty');
        done = true;
        if (fs.failWrite && fs.failWrite(node.path)) {
          throw new DOMException('Dysk odmówił zapisu.', 'NotReadableError');
        }
        if (!node.attached()) throw notFound(node.path);
        const total = chunks.reduce((n, c) => n + c.length, 0);
        const out = new Uint8Array(total);
        let at = 0;
        for (const c of chunks) {
          out.set(c, at);
          at += c.length;
        }
        node.bytes = out;
        node.mtime = fs.tick();
        fs.count('write', node.path);
      },
      async abort() {
        done = true;
      },
    };
  }
  async queryPermission() {
    return this._node.fs.permission;
  }
  async requestPermission() {
    return this._node.fs.permission;
  }
}

export class MemoryDirectoryHandle {
  constructor(node) {
    this.kind = 'directory';
    this.name = node.name;
    Object.defineProperty(this, '_node', { value: node });
  }
  async *values() {
    const node = this._node;
    node.fs.count('list', node.path);
    for (const child of [...node.children.values()]) {
      yield child instanceof DirNode ? new MemoryDirectoryHandle(child) : new MemoryFileHandle(child);
    }
  }
  async *keys() {
    for await (const h of this.values()) yield h.name;
  }
  async *entries() {
    for await (const h of this.values()) yield [h.name, h];
  }
  async getDirectoryHandle(name, options = {}) {
    const node = this._node;
    const child = node.child(name);
    if (child instanceof DirNode) return new MemoryDirectoryHandle(child);
    if (child) throw mismatch(name);
    if (!options.create) throw notFound(name);
    const dir = new DirNode(name, node, node.fs);
    node.children.set(name, dir);
    node.fs.count('mkdir', dir.path);
    return new MemoryDirectoryHandle(dir);
  }
  async getFileHandle(name, options = {}) {
    const node = this._node;
    const child = node.child(name);
    if (child instanceof FileNode) return new MemoryFileHandle(child);
    if (child) throw mismatch(name);
    if (!options.create) throw notFound(name);
    const file = new FileNode(name, node, node.fs, new Uint8Array(0));
    node.children.set(name, file);
    node.fs.count('create', file.path);
    return new MemoryFileHandle(file);
  }
  async removeEntry(name, options = {}) {
    const node = this._node;
    const child = node.child(name);
    if (!child) throw notFound(name);
    if (child instanceof DirNode && child.children.size && !options.recursive) {
      throw new DOMException('Folder nie jest pusty.', 'InvalidModificationError');
    }
    node.children.delete(child.name);
    node.fs.count('remove', child.path);
  }
  async queryPermission() {
    return this._node.fs.permission;
  }
  async requestPermission() {
    return this._node.fs.permission;
  }
}

// A folder with helpers to arrange and inspect it from a test. Paths given
// to the helpers use "/" and are spelled as given (pass { nfd: true } to
// store every segment decomposed, as a folder written on macOS may be) and
// matched exactly, whatever the folder's own case rule.
// The desktop application's batched extension over the same nodes (one walk
// of the tree, many files read per call), in its simplest form: every read
// answers the whole file, "same" when the stamp given is still the file's,
// "lacks" (no bytes) when its bytes do not hold those of `mustContain`.
function addBatch(root) {
  const stampOf = (node) => `${node.bytes.length}-${node.mtime}`;
  const batch = {
    async walk({ maxDepth, skipNames = [], skipHidden = false }) {
      const entries = [];
      const visit = (dir, prefix, depth) => {
        for (const child of dir.children.values()) {
          const path = prefix ? `${prefix}/${child.name}` : child.name;
          if (child instanceof DirNode) {
            entries.push({ path, kind: 'directory', handle: new MemoryDirectoryHandle(child) });
            if (skipHidden && child.name.startsWith('.')) continue;
            if (skipNames.includes(child.name) || depth + 1 >= maxDepth) continue;
            visit(child, path, depth + 1);
          } else {
            entries.push({ path, kind: 'file', handle: new MemoryFileHandle(child), size: child.bytes.length, mtime: child.mtime, stamp: stampOf(child) });
          }
        }
      };
      visit(root._node, '', 0);
      return { complete: true, entries, skipped: [], met: entries.length };
    },
    reads: 0,
    async read(handles, { stamps = [], mustContain } = {}) {
      const needle = mustContain === undefined ? null : Buffer.from(mustContain, 'utf8');
      return handles.map((h, i) => {
        const node = h._node;
        if (!node.attached()) return { error: notFound(node.path) };
        if (node.fs.unreadable?.has(node.path)) {
          return { error: new DOMException(`system nie pozwala na dostęp: ${node.path}`, 'NotAllowedError') };
        }
        const stamp = stampOf(node);
        if (stamps[i] === stamp) return { same: true, stamp };
        if (needle && Buffer.from(node.bytes).indexOf(needle) === -1) {
          return { lacks: true, size: node.bytes.length, mtime: node.mtime, stamp };
        }
        batch.reads++;
        return { bytes: node.bytes.slice(), size: node.bytes.length, mtime: node.mtime, stamp };
      });
    },
  };
  // The checked replacement, with the native step's rules: the check of
  // what the file holds and the swap happen together (after the test's
  // `fs.beforeReplace`, which plays an outside save landing meanwhile), what
  // was displaced goes to `keep` unless it equals `kept`, and a conflict
  // leaves the file as it is.
  batch.replaced = 0;
  batch.replace = async (target, data, { expect, keep, kept } = {}) => {
    const dir = target.dir._node;
    if (root._node.fs.beforeReplace) await root._node.fs.beforeReplace(target);
    const cur = dir.child(target.name);
    const tagOf = (b) => `"${createHash('sha256').update(b).digest('hex').slice(0, 20)}"`;
    const displacedTag = cur instanceof FileNode ? tagOf(cur.bytes) : null;
    const entryOf = (n) => (n instanceof FileNode ? { name: n.name, kind: 'file', size: n.bytes.length, mtime: n.mtime } : null);
    const answer = (conflict, keptIt = false) => ({ conflict, entry: entryOf(dir.child(target.name)), kept: keptIt, displacedTag });
    if (expect === '*' && cur) return answer('exists');
    if (expect && expect !== '*' && !cur) return answer('gone');
    if (expect && expect !== '*' && displacedTag !== expect) return answer('changed');
    if (dir.fs.failWrite && dir.fs.failWrite(dir.path ? `${dir.path}/${target.name}` : target.name)) {
      throw new DOMException('Dysk odmówił zapisu.', 'NotReadableError');
    }
    const node = new FileNode(cur ? cur.name : target.name, dir, dir.fs, bytesOf(data));
    dir.children.delete(cur?.name);
    dir.children.set(node.name, node);
    batch.replaced++;
    let keptIt = false;
    if (cur) {
      const same = kept && kept.dir._node.child(kept.name)?.bytes;
      if (!(same && Buffer.from(same).equals(Buffer.from(cur.bytes)))) {
        const k = keep.dir._node;
        k.children.set(keep.name, new FileNode(keep.name, k, k.fs, cur.bytes));
        keptIt = true;
      }
    }
    return answer(null, keptIt);
  };
  batch.removeKept = async (target, { expect, keep, kept } = {}) => {
    const dir = target.dir._node;
    if (root._node.fs.beforeReplace) await root._node.fs.beforeReplace(target);
    const cur = dir.child(target.name);
    const tagOf = (b) => `"${createHash('sha256').update(b).digest('hex').slice(0, 20)}"`;
    if (!(cur instanceof FileNode)) return { conflict: 'gone', entry: null, kept: false, displacedTag: null };
    const displacedTag = tagOf(cur.bytes);
    if (displacedTag !== expect) return { conflict: 'changed', entry: null, kept: false, displacedTag };
    dir.children.delete(cur.name);
    const same = kept && kept.dir._node.child(kept.name)?.bytes;
    let keptIt = false;
    if (!(same && Buffer.from(same).equals(Buffer.from(cur.bytes)))) {
      const k = keep.dir._node;
      k.children.set(keep.name, new FileNode(keep.name, k, k.fs, cur.bytes));
      keptIt = true;
    }
    return { conflict: null, entry: null, kept: keptIt, displacedTag };
  };
  // The folder's own locks, held until unlocked like the desktop's lock
  // files (every store on this folder sees them); `fs.heldElsewhere` plays
  // another copy of the app holding some of them.
  let lockIds = 0;
  const heldLocks = new Map(); // id -> name
  batch.lock = async (name) => {
    if (root._node.fs.heldElsewhere?.has(name) || [...heldLocks.values()].includes(name)) return { busy: true };
    const id = `l${++lockIds}`;
    heldLocks.set(id, name);
    return { id };
  };
  batch.unlock = async (id) => {
    heldLocks.delete(id);
    return null;
  };
  Object.defineProperty(root, Symbol.for('vantel.folder.batch'), { value: batch });
}

export function createMemoryFolder(name = 'Folder', { caseInsensitive = false, batched = false } = {}) {
  let clock = 1_700_000_000_000;
  const counts = new Map();
  const fs = {
    caseInsensitive,
    permission: 'granted',
    failWrite: null,
    tick: () => (clock += 1000),
    count(kind, path) {
      counts.set(kind, (counts.get(kind) || 0) + 1);
      fs.log.push(`${kind} ${path}`);
    },
    log: [],
  };
  const rootNode = new DirNode(name, null, fs);
  const root = new MemoryDirectoryHandle(rootNode);
  if (batched) addBatch(root);

  const spell = (seg, opts) => (opts && opts.nfd ? seg.normalize('NFD') : seg);

  function dirAt(path, create, opts) {
    let node = rootNode;
    if (!path) return node;
    for (const raw of path.split('/')) {
      const seg = spell(raw, opts);
      let child = node.children.get(seg);
      if (!child) {
        if (!create) return null;
        child = new DirNode(seg, node, fs);
        node.children.set(seg, child);
      }
      if (!(child instanceof DirNode)) return null;
      node = child;
    }
    return node;
  }

  function split(path) {
    const i = path.lastIndexOf('/');
    return i < 0 ? ['', path] : [path.slice(0, i), path.slice(i + 1)];
  }

  return {
    root,
    fs,
    counts,
    count: (kind) => counts.get(kind) || 0,
    resetCounts() {
      counts.clear();
      fs.log.length = 0;
    },
    addFile(path, content = '', opts) {
      const [dirPath, base] = split(path);
      const dir = dirAt(dirPath, true, opts);
      const node = new FileNode(spell(base, opts), dir, fs, bytesOf(content));
      dir.children.set(node.name, node);
      return node;
    },
    addDir(path, opts) {
      return dirAt(path, true, opts);
    },
    remove(path) {
      const [dirPath, base] = split(path);
      dirAt(dirPath, false)?.children.delete(base);
    },
    bytes(path) {
      const [dirPath, base] = split(path);
      const node = dirAt(dirPath, false)?.children.get(base);
      return node instanceof FileNode ? node.bytes : null;
    },
    text(path) {
      const b = this.bytes(path);
      return b ? dec.decode(b) : null;
    },
    exists(path) {
      const [dirPath, base] = split(path);
      return !!dirAt(dirPath, false)?.children.get(base);
    },
    names(path = '') {
      const dir = dirAt(path, false);
      return dir ? [...dir.children.keys()].sort() : null;
    },
  };
}

// Web Locks stand-in: exclusive per name, in request order; records which
// names were taken so a test can see a step ran under its lock.
export function createLockManager() {
  const tails = new Map();
  const taken = [];
  const held = new Set();
  return {
    taken,
    held,
    request(name, opts, fn) {
      const cb = typeof opts === 'function' ? opts : fn;
      const prev = tails.get(name) || Promise.resolve();
      const run = prev.then(async () => {
        taken.push(name);
        held.add(name);
        try {
          return await cb({ name, mode: 'exclusive' });
        } finally {
          held.delete(name);
        }
      });
      tails.set(name, run.catch(() => {}));
      return run;
    },
  };
}
