// The folder each account worked in last, remembered in IndexedDB (a
// directory handle survives there between visits), keyed by a hash of the
// account's address so the address itself is not stored.

const IDB_NAME = 'vantel-czat-lokalny';
const IDB_STORE = 'kv';

const encoder = new TextEncoder();

export async function userKey(email) {
  const digest = new Uint8Array(
    await globalThis.crypto.subtle.digest('SHA-256', encoder.encode(String(email ?? '').toLowerCase())),
  );
  let hex = '';
  for (const b of digest) hex += b.toString(16).padStart(2, '0');
  return hex.slice(0, 24);
}

function idbRun(mode, work) {
  return new Promise((resolve, reject) => {
    const idb = globalThis.indexedDB;
    if (!idb) {
      reject(new Error('Brak IndexedDB.'));
      return;
    }
    const open = idb.open(IDB_NAME, 1);
    open.onupgradeneeded = () => open.result.createObjectStore(IDB_STORE);
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      let value;
      try {
        const tx = db.transaction(IDB_STORE, mode);
        const req = work(tx.objectStore(IDB_STORE));
        req.onsuccess = () => {
          value = req.result;
        };
        tx.oncomplete = () => {
          db.close();
          resolve(value);
        };
        tx.onerror = tx.onabort = () => {
          db.close();
          reject(tx.error);
        };
      } catch (err) {
        db.close();
        reject(err);
      }
    };
  });
}

// The remembered folder of one account: `recall()` gives the stored record
// ({ handle, name, connectedAt }) or undefined, `remember(handle)` stores it.
export function folderMemory(email) {
  let keyPromise = null;
  const key = () => (keyPromise ||= userKey(email).then((k) => `link:${k}`));
  return {
    async recall() {
      const k = await key();
      return idbRun('readonly', (kv) => kv.get(k));
    },
    async remember(handle) {
      const k = await key();
      await idbRun('readwrite', (kv) => kv.put({ handle, name: handle.name, connectedAt: Date.now() }, k));
    },
  };
}
