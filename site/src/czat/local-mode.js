// On-computer mode of the chat: the user's files, their earlier versions and
// the conversations live in one folder picked on this computer. This is the
// entry the chat page loads; the parts live under ./local/ (the store, the
// routes answering the page's requests, the turn loop, the regex search and
// the folder connection).

import { createStore } from './local/store.js';
import { createApi, handles } from './local/routes.js';
import { turn } from './local/turn.js';
import { createRegexSearch } from './local/regex-search.js';
import { createConnection } from './local/connection.js';
import { requestError } from './local/errors.js';

export * from './local/constants.js';
export { MAX_WALK, MAX_DEPTH, SYSTEM_FILES, skipped } from './folder-rules.js';
export { RequestError, ConflictError, TooLargeError, requestError, largeFileError } from './local/errors.js';
export {
  newVersionId,
  isVersionId,
  vidTime,
  newConversationId,
  etagOf,
  largeEtag,
  sameBytes,
  conversationTitle,
  round6,
} from './local/ids.js';
export { lockRunner } from './local/disk.js';
export { createStore } from './local/store.js';
export { createRegexSearch, regexSearch, REGEX_WORKER_URL, REGEX_TIME_LIMIT_MS } from './local/regex-search.js';
export { forServer, postStep, runTurn, turn } from './local/turn.js';
export { handles, createApi } from './local/routes.js';
export { userKey } from './local/folder-memory.js';

// Answers of the folder's routes; a failure, or a listing (which a folder
// gone from the disk may give from a recent walk, or as empty), has the
// connection look whether the folder is still there, so its loss is said
// plainly instead of as a failed read or an empty folder.
function watchedApi(api, store, connection) {
  return async (method, path, body) => {
    let answer;
    try {
      answer = await api(method, path, body);
    } catch (err) {
      if (await connection.checkFolder()) throw folderGoneError(store);
      throw err;
    }
    const p = String(path).split('?')[0];
    if ((p === '/conversations' || p === '/files') && (await connection.checkFolder())) throw folderGoneError(store);
    return answer;
  };
}

function folderGoneError(store) {
  return requestError(
    'brak_folderu',
    503,
    `Folderu „${store.name}” teraz nie widać. Podłącz go albo wskaż folder ponownie.`,
  );
}

// The mode object the chat page holds.
export function createLocalMode(options = {}) {
  const store = createStore({ locks: options.locks });
  const search = createRegexSearch(options.createWorker);
  const deps = {
    store,
    chatUrl: options.chatUrl,
    authHeader: options.authHeader || (() => ''),
    onUnauthorized: options.onUnauthorized,
    onNotice: options.onNotice,
    fetch: options.fetch,
    regexSearch: search,
    // Turns still at work, a stopped one included until its last save.
    turns: new Set(),
  };
  const connection = createConnection(store, options);
  // Coming back to the window is when a moved or unplugged folder shows.
  globalThis.addEventListener?.('focus', () => connection.checkFolder());
  return {
    init: connection.init,
    pick: connection.pick,
    api: watchedApi(createApi(store, { buildGraph: options.buildGraph }), store, connection),
    handles,
    turn: (body, signal) => turn(deps, body, signal),
    idle: () => Promise.all([...deps.turns]).then(() => undefined),
    store,
    connection,
  };
}
