// The in-memory folder every page-side test, the bench's fixtures and the
// window's search smoke case work on: a directory handle shaped like the File
// System Access interface and behaving as the desktop application's handles
// do (names, kinds, sizes, modification times, the errors' names), so the
// page's real store runs over it unchanged.
//
// Names are matched exactly, as on a disk that keeps NFD spellings: writing
// "ó" composed next to a decomposed "ó" makes a second entry, which is what
// the store must avoid. Options:
//   caseInsensitive  names match ignoring letter case and keep the spelling
//                    they were created with (exFAT, NTFS, APFS drives)
//   nfd              every name created through the handles is stored
//                    decomposed, as a folder written on macOS may hold it
//   batched          the root also carries the desktop application's batched
//                    walk, read, checked replacement and locks, so the store
//                    takes its desktop path
//   now              the clock of modification times (by default a clock
//                    that moves on a second at every change)
// `fs.hooks.beforeOp(op, path)` runs before each operation ("values",
// "getDirectoryHandle", "getFileHandle", "removeEntry", "getFile", "write")
// and may throw to play a failing disk. Plain ES module without Node imports:
// the window's smoke pages load it too.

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

const WHOLE_FILE_ONLY = 'Plik zapisuje się tylko w całości.';
const CLOSED = 'Zapis jest już zamknięty';

function unsupported() {
  return new DOMException(WHOLE_FILE_ONLY, 'NotSupportedError');
}

// The same refusal of names as the desktop handles: no empty name, no "." or
// "..", no separator of either system.
function checkName(name) {
  if (typeof name !== 'string' || name === '' || name === '.' || name === '..' || name.includes('/') || name.includes('\\')) {
    throw new TypeError(`Niepoprawna nazwa: ${name}`);
  }
}

const isBlob = (v) => typeof Blob !== 'undefined' && v instanceof Blob;

async function chunkOf(data) {
  if (isBlob(data)) return new Uint8Array(await data.arrayBuffer());
  return bytesOf(data);
}

function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

function indexOfBytes(hay, needle) {
  if (needle.length === 0) return 0;
  outer: for (let i = 0; i + needle.length <= hay.length; i++) {
    for (let j = 0; j < needle.length; j++) if (hay[i + j] !== needle[j]) continue outer;
    return i;
  }
  return -1;
}

async function tagOf(bytes) {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return `"${[...digest].map((b) => b.toString(16).padStart(2, '0')).join('').slice(0, 20)}"`;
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
  // Still in the folder: neither it nor a folder above it was removed.
  attached() {
    return this.parent.children.get(this.name) === this && this.parent.attached();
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
  attached() {
    return !this.parent || (this.parent.children.get(this.name) === this && this.parent.attached());
  }
}

// What getFile answers: the file as it was at that moment. Like the desktop
// application's File it has no `slice`: a file too large to read whole shows
// as binary unless the batched read takes its head.
function snapshotOf(node) {
  const fs = node.fs;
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
    async bytes() {
      fs.count('read', node.path);
      return bytes.slice();
    },
    async text() {
      fs.count('read', node.path);
      return dec.decode(bytes);
    },
  };
}

