// Aho-Corasick over UTF-16 code units: the one pass over a text that finds
// every mention literal it holds, so that the per-target checks run only
// where their literal occurs.

/**
 * Aho-Corasick automaton over UTF-16 code units. `findIn(text)` returns the
 * indices of the literals occurring anywhere in the text, found in one pass;
 * `positionsOf(id)` then gives the start offsets of that literal in the same
 * text.
 */
export function createLiteralMatcher(literals) {
  // Build the trie with Maps keyed by code unit; node 0 is the root.
  const trie = [new Map()];
  const outputs = [null]; // literal ids ending exactly at a node
  literals.forEach((lit, id) => {
    if (lit.length === 0) return;
    let node = 0;
    for (let i = 0; i < lit.length; i++) {
      const c = lit.charCodeAt(i);
      let child = trie[node].get(c);
      if (child === undefined) {
        child = trie.length;
        trie.push(new Map());
        outputs.push(null);
        trie[node].set(c, child);
      }
      node = child;
    }
    (outputs[node] ||= []).push(id);
  });

  // Compact transitions for the scan: a full table at the root (where the
  // scan spends most of its time), one inline edge for the many chain nodes
  // of a trie, a Map only where a node branches.
  const count = trie.length;
  const used = new Uint8Array(65536);
  for (const lit of literals) for (let i = 0; i < lit.length; i++) used[lit.charCodeAt(i)] = 1;
  const rootNext = new Int32Array(65536);
  for (const [c, child] of trie[0]) rootNext[c] = child;
  const soleChar = new Int32Array(count).fill(-1);
  const soleNext = new Int32Array(count);
  const branches = new Array(count).fill(null);
  for (let n = 1; n < count; n++) {
    const kids = trie[n];
    if (kids.size === 1) {
      const [[c, child]] = kids;
      soleChar[n] = c;
      soleNext[n] = child;
    } else if (kids.size > 1) branches[n] = kids;
  }
  const step = (node, c) => {
    if (node === 0) return rootNext[c];
    if (soleChar[node] === c) return soleNext[node];
    const kids = branches[node];
    if (kids === null) return -1;
    const next = kids.get(c);
    return next === undefined ? -1 : next;
  };

  // Breadth-first failure links, and for each node the nearest node on its
  // failure chain (itself included) that ends a literal.
  const fail = new Int32Array(count);
  const report = new Int32Array(count).fill(-1);
  const queue = [];
  for (const child of trie[0].values()) {
    queue.push(child);
    report[child] = outputs[child] ? child : -1;
  }
  for (let q = 0; q < queue.length; q++) {
    const node = queue[q];
    for (const [c, child] of trie[node]) {
      let f = fail[node];
      let target = step(f, c);
      while (target === -1) {
        f = fail[f];
        target = step(f, c);
      }
      fail[child] = target;
      report[child] = outputs[child] ? child : report[target];
      queue.push(child);
    }
  }
  const lengths = literals.map((l) => l.length);

  const seen = new Int32Array(literals.length);
  const positions = new Array(literals.length);
  let stamp = 0;
  return {
    findIn(text) {
      stamp++;
      const found = [];
      let node = 0;
      for (let i = 0; i < text.length; i++) {
        const c = text.charCodeAt(i);
        // A code unit that no literal contains ends every partial match.
        if (used[c] === 0) {
          node = 0;
          continue;
        }
        let next = step(node, c);
        while (next === -1) {
          node = fail[node];
          next = step(node, c);
        }
        node = next;
        for (let out = report[node]; out !== -1; out = report[fail[out]]) {
          const ids = outputs[out];
          for (let k = 0; k < ids.length; k++) {
            const id = ids[k];
            const at = i + 1 - lengths[id];
            if (seen[id] !== stamp) {
              seen[id] = stamp;
              positions[id] = [at];
              found.push(id);
            } else positions[id].push(at);
          }
        }
      }
      return found;
    },
    positionsOf(id) {
      return seen[id] === stamp ? positions[id] : [];
    },
  };
}
