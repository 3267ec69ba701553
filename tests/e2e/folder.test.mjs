// Folder handles in Chromium against the real native core and a real folder
// on disk: what the page does through VantelDesktop.folder must show up on
// disk byte for byte, and every failure must reach the page as the exception
// the browser's own folder-access interface would raise.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startHarness } from "./support/harness.mjs";

const FOLDER = "Teczka ąę 🚀 50% + x";
const NAMES = [
  "notatki z zajęć.txt",
  "100% gotowe.md",
  "a+b=c.txt",
  "Zażółć gęślą jaźń.txt",
  "🎉 urodziny 🎂.txt",
  "%41%2F.txt",
];

let h;
let page;
let tmp;
const scratch = [];
const ipcCalls = [];

// Every native command is one request to the command endpoint, so counting
// requests counts exactly the calls the bridge made.
function commandOf(url) {
  const m = /\/__ipc\/([a-z_]+)(?:\?|$)/.exec(new URL(url).pathname);
  return m ? m[1] : null;
}
const callsSince = (mark) => ipcCalls.slice(mark);

async function openRoot(p) {
  await p.evaluate(async () => {
    window.__root = await window.VantelDesktop.folder.showDirectoryPicker();
  });
}

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), "vantel-folder-e2e-"));
  h = await startHarness({ pickFolder: tmp });
  page = h.page;
  page.on("request", (r) => {
    const c = commandOf(r.url());
    if (c) ipcCalls.push(c);
  });
  await page.goto(h.url + "konto/");
  await openRoot(page);
});

after(async () => {
  await h?.close();
  for (const d of [tmp, ...scratch]) if (d) fs.rmSync(d, { recursive: true, force: true });
});

test("picked folder: handle shape, and the browser's own picker is left alone", async () => {
  const r = await page.evaluate(() => ({
    own: Object.keys(window.__root).sort(),
    kind: window.__root.kind,
    name: window.__root.name,
    path: window.__root._path,
    root: window.__root._root,
    nativePicker: typeof window.showDirectoryPicker === "function"
      ? Function.prototype.toString.call(window.showDirectoryPicker).includes("[native code]")
      : "absent",
  }));
  assert.deepEqual(r.own, ["_path", "_root", "kind", "name"]);
  assert.equal(r.kind, "directory");
  assert.equal(r.name, path.basename(tmp));
  assert.equal(r.path, "");
  assert.match(r.root, /^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$/);
  assert.notEqual(r.nativePicker, false);
});

test("round trip of create, write, read, list and remove over awkward names", async () => {
  const read = await page.evaluate(async ({ FOLDER, NAMES }) => {
    const dir = await window.__root.getDirectoryHandle(FOLDER, { create: true });
    for (const name of NAMES) {
      const fh = await dir.getFileHandle(name, { create: true });
      const w = await fh.createWritable();
      await w.write("treść: ");
      await w.write({ type: "write", data: new TextEncoder().encode(name) });
      await w.write(new Blob([" ✓"]));
      await w.close();
    }
    const texts = {};
    for (const name of NAMES) {
      texts[name] = await (await (await dir.getFileHandle(name)).getFile()).text();
    }
    const listed = [];
    for await (const k of dir.keys()) listed.push(k);
    return { texts, listed };
  }, { FOLDER, NAMES });

  const onDisk = path.join(tmp, FOLDER);
  assert.deepEqual(fs.readdirSync(onDisk).sort(), [...NAMES].sort());
  for (const name of NAMES) {
    const expected = "treść: " + name + " ✓";
    assert.equal(fs.readFileSync(path.join(onDisk, name), "utf8"), expected, name);
    assert.equal(read.texts[name], expected, name);
  }
  // Sorted by the names' UTF-8 bytes, as the core lists them.
  const byBytes = [...NAMES].sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
  assert.deepEqual(read.listed, byBytes);

  await page.evaluate(async ({ FOLDER, NAMES }) => {
    const dir = await window.__root.getDirectoryHandle(FOLDER);
    for (const name of NAMES.slice(0, 3)) await dir.removeEntry(name);
  }, { FOLDER, NAMES });
  assert.deepEqual(fs.readdirSync(onDisk).sort(), NAMES.slice(3).sort());

  await page.evaluate((FOLDER) => window.__root.removeEntry(FOLDER, { recursive: true }), FOLDER);
  assert.equal(fs.existsSync(onDisk), false);
});

