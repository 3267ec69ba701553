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
  };
  const connection = createConnection(store, options);
  return {
    init: connection.init,
    pick: connection.pick,
    api: createApi(store, { buildGraph: options.buildGraph }),
    handles,
    turn: (body, signal) => turn(deps, body, signal),
    store,
    connection,
  };
}
