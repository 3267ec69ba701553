// A file's content as the page reads it (a File-like record over
// folder_read) and as it writes it (a writable that sends the whole file in
// one folder_write when closed).

import { BAD_READ_ANSWER, CLOSED, WHOLE_FILE_ONLY, domError } from './errors.js';
import { hidden } from './names.js';

const isBlob = (v) => typeof Blob !== 'undefined' && v instanceof Blob;

/** The bytes of a text, buffer, view or Blob, as a copy the caller owns. */
export async function toBytes(data) {
  if (typeof data === 'string') return new TextEncoder().encode(data);
  if (data instanceof ArrayBuffer) return new Uint8Array(data.slice(0));
  if (ArrayBuffer.isView(data))
    return new Uint8Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength));
  if (isBlob(data)) return new Uint8Array(await data.arrayBuffer());
  throw new TypeError('Nieobsługiwany rodzaj danych do zapisu');
}

/** The file and writable classes over the core's `call`. */
export function createContents(call) {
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

  return { DesktopFile, DesktopWritable };
}
