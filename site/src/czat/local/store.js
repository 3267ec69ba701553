// The on-computer store: the user's files, their earlier versions and the
// conversations, all in one folder reached through a File System Access
// directory handle (the desktop folder bridge or the browser's own picker).
//
// The store's record of its folder (`folder` below) is private to these
// modules; callers get only the methods returned by createStore.

import { createContentCache } from '../batched-folder.js';
import { lockRunner, folderGone, withFolderLock } from './disk.js';
import { versionIdSequence } from './ids.js';
import { createScanner, isCurrent } from './walk.js';
import { createSpelling } from './spelling.js';
import { createReads } from './reads.js';
import { createWrites } from './writes.js';
import { createVersions } from './versions.js';
import { createConversations } from './conversations.js';
import { createConversationIndex } from './conversation-search.js';

// Options: `locks` (a Web Locks manager; null for none, default the page's),
// `now` (the clock), `random` (fills id bytes), `cacheBytes` (content cache).
// How long a turn waits for another one's lock before it says so.
const TURN_WAIT_NOTICE_MS = 300;

export function createStore(options = {}) {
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
  // A whole turn of one conversation holds this lock (the saves inside it
  // take their own), so turns started in two pages, two profiles or two
  // copies of the app run one after the other, each on the record the one
  // before left. The wait lasts as long as the other turn, or until Stop;
  // `onWait` is told once when the turn has to wait.
  function withTurnLock(conv, fn, { signal, onWait } = {}) {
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
    const held = webLock(name, () => withFolderLock(folder, name, run, { waitMs: Infinity, signal }), signal);
    return Promise.resolve(held).finally(() => clearTimeout(told));
  }
  let ready = false;
  const waiters = [];

  const scanner = createScanner(folder);
  const spelling = createSpelling(folder, scanner);
  const reads = createReads(folder, scanner, spelling);
  const versions = createVersions(folder);
  const writes = createWrites(folder, scanner, spelling, reads, versions);
  const conversations = createConversations(folder);
  const conversationIndex = createConversationIndex(conversations);

  // Changes with every folder set: a turn started on one folder checks it
  // before each step, tool and save, so nothing of it reaches another.
  let generation = 0;

  function setFolder(handle, name) {
    scanner.stopWatch();
    generation += 1;
    folder.cache.clear();
    folder.root = handle;
    folder.name = name ?? handle?.name ?? '';
    folder.scan = null;
    folder.walking = null;
    folder.unreadableFiles.clear();
  }

  function markReady() {
    ready = true;
    for (const release of waiters.splice(0)) release();
  }

  // The folder has gone: requests wait (as before the first connection)
  // until it is back or another one is picked.
  function markLost() {
    ready = false;
    folder.scan = null;
    folder.walking = null;
    folder.cache.clear();
  }

  function whenReady() {
    if (ready) return Promise.resolve();
    return new Promise((resolve) => waiters.push(resolve));
  }

  return {
    get name() {
      return folder.name;
    },
    get ready() {
      return ready;
    },
    setFolder,
    generation: () => generation,
    markReady,
    markLost,
    folderGone: () => folderGone(folder.root),
    whenReady,
    withLock: folder.withLock,
    withTurnLock,

    // Walks. `lastScan` is the walk the store holds (null before the first);
    // `forgetScan` makes the next read walk the folder again, as after a pause.
    scanFolder: scanner.scanFolder,
    currentScan: scanner.currentScan,
    lastScan: () => folder.scan,
    forgetScan() {
      folder.scan = null;
    },
    // Whether a watch keeps the scan current (no walk per use).
    watched: () => isCurrent(folder),
    // Why the folder is walked rather than watched (null while it is watched
    // or before the first walk).
    unwatchedBecause: () => folder.unwatchedBecause ?? null,
    // Whether the folder holds more entries than are indexed and shown.
    indexLimited: () => Boolean(folder.scan?.limited),
    // What the last walk could not open (folders, and special files such as
    // pipes and sockets) and the files reads could not read since.
    unreadableFolders: () => [
      ...(folder.scan?.unreadable ?? []),
      ...[...folder.unreadableFiles]
        .filter(([p]) => folder.scan?.files.has(p) ?? true)
        .map(([path, reason]) => ({ path, reason, file: true })),
    ],
    entryFor: spelling.entryFor,

    // Files: `getFile` gives a record with its entity tag; `getMany` and
    // `readContent` give contents only; `cachedBytes` is what the content
    // cache holds.
    list: reads.list,
    usage: reads.usage,
    getFile: reads.getFile,
    getMany: reads.getMany,
    readContent: reads.readContent,
    prefetch: reads.prefetch,
    cachedBytes: () => folder.cache.bytes,
    put: writes.put,
    restoreBytes: writes.restoreBytes,
    createFile: writes.createFile,
    removeChecked: writes.removeChecked,
    writeFile: writes.writeFile,
    removeFile: writes.removeFile,

    versionList: versions.versionList,
    readVersion: versions.readVersion,
    saveVersion: versions.saveVersion,
    snapshot: versions.snapshot,
    versionBytes: versions.versionBytes,

    listConversations: async () => {
      const list = await conversations.listConversations();
      conversationIndex.sync(list);
      return list;
    },
    searchConversations: conversationIndex.search,
    renameConversation: conversations.renameConversation,
    loadConversation: conversations.loadConversation,
    saveConversation: conversations.saveConversation,
    updateChange: conversations.updateChange,
    deleteConversation: async (id) => {
      await conversations.deleteConversation(id);
      conversationIndex.forget(id);
    },
  };
}
