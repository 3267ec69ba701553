// The batched extension. Not part of the browser's folder-access interface:
// the chat's store looks for this symbol on a directory handle and, when
// present, walks the whole tree in one call and reads many files per call;
// with a browser's own handles it is absent and the store keeps to the
// standard methods.

import { BAD_READ_ANSWER, domError } from './errors.js';
import { checkName, join } from './names.js';
import { toBytes } from './contents.js';
import { createColumns } from './columns.js';
import { readFiles } from './read-many.js';

export const FOLDER_BATCH = Symbol.for('vantel.folder.batch');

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

// The relative path of `at` ({ dir, name }, a folder of this root and a
// name in it), refused when it names another root or no single name.
function spotPath(root, at) {
  if (!at || !at.dir || at.dir._root !== root || typeof at.name !== 'string')
    throw new TypeError('Niepoprawny uchwyt pliku');
  checkName(at.name);
  return join(at.dir._path, at.name);
}

const replaceAnswer = (r) => ({ conflict: r.conflict, entry: r.entry, kept: !!r.kept, displacedTag: r.displaced_tag });

/**
 * Puts the extension on the directory handles of `handles`: `call` reaches
 * the core, `Channel` is the core's message channel (for the watch), `now()`
 * the page clock.
 */
export function installBatch({ call, Channel, now, handles }) {
  const columnsOf = createColumns(handles, now);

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
    const channel = new Channel();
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
          if (!live) resolve({ live: false, reason: r && (r.reason || r.ended) });
          return r;
        },
        (e) => {
          if (!live) reject(e);
          return { ended: String((e && e.message) || e) };
        },
      );
    });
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
    const spot = (at) => encodeURIComponent(spotPath(root, at));
    const headers = { 'x-vantel-root': root, 'x-vantel-path': spot(target) };
    if (o.expect !== undefined && o.expect !== null) headers['x-vantel-expect'] = String(o.expect);
    if (o.keep) headers['x-vantel-keep'] = spot(o.keep);
    if (o.kept) headers['x-vantel-kept'] = spot(o.kept);
    const body = await toBytes(bytes);
    return replaceAnswer(await call('folder_replace', body, { headers }));
  }

  // The checked removal: the file moved aside to `keep` in one step, only
  // when it still is `expect` (an entity tag); same answer as replace.
  async function removeKept(root, target, options) {
    const o = options || {};
    const args = { root, path: spotPath(root, target), expect: String(o.expect), keep: spotPath(root, o.keep) };
    if (o.kept) args.kept = spotPath(root, o.kept);
    return replaceAnswer(await call('folder_remove_kept', args));
  }

  // A whole change in one native step: the new content's version written
  // into `versions` (a folder path of this root, made when missing) as
  // `versionId`, then the checked replacement of `name` (one or more
  // segments under `dir`; missing folders made with `parents`) against
  // `expect` ("*" or an entity tag), the displaced file kept as `keepId`
  // unless it equals the newest version, and the folder pruned to `prune`
  // versions, all under the folder's lock `lock` when named. Answers
  // { busy } when the lock is held elsewhere, { stale, newest } when an id is
  // not above the folder's newest (nothing done), else the replace answer
  // with `keptVersion` and a `handle` for the file now there.
  async function commitFile(root, target, bytes, o) {
    if (!target || !target.dir || target.dir._root !== root || typeof target.name !== 'string')
      throw new TypeError('Niepoprawny uchwyt pliku');
    const segs = target.name.split('/');
    segs.forEach(checkName);
    const path = join(target.dir._path, target.name);
    const versions = String(o.versions);
    versions.split('/').forEach(checkName);
    const headers = {
      'x-vantel-root': root,
      'x-vantel-path': encodeURIComponent(path),
      'x-vantel-expect': String(o.expect),
      'x-vantel-versions': encodeURIComponent(versions),
      'x-vantel-version': String(o.versionId),
      'x-vantel-keep-id': String(o.keepId),
    };
    if (o.prune) headers['x-vantel-prune'] = String(o.prune);
    if (o.parents) headers['x-vantel-parents'] = '1';
    if (o.lock) headers['x-vantel-lock'] = encodeURIComponent(String(o.lock));
    const r = await call('folder_commit', await toBytes(bytes), { headers });
    if (r.busy) return { busy: true };
    if (r.stale) return { stale: true, newest: r.newest };
    const name = segs[segs.length - 1];
    return {
      ...replaceAnswer(r),
      keptVersion: r.kept_version,
      handle: r.entry ? new handles.DesktopFileHandle(root, path, name, r.entry) : null,
    };
  }

  Object.defineProperty(handles.DesktopDirectoryHandle.prototype, FOLDER_BATCH, {
    get() {
      const dir = this;
      return {
        walk: (options) => walkTree(dir, options),
        watch: (options, onChange) => watchTree(dir, options, onChange),
        read: (files, options) => readFiles(call, dir, files, options),
        replace: (target, bytes, options) => replaceFile(dir._root, target, bytes, options),
        removeKept: (target, options) => removeKept(dir._root, target, options),
        commit: (target, bytes, options) => commitFile(dir._root, target, bytes, options || {}),
        // A lock of this folder that holds across processes, taken without
        // waiting: { id } or { busy: true }; unlock(id) lets it go.
        lock: (name) => call('folder_lock', { root: dir._root, name: String(name) }),
        unlock: (id) => call('folder_unlock', { id: String(id) }),
      };
    },
    enumerable: false,
    configurable: true,
  });
}