test("values, keys, entries and async iteration agree with the disk", async () => {
  const base = path.join(tmp, "drzewo");
  fs.mkdirSync(path.join(base, "pod folder"), { recursive: true });
  fs.writeFileSync(path.join(base, "b.txt"), "bb");
  fs.writeFileSync(path.join(base, "Ą.txt"), "ąąą");
  fs.writeFileSync(path.join(base, "pod folder", "głęboko.txt"), "x");
  const r = await page.evaluate(async () => {
    const dir = await window.__root.getDirectoryHandle("drzewo");
    const values = [];
    for await (const v of dir.values()) values.push({ kind: v.kind, name: v.name, path: v._path, own: Object.keys(v).sort() });
    const keys = [];
    for await (const k of dir.keys()) keys.push(k);
    const entries = [];
    for await (const [k, v] of dir.entries()) entries.push([k, v.name, v.kind]);
    const iterated = [];
    for await (const [k, v] of dir) iterated.push([k, v.name, v.kind]);
    const sizes = {};
    for await (const v of dir.values()) if (v.kind === "file") sizes[v.name] = (await v.getFile()).size;
    const sub = await dir.getDirectoryHandle("pod folder");
    const inner = [];
    for await (const v of sub.values()) inner.push(v._path);
    return { values, keys, entries, iterated, sizes, inner };
  });
  assert.deepEqual(r.values, [
    { kind: "file", name: "b.txt", path: "drzewo/b.txt", own: ["_path", "_root", "kind", "name"] },
    { kind: "directory", name: "pod folder", path: "drzewo/pod folder", own: ["_path", "_root", "kind", "name"] },
    { kind: "file", name: "Ą.txt", path: "drzewo/Ą.txt", own: ["_path", "_root", "kind", "name"] },
  ]);
  assert.deepEqual(r.keys, ["b.txt", "pod folder", "Ą.txt"]);
  const pairs = [["b.txt", "b.txt", "file"], ["pod folder", "pod folder", "directory"], ["Ą.txt", "Ą.txt", "file"]];
  assert.deepEqual(r.entries, pairs);
  assert.deepEqual(r.iterated, pairs);
  assert.deepEqual(r.sizes, { "b.txt": 2, "Ą.txt": 6 });
  assert.deepEqual(r.inner, ["drzewo/pod folder/głęboko.txt"]);
});

test("resolve and isSameEntry", async () => {
  fs.mkdirSync(path.join(tmp, "r1", "r2"), { recursive: true });
  fs.writeFileSync(path.join(tmp, "r1", "r2", "plik.txt"), "");
  fs.writeFileSync(path.join(tmp, "r1x"), "");
  const r = await page.evaluate(async () => {
    const root = window.__root;
    const r1 = await root.getDirectoryHandle("r1");
    const r2 = await r1.getDirectoryHandle("r2");
    const f = await r2.getFileHandle("plik.txt");
    let listed = null;
    for await (const v of r2.values()) listed = v;
    const r1x = await root.getFileHandle("r1x");
    const again = await (await root.getDirectoryHandle("r1")).getDirectoryHandle("r2");
    const foreign = window.VantelDesktop.folder.reviveDirectoryHandle({ kind: "directory", _root: "0".repeat(32), _path: "r1", name: "r1" });
    return {
      fromRoot: await root.resolve(f),
      fromR1: await r1.resolve(f),
      self: await r2.resolve(again),
      siblingPrefix: await r1.resolve(r1x),
      upwards: await r2.resolve(r1),
      foreign: await root.resolve(foreign),
      missing: await root.resolve(null),
      sameFile: await f.isSameEntry(listed),
      sameDir: await r2.isSameEntry(again),
      fileVsDir: await r1x.isSameEntry(window.VantelDesktop.folder.reviveDirectoryHandle({ kind: "directory", _root: root._root, _path: "r1x" })),
      otherRoot: await r1.isSameEntry(foreign),
      different: await r1.isSameEntry(r2),
    };
  });
  assert.deepEqual(r, {
    fromRoot: ["r1", "r2", "plik.txt"],
    fromR1: ["r2", "plik.txt"],
    self: [],
    siblingPrefix: null,
    upwards: null,
    foreign: null,
    missing: null,
    sameFile: true,
    sameDir: true,
    fileVsDir: false,
    otherRoot: false,
    different: false,
  });
});

