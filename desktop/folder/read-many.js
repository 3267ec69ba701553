// Many files read with one folder_read_many: the answer is the files'
// bytes back to back, then a JSON index of them, then the index's length.

import { BAD_READ_ANSWER, domError, fromCore } from './errors.js';

function indexOf(buf) {
  const bytes = new Uint8Array(buf);
  if (bytes.length < 4) throw domError('NotReadableError', BAD_READ_ANSWER);
  const n = new DataView(buf).getUint32(bytes.length - 4, true);
  const at = bytes.length - 4 - n;
  return { bytes, at, index: JSON.parse(new TextDecoder().decode(bytes.subarray(at, bytes.length - 4))) };
}

function readArgs(dir, handles, pending, o) {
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
  // { mode: "literal" | "candidates", maxLines, lineUnits }: only the lines
  // a search shows come back, as { lines: [{ number, bytes }] }.
  if (o.lines) {
    args.lines = o.lines.mode;
    if (o.lines.maxLines !== undefined) args.max_lines = o.lines.maxLines;
    if (o.lines.lineUnits !== undefined) args.line_units = o.lines.lineUnits;
  }
  return args;
}

// One answer of the index; its bytes (a view, not a copy: a batch may carry
// a hundred megabytes) start at `offset` of the answer.
function answerOf(rec, bytes, offset, end) {
  if (rec.error !== undefined) return { answer: { error: fromCore(rec.error) }, length: 0 };
  const a = {
    size: rec.size,
    mtime: rec.mtime,
    stamp: rec.stamp,
    same: !!rec.same,
    lacks: !!rec.lacks,
    partial: !!rec.partial,
    bytes: null,
  };
  if (rec.same || rec.lacks) return { answer: a, length: 0 };
  if (rec.lines) {
    // Number and byte length of each line, the lines' bytes back to back.
    a.lines = [];
    let at = offset;
    for (let k = 0; k + 1 < rec.lines.length; k += 2) {
      const length = rec.lines[k + 1];
      if (at + length > end) throw domError('NotReadableError', BAD_READ_ANSWER);
      a.lines.push({ number: rec.lines[k], bytes: bytes.subarray(at, at + length) });
      at += length;
    }
    return { answer: a, length: at - offset };
  }
  if (offset + rec.length > end) throw domError('NotReadableError', BAD_READ_ANSWER);
  a.bytes = bytes.subarray(offset, offset + rec.length);
  return { answer: a, length: rec.length };
}

// Reads the given file handles (of this root) with one folder_read_many,
// asking again for those the batch could not carry. Answers in order:
// { bytes, size, mtime, stamp, partial } when read, { same: true, ... }
// when the file still has the stamp given for it, { lacks: true, ... } when
// it was read whole and does not hold the bytes of `mustContain` (a text),
// { lines: [{ number, bytes }], ... } with `lines`, or { error } with the
// exception the single read would have thrown.
export async function readFiles(call, dir, handles, options) {
  const o = options || {};
  const answers = new Array(handles.length);
  let pending = handles.map((_, i) => i);
  while (pending.length > 0) {
    const r = await call('folder_read_many', readArgs(dir, handles, pending, o));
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
        return;
      }
      const { answer, length } = answerOf(rec, bytes, offset, at);
      answers[i] = answer;
      offset += length;
    });
    // Every deferred file waits for a later call; the first of a call is always read.
    if (next.length === pending.length) throw domError('NotReadableError', BAD_READ_ANSWER);
    pending = next;
  }
  return answers;
}