export class MemoryFileHandle {
  constructor(node) {
    this.kind = 'file';
    this.name = node.name;
    Object.defineProperty(this, '_node', { value: node });
  }
  async getFile() {
    const node = this._node;
    await node.fs.before('getFile', node.path);
    node.fs.count('getFile', node.path);
    if (!node.attached()) throw notFound(node.path);
    return snapshotOf(node);
  }
  // The content changes only when the stream closes, and only as a whole:
  // writes at a position, seeks and truncation are refused, as the desktop
  // handles refuse them.
  async createWritable(options = {}) {
    if (options.keepExistingData) throw unsupported();
    const node = this._node;
    const fs = node.fs;
    const chunks = [];
    let done = false;
    return {
      async write(data) {
        if (done) throw new TypeError(CLOSED);
        await fs.before('write', node.path);
        if (data !== null && typeof data === 'object' && !(data instanceof ArrayBuffer) && !ArrayBuffer.isView(data) && !isBlob(data)) {
          if (data.type !== 'write' || (data.position !== null && data.position !== undefined)) throw unsupported();
          data = data.data;
        }
        chunks.push(await chunkOf(data));
      },
      async seek() {
        throw unsupported();
      },
      async truncate() {
        throw unsupported();
      },
      async close() {
        if (done) throw new TypeError(CLOSED);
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
        chunks.length = 0;
      },
    };
  }
  async isSameEntry(other) {
    return Boolean(other) && other._node === this._node;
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
  /** The folder's test hooks ({ beforeOp }). */
  get hooks() {
    return this._node.fs.hooks;
  }
  async *values() {
    const node = this._node;
    await node.fs.before('values', node.path);
    node.fs.count('list', node.path);
    if (!node.attached()) throw notFound(node.path);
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
  [Symbol.asyncIterator]() {
    return this.entries();
  }
  async getDirectoryHandle(name, options = {}) {
    return this._open(name, DirNode, options, 'getDirectoryHandle');
  }
  async getFileHandle(name, options = {}) {
    return this._open(name, FileNode, options, 'getFileHandle');
  }
  async _open(name, Kind, options, op) {
    checkName(name);
    const node = this._node;
    const fs = node.fs;
    await fs.before(op, node.path ? `${node.path}/${name}` : name);
    if (!node.attached()) throw notFound(node.path);
    let child = node.child(name) ?? (options.create ? node.child(fs.spell(name)) : undefined);
    if (!child) {
      if (!options.create) throw notFound(name);
      const spelled = fs.spell(name);
      child = Kind === DirNode ? new DirNode(spelled, node, fs) : new FileNode(spelled, node, fs, new Uint8Array(0));
      node.children.set(spelled, child);
      fs.count(Kind === DirNode ? 'mkdir' : 'create', child.path);
    }
    if (!(child instanceof Kind)) throw mismatch(name);
    return Kind === DirNode ? new MemoryDirectoryHandle(child) : new MemoryFileHandle(child);
  }
  async removeEntry(name, options = {}) {
    checkName(name);
    const node = this._node;
    await node.fs.before('removeEntry', node.path ? `${node.path}/${name}` : name);
    const child = node.child(name);
    if (!child) throw notFound(name);
    if (child instanceof DirNode && child.children.size && !options.recursive) {
      throw new DOMException('Folder nie jest pusty.', 'InvalidModificationError');
    }
    node.children.delete(child.name);
    node.fs.count('remove', child.path);
  }
  async isSameEntry(other) {
    return Boolean(other) && other._node === this._node;
  }
  async queryPermission() {
    return this._node.fs.permission;
  }
  async requestPermission() {
    return this._node.fs.permission;
  }
}

// The desktop application's batched extension over the same nodes (one walk
// of the tree, many files read per call), in its simplest form: every read
// answers the whole file, "same" when the stamp given is still the file's,
// "lacks" (no bytes) when its bytes do not hold those of `mustContain`.
// Entries in the columns the desktop walk and watch give.
function columns(list) {
  return {
    count: list.length,
    paths: list.map((e) => e.path),
    sizes: list.map((e) => e.size ?? 0),
    mtimes: list.map((e) => e.mtime ?? 0),
    stamps: list.map((e) => e.stamp ?? ''),
    isDirectory: (i) => list[i].kind === 'directory',
    kindAt: (i) => list[i].kind,
    handleAt: (i) => list[i].handle,
    get entries() {
      return list;
    },
    skipped: [],
  };
}

// Whether `bytes` hold one of the filter's texts (a text, or { anyOf,
// ignoreCase }; lower-casing stands in for the application's case folding).
function holds(bytes, filter) {
  if (typeof filter === 'string') return Buffer.from(bytes).indexOf(Buffer.from(filter, 'utf8')) !== -1;
  const text = new TextDecoder().decode(bytes);
  const hay = filter.ignoreCase ? text.toLowerCase() : text;
  return filter.anyOf.some((t) => hay.includes(filter.ignoreCase ? t.toLowerCase() : t));
}

function addBatch(root, { watchable = false } = {}) {
  const stampOf = (node) => `${node.bytes.length}-${node.mtime}`;
  const entryOf = (child, path) => (child instanceof DirNode
    ? { path, kind: 'directory', handle: new MemoryDirectoryHandle(child) }
    : { path, kind: 'file', handle: new MemoryFileHandle(child), size: child.bytes.length, mtime: child.mtime, stamp: stampOf(child) });
  const list = (dir, prefix, depth, { maxDepth = 8, skipNames = [], skipHidden = false }, entries) => {
    for (const child of dir.children.values()) {
      const path = prefix ? `${prefix}/${child.name}` : child.name;
      entries.push(entryOf(child, path));
      if (!(child instanceof DirNode)) continue;
      if (skipHidden && child.name.startsWith('.')) continue;
      if (skipNames.includes(child.name) || depth + 1 >= maxDepth) continue;
      list(child, path, depth + 1, { maxDepth, skipNames, skipHidden }, entries);
    }
    return entries;
  };
  const nodeAt = (path) => {
    let node = root._node;
    for (const seg of path.split('/')) {
      node = node instanceof DirNode ? node.children.get(seg) : null;
      if (!node) return null;
    }
    return node;
  };
  const batch = {
    walks: 0,
    async walk(options) {
      batch.walks++;
      let entries = list(root._node, '', 0, options, []);
      const complete = !(options.maxEntries && entries.length > options.maxEntries);
      if (!complete) entries = entries.slice(0, options.maxEntries);
      return { ...columns(entries), complete, met: entries.length };
    },
    reads: 0,
    async read(handles, { stamps = [], mustContain } = {}) {
      return handles.map((h, i) => {
        const node = h._node;
        if (!node.attached()) return { error: notFound(node.path) };
        if (node.fs.unreadable?.has(node.path)) {
          return { error: new DOMException(`system nie pozwala na dostęp: ${node.path}`, 'NotAllowedError') };
        }
        const stamp = stampOf(node);
        if (stamps[i] === stamp) return { same: true, stamp };
        if (mustContain !== undefined && !holds(node.bytes, mustContain)) {
          return { lacks: true, size: node.bytes.length, mtime: node.mtime, stamp };
        }
        batch.reads++;
        return { bytes: node.bytes.slice(), size: node.bytes.length, mtime: node.mtime, stamp };
      });
    },
  };
  if (watchable) {
    // The watch: a test tells which paths changed (`changed(paths)`), and
    // the change is described from the tree as the application describes it.
    // `fs.watchRefused` plays a folder the host cannot watch (its reason);
    // `batch.endWatch(reason)` one whose watch ends (watches ran out).
    batch.watch = async (options, onChange) => {
      if (root._node.fs.watchRefused) return { live: false, reason: root._node.fs.watchRefused };
      let end;
      const ended = new Promise((r) => (end = r));
      batch.endWatch = (reason) => end({ ended: reason });
      batch.watchOptions = options;
      batch.changed = (paths) => {
        const gone = [];
        const folders = [];
        const found = [];
        for (const p of paths) {
          const node = nodeAt(p);
          if (!node) {
            gone.push(p);
            continue;
          }
          found.push(entryOf(node, p));
          if (node instanceof DirNode) {
            folders.push(p);
            list(node, p, p.split('/').length, options, found);
          }
        }
        onChange({ gone, folders, found: columns(found) });
      };
      batch.lost = () => onChange({ rescan: true });
      return { live: true, stop: async () => true, ended };
    };
  }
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
    const displacedTag = cur instanceof FileNode ? await tagOf(cur.bytes) : null;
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
      if (!(same && sameBytes(same, cur.bytes))) {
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
    if (!(cur instanceof FileNode)) return { conflict: 'gone', entry: null, kept: false, displacedTag: null };
    const displacedTag = await tagOf(cur.bytes);
    if (displacedTag !== expect) return { conflict: 'changed', entry: null, kept: false, displacedTag };
    dir.children.delete(cur.name);
    const same = kept && kept.dir._node.child(kept.name)?.bytes;
    let keptIt = false;
    if (!(same && sameBytes(same, cur.bytes))) {
      const k = keep.dir._node;
      k.children.set(keep.name, new FileNode(keep.name, k, k.fs, cur.bytes));
      keptIt = true;
    }
    return { conflict: null, entry: null, kept: keptIt, displacedTag };
  };
  // The one-call change with the native step's order: the lock (busy when
  // held), the ids checked against the version folder's newest, the new
  // content's version written, then the checked replacement above, the
  // version dropped again on a conflict, and the folder pruned.
  batch.committed = 0;
  batch.commit = async (target, data, { expect, versions, versionId, keepId, prune, parents, lock } = {}) => {
    if (lock && (root._node.fs.heldElsewhere?.has(lock) || [...heldLocks.values()].includes(lock))) return { busy: true };
    const folderAt = (start, segs, create) => {
      let node = start;
      for (const seg of segs) {
        let next = node.child(seg);
        if (!next && create) {
          next = new DirNode(node.fs.spell(seg), node, node.fs);
          node.children.set(next.name, next);
        }
        if (!(next instanceof DirNode)) throw notFound(seg);
        node = next;
      }
      return node;
    };
    const vdir = folderAt(root._node, versions.split('/'), true);
    const ids = [...vdir.children.values()]
      .filter((c) => c instanceof FileNode)
      .map((c) => ({ id: c.name.replace(/\.usuniety$/, ''), marker: c.name.endsWith('.usuniety'), name: c.name }))
      .sort((a, b) => (a.id < b.id ? 1 : a.id > b.id ? -1 : 0));
    const newest = ids[0] ?? null;
    if (newest && newest.id >= keepId) return { stale: true, newest: newest.id };
    const segs = target.name.split('/');
    const dirNode = folderAt(target.dir._node, segs.slice(0, -1), !!parents);
    vdir.children.set(versionId, new FileNode(versionId, vdir, vdir.fs, bytesOf(data)));
    const keptVersion = newest && !newest.marker ? newest.id : null;
    const at = (node) => ({ _node: node });
    const name = segs[segs.length - 1];
    let r;
    try {
      r = await batch.replace({ dir: at(dirNode), name }, data, {
        expect,
        keep: { dir: at(vdir), name: keepId },
        kept: keptVersion ? { dir: at(vdir), name: keptVersion } : null,
      });
    } catch (err) {
      vdir.children.delete(versionId);
      throw err;
    }
    if (r.conflict) {
      vdir.children.delete(versionId);
      return { ...r, keptVersion };
    }
    batch.committed++;
    const all = [...vdir.children.values()]
      .filter((c) => c instanceof FileNode)
      .map((c) => ({ id: c.name.replace(/\.usuniety$/, ''), name: c.name }))
      .sort((a, b) => (a.id < b.id ? 1 : a.id > b.id ? -1 : 0));
    for (const old of all.slice(prune || Infinity)) vdir.children.delete(old.name);
    const node = dirNode.child(name);
    return { ...r, keptVersion, handle: node instanceof FileNode ? new MemoryFileHandle(node) : null };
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

// A folder with helpers to arrange and inspect it from a test. Paths given
// to the helpers use "/" and are spelled as given (pass { nfd: true } to
// store every segment decomposed, as a folder written on macOS may be) and
// matched exactly, whatever the folder's own case rule.
export function createMemoryFolder(name = 'Folder', { caseInsensitive = false, batched = false, nfd = false, now = null, watchable = false } = {}) {
  let clock = 1_700_000_000_000;
  const counts = new Map();
  const fs = {
    caseInsensitive,
    permission: 'granted',
    failWrite: null,
    hooks: { beforeOp: null },
    tick: now || (() => (clock += 1000)),
    spell: (seg) => (nfd ? seg.normalize('NFD') : seg),
    async before(op, path) {
      if (fs.hooks.beforeOp) await fs.hooks.beforeOp(op, path);
    },
    count(kind, path) {
      counts.set(kind, (counts.get(kind) || 0) + 1);
      fs.log.push(`${kind} ${path}`);
    },
    log: [],
  };
  const rootNode = new DirNode(name, null, fs);
  const root = new MemoryDirectoryHandle(rootNode);
  if (batched) addBatch(root, { watchable });

  const spell = (seg, opts) => (nfd || (opts && opts.nfd) ? seg.normalize('NFD') : seg);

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

// A root directory handle holding `tree`: keys are "/"-joined paths, values
// are text, bytes, null for an empty folder ("a/b/": null works too), or
// { data, lastModified } to fix a file's modification time. Options as for
// createMemoryFolder, and `name` for the root's own name.
export function createMemoryDir(tree = {}, options = {}) {
  const mem = createMemoryFolder(options.name ?? 'folder', options);
  for (const [path, content] of Object.entries(tree)) {
    const bare = path.replace(/\/+$/, '');
    if (content === null || path.endsWith('/')) {
      mem.addDir(bare);
      continue;
    }
    const entry = typeof content === 'object' && !ArrayBuffer.isView(content) && !(content instanceof ArrayBuffer) ? content : { data: content };
    const node = mem.addFile(bare, entry.data);
    if (entry.lastModified !== undefined) node.mtime = entry.lastModified;
  }
  return mem.root;
}

/** Every file under `dir` as { path: Uint8Array }, paths in on-disk spelling. */
export async function readTree(dir, prefix = '') {
  const out = {};
  for await (const h of dir.values()) {
    const path = prefix ? `${prefix}/${h.name}` : h.name;
    if (h.kind === 'directory') Object.assign(out, await readTree(h, path));
    else out[path] = new Uint8Array(await (await h.getFile()).arrayBuffer());
  }
  return out;
}

/** Like readTree, with every file decoded as UTF-8. */
export async function readTextTree(dir) {
  const bytes = await readTree(dir);
  return Object.fromEntries(Object.entries(bytes).map(([p, b]) => [p, dec.decode(b)]));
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