test("a directory handle stored in IndexedDB works again after a reload", async () => {
  fs.mkdirSync(path.join(tmp, "zapisany"), { recursive: true });
  fs.writeFileSync(path.join(tmp, "zapisany", "w środku.txt"), "z bazy");
  await page.evaluate(async () => {
    const sub = await window.__root.getDirectoryHandle("zapisany");
    const db = await new Promise((ok, fail) => {
      const rq = indexedDB.open("vantel-folder-e2e", 1);
      rq.onupgradeneeded = () => rq.result.createObjectStore("handles");
      rq.onsuccess = () => ok(rq.result);
      rq.onerror = () => fail(rq.error);
    });
    await new Promise((ok, fail) => {
      const tx = db.transaction("handles", "readwrite");
      tx.objectStore("handles").put(window.__root, "root");
      tx.objectStore("handles").put(sub, "sub");
      tx.oncomplete = ok;
      tx.onerror = () => fail(tx.error);
    });
    db.close();
  });
  await page.reload();
  const r = await page.evaluate(async () => {
    const db = await new Promise((ok, fail) => {
      const rq = indexedDB.open("vantel-folder-e2e", 1);
      rq.onsuccess = () => ok(rq.result);
      rq.onerror = () => fail(rq.error);
    });
    const get = (key) => new Promise((ok, fail) => {
      const rq = db.transaction("handles").objectStore("handles").get(key);
      rq.onsuccess = () => ok(rq.result);
      rq.onerror = () => fail(rq.error);
    });
    const storedRoot = await get("root");
    const storedSub = await get("sub");
    db.close();
    const { reviveDirectoryHandle } = window.VantelDesktop.folder;
    const root = reviveDirectoryHandle(storedRoot);
    const sub = reviveDirectoryHandle(storedSub);
    const names = [];
    for await (const k of sub.keys()) names.push(k);
    const text = await (await (await sub.getFileHandle("w środku.txt")).getFile()).text();
    window.__root = root;
    return {
      stored: Object.keys(storedRoot).sort(),
      subPath: sub._path,
      names,
      text,
      permission: await root.queryPermission(),
      relation: await root.resolve(sub),
    };
  });
  assert.deepEqual(r, {
    stored: ["_path", "_root", "kind", "name"],
    subPath: "zapisany",
    names: ["w środku.txt"],
    text: "z bazy",
    permission: "granted",
    relation: ["zapisany"],
  });
});

test("getFile reuses listing metadata once and only while it is fresh", async () => {
  fs.mkdirSync(path.join(tmp, "meta"), { recursive: true });
  for (const n of ["1.txt", "2.txt", "3.txt"]) fs.writeFileSync(path.join(tmp, "meta", n), n);
  await page.evaluate(async () => {
    window.__meta = await window.__root.getDirectoryHandle("meta");
  });

  let mark = ipcCalls.length;
  const sizes = await page.evaluate(async () => {
    const out = [];
    for await (const v of window.__meta.values()) out.push((await v.getFile()).size);
    return out;
  });
  assert.deepEqual(sizes, [5, 5, 5]);
  assert.deepEqual(callsSince(mark), ["folder_list"], "one listing, no stat per file");

  mark = ipcCalls.length;
  await page.evaluate(async () => {
    for await (const v of window.__meta.values()) {
      await v.getFile();
      await v.getFile();
    }
  });
  assert.deepEqual(callsSince(mark), ["folder_list", "folder_stat", "folder_stat", "folder_stat"],
    "a second getFile on the same handle asks the core");

  mark = ipcCalls.length;
  const late = await page.evaluate(async () => {
    const handles = [];
    for await (const v of window.__meta.values()) handles.push(v);
    await new Promise((r) => setTimeout(r, 1100));
    return (await handles[0].getFile()).name;
  });
  assert.equal(late, "1.txt");
  assert.deepEqual(callsSince(mark), ["folder_list", "folder_stat"], "stale listing metadata is not used");

  mark = ipcCalls.length;
  const afterWrite = await page.evaluate(async () => {
    const fh = await window.__meta.getFileHandle("1.txt");
    await fh.getFile(); // uses and clears the stat that came with the handle
    const w = await fh.createWritable();
    await w.write("dłuższa treść");
    await w.close();
    return (await fh.getFile()).size;
  });
  assert.equal(afterWrite, Buffer.byteLength("dłuższa treść"));
  assert.deepEqual(callsSince(mark), ["folder_stat", "folder_write"], "the written entry serves the next getFile");
});

