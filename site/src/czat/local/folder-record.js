// The store's private record of its folder, and the locks taken on it.

import { createContentCache } from '../batched-folder.js';
import { lockRunner, withFolderLock } from './disk.js';
import { versionIdSequence } from './ids.js';

// How long a turn waits for another one's lock before it says so.
const TURN_WAIT_NOTICE_MS = 300;

// Options: `locks` (a Web Locks manager; null for none, default the page's),
// `now` (the clock), `random` (fills id bytes), `cacheBytes` (content cache).
export function createFolderRecord(options = {}) {
  const folder = {
    root: null,
    name: '',
    scan: null,
    walking: null, // the walk under way, shared by every caller that needs one
    live: null, // the watch that keeps `scan` current (walk.js)
    cache: createContentCache(options.cacheBytes),
    clock: options.now || (() => Date.now()),
    random: options.random,
    nextVersionId: versionIdSequence(),
    withLock: null, // set below: the page's Web Lock, then the folder's own
    unreadableFiles: new Map(), // path -> why a search or the diagram could not read it
    unwatchedBecause: null, // why the folder is walked instead of watched (walk.js)
    unwatchedRoot: null, // the folder that reason is about: not tried again
  };
  const webLock = lockRunner(options.locks);
  folder.webLock = webLock;
  folder.withLock = (name, fn) => webLock(name, () => withFolderLock(folder, name, fn));
  return folder;
}

// A whole turn of one conversation holds this lock (the saves inside it
// take their own), so turns started in two pages, two profiles or two
// copies of the app run one after the other, each on the record the one
// before left. The wait lasts as long as the other turn, or until Stop;
// `onWait` is told once when the turn has to wait.
export function withTurnLock(folder, conv, fn, { signal, onWait } = {}) {
  const name = `tura:${conv}`;
  let started = false;
  const told = setTimeout(() => {
    if (!started) onWait?.();
  }, TURN_WAIT_NOTICE_MS);
  const run = () => {
    started = true;
    clearTimeout(told);
    return fn();
  };
  const held = folder.webLock(name, () => withFolderLock(folder, name, run, { waitMs: Infinity, signal }), signal);
  return Promise.resolve(held).finally(() => clearTimeout(told));
}
