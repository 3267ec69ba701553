// Minimal store over a memory directory handle for testing the folder tools:
// the same list/getFile/getMany/put contract as the chat's local store (walk of visible
// files sorted by path, etag of the bytes, conditional put throwing
// ConflictError), without versions on disk. Writes are counted in `puts`.

import { createHash } from 'node:crypto';

import { ConflictError } from '../../../site/src/czat/errors.js';

const enc = new TextEncoder();

export function etagOf(bytes) {
  return `"${createHash('sha256').update(bytes).digest('hex').slice(0, 20)}"`;
}

async function walk(dir, prefix, out) {
  for await (const h of dir.values()) {
    if (h.name.startsWith('.')) continue;
    const path = prefix ? `${prefix}/${h.name}` : h.name;
    if (h.kind === 'directory') await walk(h, path, out);
    else out.push({ path: path.normalize('NFC'), handle: h, dir });
  }
  return out;
}

export function toolStore(root) {
  let versions = 0;
  const store = {
    puts: [],
    async list() {
      const entries = await walk(root, '', []);
      const files = [];
      for (const e of entries) {
        const f = await e.handle.getFile();
        files.push({ path: e.path, size: f.size, lastModified: new Date(f.lastModified).toISOString() });
      }
      return files.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
    },
    async getFile(path) {
      const e = (await walk(root, '', [])).find((x) => x.path === path);
      if (!e) return null;
      const f = await e.handle.getFile();
      const body = new Uint8Array(await f.arrayBuffer());
      return { body, size: f.size, etag: etagOf(body), versionId: null, lastModified: new Date(f.lastModified).toISOString() };
    },
    // Contents only, null for a path that is no file of the folder.
    async getMany(paths) {
      const entries = await walk(root, '', []);
      const out = [];
      for (const path of paths) {
        const e = entries.find((x) => x.path === path);
        if (!e) {
          out.push(null);
          continue;
        }
        const f = await e.handle.getFile();
        out.push({ body: new Uint8Array(await f.arrayBuffer()), size: f.size, lastModified: new Date(f.lastModified).toISOString() });
      }
      return out;
    },
    unreadableFolders() {
      return [];
    },
    async put(path, text, cond = {}) {
      const current = await store.getFile(path);
      const conflict = () => new ConflictError();
      if (cond.ifNoneMatch === '*' && current) throw conflict();
      if (cond.ifMatch !== undefined && (!current || current.etag !== cond.ifMatch)) throw conflict();
      const prevVersionId = current ? `v${++versions}` : null;
      const segments = path.split('/');
      let dir = root;
      for (const s of segments.slice(0, -1)) dir = await dir.getDirectoryHandle(s, { create: true });
      const fh = await dir.getFileHandle(segments[segments.length - 1], { create: true });
      const w = await fh.createWritable();
      const bytes = enc.encode(text);
      await w.write(bytes);
      await w.close();
      const versionId = `v${++versions}`;
      store.puts.push({ path, text, cond });
      return { versionId, etag: etagOf(bytes), prevVersionId };
    },
  };
  return store;
}