test("every failure reaches the page with the browser exception's name and message", async () => {
  const big = "duży.bin";
  fs.mkdirSync(path.join(tmp, "błędy", "pełny"), { recursive: true });
  fs.writeFileSync(path.join(tmp, "błędy", "pełny", "x"), "x");
  fs.writeFileSync(path.join(tmp, "błędy", "plik.txt"), "p");
  fs.mkdirSync(path.join(tmp, "błędy", "rodzic"));
  fs.mkdirSync(path.join(tmp, "błędy", "zniknie"));
  fs.mkdirSync(path.join(tmp, "błędy", "podmieniony"));
  // Sparse: over the limit without writing 100 MB.
  const fd = fs.openSync(path.join(tmp, "błędy", big), "w");
  fs.ftruncateSync(fd, 104857601);
  fs.closeSync(fd);
  const outside = fs.mkdtempSync(path.join(os.tmpdir(), "vantel-folder-outside-"));
  scratch.push(outside);
  fs.writeFileSync(path.join(outside, "tajne.txt"), "sekret");
  fs.symlinkSync(outside, path.join(tmp, "błędy", "skrót"));

  // Handles whose entries the test changes on disk before closing the writer.
  await page.evaluate(async () => {
    const d = await window.__root.getDirectoryHandle("błędy");
    const gone = await d.getDirectoryHandle("zniknie");
    const parent = await d.getDirectoryHandle("rodzic");
    const swapped = await d.getDirectoryHandle("podmieniony");
    window.__late = {
      parentGone: await (await gone.getFileHandle("a.txt", { create: true })).createWritable(),
      parentFile: await (await parent.getFileHandle("b.txt", { create: true })).createWritable(),
      viaLink: await (await swapped.getFileHandle("c.txt", { create: true })).createWritable(),
    };
  });
  fs.rmSync(path.join(tmp, "błędy", "zniknie"), { recursive: true });
  fs.rmSync(path.join(tmp, "błędy", "rodzic"), { recursive: true });
  fs.writeFileSync(path.join(tmp, "błędy", "rodzic"), "teraz plik");
  fs.rmSync(path.join(tmp, "błędy", "podmieniony"), { recursive: true });
  fs.symlinkSync(outside, path.join(tmp, "błędy", "podmieniony"));

  const results = await page.evaluate(async () => {
    const { reviveDirectoryHandle } = window.VantelDesktop.folder;
    const root = window.__root;
    const d = await root.getDirectoryHandle("błędy");
    const unknown = reviveDirectoryHandle({ kind: "directory", _root: "f".repeat(32), name: "stary" });
    const through = reviveDirectoryHandle({ kind: "directory", _root: root._root, _path: "błędy/skrót", name: "skrót" });
    const closed = await (await d.getFileHandle("zamknięty.txt", { create: true })).createWritable();
    await closed.close();
    const aborted = await (await d.getFileHandle("przerwany.txt", { create: true })).createWritable();
    await aborted.abort();
    const open = await (await d.getFileHandle("otwarty.txt", { create: true })).createWritable();
    const cases = {
      "bad name": () => d.getFileHandle("a/b"),
      "dot-dot": () => d.getDirectoryHandle(".."),
      "no folder": () => d.getDirectoryHandle("brak"),
      "file for folder": () => d.getDirectoryHandle("plik.txt"),
      "no file": () => d.getFileHandle("brak.txt"),
      "folder for file": () => d.getFileHandle("pełny"),
      "unknown root, permission": () => unknown.requestPermission(),
      "positioned write": () => open.write({ type: "write", position: 0, data: "x" }),
      "seek": () => open.seek(1),
      "truncate": () => open.truncate(0),
      "write after close": () => closed.write("x"),
      "close after close": () => closed.close(),
      "write after abort": () => aborted.write("x"),
      "unsupported data": () => open.write(42),
      // Native failures, passed through as they come.
      "unknown root, command": () => unknown.getFileHandle("x.txt"),
      "windows name": () => d.getFileHandle("con.txt", { create: true }),
      "not empty": () => d.removeEntry("pełny"),
      "missing entry removed": () => d.removeEntry("brak.txt"),
      "read over the limit": async () => (await (await d.getFileHandle("duży.bin")).getFile()).arrayBuffer(),
      "link itself": () => d.getDirectoryHandle("skrót"),
      "path through a link": () => through.getFileHandle("tajne.txt"),
      "listing through a link": async () => { for await (const _ of through.values()); },
      "create through a link": () => through.getFileHandle("nowy.txt", { create: true }),
      "write once a link replaced the folder": () => window.__late.viaLink.close(),
      "parent gone": () => window.__late.parentGone.close(),
      "parent is a file": () => window.__late.parentFile.close(),
      "write over the limit": async () => {
        const w = await (await d.getFileHandle("za duży.bin", { create: true })).createWritable();
        // Printable bytes: the driver's log of the request carries the body
        // as text, and zero bytes would be escaped to six times its size.
        await w.write(new Uint8Array(104857601).fill(0x61));
        return w.close();
      },
    };
    const out = {};
    for (const [label, run] of Object.entries(cases)) {
      try {
        await run();
        out[label] = "no exception";
      } catch (e) {
        out[label] = [e instanceof TypeError ? "type error" : e instanceof DOMException ? e.name : "other " + e.name, e.message];
      }
    }
    return out;
  });

  const notSupported = ["NotSupportedError", "Aplikacja zapisuje plik tylko w całości"];
  const closedMsg = ["type error", "Zapis jest już zamknięty"];
  const throughLink = (p) => ["NotAllowedError", "„" + p + "” prowadzi przez dowiązanie poza folder"];
  assert.deepEqual(results, {
    "bad name": ["type error", "Niepoprawna nazwa: a/b"],
    "dot-dot": ["type error", "Niepoprawna nazwa: .."],
    "no folder": ["NotFoundError", "Nie ma folderu „błędy/brak”."],
    "file for folder": ["TypeMismatchError", "„błędy/plik.txt” to plik, nie folder."],
    "no file": ["NotFoundError", "Nie ma pliku „błędy/brak.txt”."],
    "folder for file": ["TypeMismatchError", "„błędy/pełny” to folder, nie plik."],
    "unknown root, permission": ["NotFoundError", "Aplikacja nie zna już tego folderu. Wskaż go ponownie."],
    "positioned write": notSupported,
    "seek": notSupported,
    "truncate": notSupported,
    "write after close": closedMsg,
    "close after close": closedMsg,
    "write after abort": closedMsg,
    "unsupported data": ["type error", "Nieobsługiwany rodzaj danych do zapisu"],
    "unknown root, command": ["NotFoundError", "aplikacja nie zna tego folderu, wskaż go ponownie"],
    "windows name": ["type error", "nazwa „con.txt” jest niedozwolona w Windows"],
    "not empty": ["InvalidModificationError", "folder „błędy/pełny” nie jest pusty"],
    "missing entry removed": ["NotFoundError", "nie ma: błędy/brak.txt"],
    "read over the limit": ["QuotaExceededError", "„błędy/duży.bin” ma ponad 100 MB"],
    "link itself": throughLink("błędy/skrót"),
    "path through a link": throughLink("błędy/skrót/tajne.txt"),
    "listing through a link": throughLink("błędy/skrót"),
    "create through a link": throughLink("błędy/skrót/nowy.txt"),
    "write once a link replaced the folder": throughLink("błędy/podmieniony/c.txt"),
    "parent gone": ["NotFoundError", "nie ma: folder nadrzędny"],
    "parent is a file": ["TypeMismatchError", "folder nadrzędny jest plikiem"],
    "write over the limit": ["QuotaExceededError", "plik ma ponad 100 MB"],
  });
  // Nothing leaked outside the folder, and refused writes left nothing behind.
  assert.deepEqual(fs.readdirSync(outside), ["tajne.txt"]);
  assert.equal(fs.statSync(path.join(tmp, "błędy", "za duży.bin")).size, 0);
  assert.equal(fs.readdirSync(path.join(tmp, "błędy")).filter((n) => n.includes(".vantel-")).length, 0);
});

