// The last account answer (GET /me) and model list (GET /models) the chat
// had, kept in the page's IndexedDB so the page can start from them when the
// platform cannot be reached. They belong to one signed-in user: the key is
// a hash of the identity token's subject (its address where it has none), a
// record read back must carry the same owner, and the entries of anyone else
// are dropped whenever the chat starts for another user or nobody is signed
// in. Nothing here is ever written to the console.

import { userKey } from './local/folder-memory.js';

const IDB_NAME = 'vantel-czat-konto';
const IDB_STORE = 'odpowiedzi';

// The names of what is kept, and nothing else.
export const ANSWERS = Object.freeze(['me', 'models']);

// Who the stored identity token names: its subject, else its address, else
// null (no token, or one that cannot be read). The signature is the back
// end's business; this only decides whose answers the page may show.
export function tokenOwner(token) {
  if (typeof token !== 'string') return null;
  const payload = token.split('.')[1];
  if (!payload) return null;
  try {
    const b64 = payload.replace(/-/g, '+').replace(/_/g, '/');
    const text = atob(b64 + '='.repeat((4 - (b64.length % 4)) % 4));
    const claims = JSON.parse(new TextDecoder().decode(Uint8Array.from(text, (c) => c.charCodeAt(0))));
    if (!claims || typeof claims !== 'object') return null;
    if (typeof claims.sub === 'string' && claims.sub) return `sub:${claims.sub}`;
    if (typeof claims.email === 'string' && claims.email) return `email:${claims.email.toLowerCase()}`;
    return null;
  } catch {
    return null;
  }
}

function openDb(idb) {
  return new Promise((resolve, reject) => {
    const open = idb.open(IDB_NAME, 1);
    open.onupgradeneeded = () => open.result.createObjectStore(IDB_STORE);
    open.onerror = () => reject(open.error);
    open.onsuccess = () => resolve(open.result);
  });
}

// One transaction over the store; resolves with what `work` returns once the
// transaction has committed.
async function run(idb, mode, work) {
  const db = await openDb(idb);
  try {
    return await new Promise((resolve, reject) => {
      const tx = db.transaction(IDB_STORE, mode);
      let value;
      Promise.resolve(work(tx.objectStore(IDB_STORE))).then((v) => {
        value = v;
      }, reject);
      tx.oncomplete = () => resolve(value);
      tx.onerror = tx.onabort = () => reject(tx.error);
    });
  } finally {
    db.close();
  }
}

const request = (req) =>
  new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });

// The answers of the user the token names. Every method fails quietly: the
// page then starts as if nothing had been kept, never with someone else's.
export function accountAnswers(token, idb = globalThis.indexedDB) {
  const owner = tokenOwner(token);
  let ownerKey = null;
  const key = () => (ownerKey ||= owner ? userKey(owner) : Promise.resolve(null));

  return {
    owner,
    // The kept answer `name` of this user, or undefined.
    async recall(name) {
      try {
        const k = await key();
        if (!k || !idb || !ANSWERS.includes(name)) return undefined;
        const record = await run(idb, 'readonly', (kv) => request(kv.get(`${k}:${name}`)));
        return record && record.owner === k ? record.body : undefined;
      } catch {
        return undefined;
      }
    },
    async keep(name, body) {
      try {
        const k = await key();
        if (!k || !idb || !ANSWERS.includes(name)) return;
        await run(idb, 'readwrite', (kv) => request(kv.put({ owner: k, body, kept_at: Date.now() }, `${k}:${name}`)));
      } catch {
        // Not kept: the next start without the internet says so.
      }
    },
    // Drops what any other user (or, with no one signed in, anyone) left.
    async dropOthers() {
      try {
        const k = await key();
        if (!idb) return;
        await run(idb, 'readwrite', async (kv) => {
          const keys = await request(kv.getAllKeys());
          for (const each of keys) if (!k || !String(each).startsWith(`${k}:`)) kv.delete(each);
        });
      } catch {
        // Left for the next start to drop.
      }
    },
  };
}

// Sign-out: nothing of anyone's answers stays.
export async function dropAllAnswers(idb = globalThis.indexedDB) {
  try {
    if (idb) await run(idb, 'readwrite', (kv) => request(kv.clear()));
  } catch {
    // The next start of the chat drops them.
  }
}