test("an unexpected read answer from the host is a NotReadableError", async () => {
  fs.writeFileSync(path.join(tmp, "dziwny.txt"), "abc");
  const pattern = "**/__ipc/folder_read";
  await page.route(pattern, (route) => route.fulfill({ status: 200, contentType: "application/json", body: '"nie bajty"' }));
  try {
    const r = await page.evaluate(async () => {
      try {
        await (await (await window.__root.getFileHandle("dziwny.txt")).getFile()).text();
        return "no exception";
      } catch (e) {
        return [e.name, e.message, e instanceof DOMException];
      }
    });
    assert.deepEqual(r, ["NotReadableError", "Nieoczekiwana odpowiedź aplikacji przy odczycie pliku", true]);
  } finally {
    await page.unroute(pattern);
  }
});

test("a 50 MiB file goes to disk and back byte for byte", async () => {
  const size = 50 * 1024 * 1024;
  const written = await page.evaluate(async (size) => {
    const data = new Uint8Array(size);
    for (let at = 0; at < size; at += 65536) crypto.getRandomValues(data.subarray(at, at + 65536));
    const hex = (buf) => Array.from(new Uint8Array(buf), (b) => b.toString(16).padStart(2, "0")).join("");
    const fh = await window.__root.getFileHandle("duży plik.bin", { create: true });
    const w = await fh.createWritable();
    // Several chunks of different kinds, joined on close.
    await w.write(data.subarray(0, 1000));
    await w.write(new Blob([data.subarray(1000, size - 7)]));
    await w.write(data.buffer.slice(size - 7));
    await w.close();
    return hex(await crypto.subtle.digest("SHA-256", data));
  }, size);
  const file = path.join(tmp, "duży plik.bin");
  const onDisk = createHash("sha256").update(fs.readFileSync(file)).digest("hex");
  assert.equal(onDisk, written);

  const back = await page.evaluate(async () => {
    const hex = (buf) => Array.from(new Uint8Array(buf), (b) => b.toString(16).padStart(2, "0")).join("");
    const f = await (await window.__root.getFileHandle("duży plik.bin")).getFile();
    const bytes = await f.bytes();
    return { size: f.size, length: bytes.byteLength, sha: hex(await crypto.subtle.digest("SHA-256", bytes)) };
  });
  assert.deepEqual(back, { size, length: size, sha: onDisk });
  fs.rmSync(file);
});

test("permission follows the folder on disk: deleted, then re-created", async () => {
  const name = path.basename(tmp);
  const moved = tmp + "-przeniesiony";
  scratch.push(moved);
  fs.renameSync(tmp, moved);
  try {
    const gone = await page.evaluate(async () => {
      // A handle revived without its name still names the folder the
      // registry knows.
      const nameless = window.VantelDesktop.folder.reviveDirectoryHandle({ kind: "directory", _root: window.__root._root });
      const out = { query: await window.__root.queryPermission() };
      for (const [label, hd] of [["stored", window.__root], ["nameless", nameless]]) {
        try {
          out[label] = await hd.requestPermission();
        } catch (e) {
          out[label] = [e.name, e.message];
        }
      }
      return out;
    });
    const msg = "Nie widzę folderu „" + name + "”: mógł zostać przeniesiony, usunięty albo dysk jest odłączony.";
    assert.deepEqual(gone, { query: "prompt", stored: ["NotFoundError", msg], nameless: ["NotFoundError", msg] });
  } finally {
    fs.rmSync(moved, { recursive: true, force: true });
  }

  fs.mkdirSync(tmp);
  const back = await page.evaluate(async () => {
    const root = window.__root;
    const out = { request: await root.requestPermission(), query: await root.queryPermission() };
    const w = await (await root.getFileHandle("po powrocie.txt", { create: true })).createWritable();
    await w.write("znowu jest");
    await w.close();
    return out;
  });
  assert.deepEqual(back, { request: "granted", query: "granted" });
  assert.equal(fs.readFileSync(path.join(tmp, "po powrocie.txt"), "utf8"), "znowu jest");
});

test("a cancelled picker is an AbortError", async () => {
  const cancelled = await startHarness({ pickCancel: true });
  try {
    await cancelled.page.goto(cancelled.url + "konto/");
    const r = await cancelled.page.evaluate(async () => {
      try {
        await window.VantelDesktop.folder.showDirectoryPicker({ mode: "readwrite" });
        return "no exception";
      } catch (e) {
        return [e.name, e.message, e instanceof DOMException];
      }
    });
    assert.deepEqual(r, ["AbortError", "Wybór folderu anulowany.", true]);
  } finally {
    await cancelled.close();
  }
});
