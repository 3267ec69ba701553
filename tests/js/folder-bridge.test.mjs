// The folder handle script against a scripted host: what it asks of the core
// and how it turns answers and native errors into page objects.
import { test } from "node:test";
import assert from "node:assert/strict";
import { installFolderAccess } from "../../desktop/folder/install.js";

// A stand-in window with its own clock; the handles are installed on it as
// the module entry installs them on the page's window.
function load(answer, { withHost = true, now = () => 0 } = {}) {
  const calls = [];
  const ctx = { showDirectoryPicker: "native-picker" };
  if (withHost) {
    ctx.__HOST__ = {
      core: {
        invoke: async (cmd, args, options) => {
          calls.push({ cmd, args, options });
          return answer(cmd, args, options);
        },
      },
    };
  }
  installFolderAccess(ctx, { now });
  return { ctx, calls, folder: ctx.VantelDesktop?.folder };
}

// Compared by their JSON form: own enumerable fields only.
const plain = (o) => JSON.parse(JSON.stringify(o));
const entry = (name, kind = "file", size = 3) => ({ name, kind, size, mtime: 1700000000123.7 });

test("without the host object nothing is defined and the browser picker is untouched", () => {
  const { ctx } = load(() => null, { withHost: false });
  assert.equal(ctx.VantelDesktop, undefined);
  assert.equal(ctx.showDirectoryPicker, "native-picker");
  const withHost = load(() => null);
  assert.equal(withHost.ctx.showDirectoryPicker, "native-picker");
  assert.equal(typeof withHost.folder.showDirectoryPicker, "function");
});

test("native error texts become exceptions of the same name", async () => {
  const cases = [
    ["NotFoundError: aplikacja nie zna tego folderu, wskaż go ponownie", "NotFoundError", "aplikacja nie zna tego folderu, wskaż go ponownie"],
    ["TypeError: treść pliku musi być bajtami", "TypeError", "treść pliku musi być bajtami"],
    ["brak dwukropka", "NotReadableError", "brak dwukropka"],
    [": zaczyna się od dwukropka", "NotReadableError", ": zaczyna się od dwukropka"],
    ["Not Found: spacja w nazwie", "NotReadableError", "spacja w nazwie"],
    ["QuotaExceededError: a: b", "QuotaExceededError", "a: b"],
  ];
  for (const [text, name, message] of cases) {
    const { folder } = load(() => { throw text; });
    const dir = folder.reviveDirectoryHandle({ kind: "directory", _root: "r", name: "n" });
    await assert.rejects(dir.getDirectoryHandle("x"), (e) => {
      assert.equal(e.name, name, text);
      assert.equal(e.message, message, text);
      if (name === "TypeError") assert.ok(e instanceof TypeError);
      return true;
    });
  }
});

test("bad child names are refused before any native call", async () => {
  const { folder, calls } = load(() => null);
  const dir = folder.reviveDirectoryHandle({ kind: "directory", _root: "r" });
  for (const bad of ["", ".", "..", "a/b", "a\\b"]) {
    await assert.rejects(dir.getFileHandle(bad), { name: "TypeError", message: "Niepoprawna nazwa: " + bad });
    await assert.rejects(dir.getDirectoryHandle(bad), TypeError);
    await assert.rejects(dir.removeEntry(bad), TypeError);
  }
  assert.equal(calls.length, 0);
});

test("listing yields handles with plain own properties and fresh metadata serves one getFile", async () => {
  let clock = 5000;
  const { folder, calls } = load((cmd, args) => {
    if (cmd === "folder_list") return [entry("sub", "directory", 0), entry("a b.txt")];
    if (cmd === "folder_stat") return entry("a b.txt", "file", 9);
    return null;
  }, { now: () => clock });
  const root = folder.reviveDirectoryHandle({ kind: "directory", _root: "r", _path: "x", name: "x" });
  const seen = [];
  for await (const [name, h] of root) seen.push([name, h.kind, h._path, Object.keys(h).join(",")]);
  assert.deepEqual(seen, [
    ["sub", "directory", "x/sub", "kind,name,_root,_path"],
    ["a b.txt", "file", "x/a b.txt", "kind,name,_root,_path"],
  ]);
  const handles = [];
  for await (const h of root.values()) handles.push(h);
  const file = handles[1];
  clock += 999;
  const f1 = await file.getFile();
  assert.equal(f1.size, 3);
  assert.equal(f1.lastModified, 1700000000123);
  assert.equal(calls.filter((c) => c.cmd === "folder_stat").length, 0);
  const f2 = await file.getFile();  // second use: asks again
  assert.equal(f2.size, 9);
  assert.equal(calls.filter((c) => c.cmd === "folder_stat").length, 1);

  const late = [];
  for await (const h of root.values()) late.push(h);
  clock += 1000;  // exactly META_FRESH_MS later: stale
  await late[1].getFile();
  assert.equal(calls.filter((c) => c.cmd === "folder_stat").length, 2);
});

test("listing metadata ages from when the listing came, not from when each handle is taken", async () => {
  let clock = 0;
  const { folder, calls } = load((cmd) => {
    if (cmd === "folder_list") return [entry("a"), entry("b")];
    if (cmd === "folder_stat") return entry("b", "file", 7);
    return null;
  }, { now: () => clock });
  const dir = folder.reviveDirectoryHandle({ kind: "directory", _root: "r" });
  const sizes = [];
  for await (const h of dir.values()) {
    sizes.push((await h.getFile()).size);
    clock += 1500;  // a slow step of the walk
  }
  assert.deepEqual(sizes, [3, 7]);
  assert.deepEqual(calls.map((c) => c.cmd), ["folder_list", "folder_stat"]);
});

test("create takes any truthy value; a writable keeping the old data is refused", async () => {
  const { folder, calls } = load((cmd) => (cmd === "folder_create_file" || cmd === "folder_write" ? entry("n.txt", "file", 0) : null));
  const dir = folder.reviveDirectoryHandle({ kind: "directory", _root: "r" });
  const file = await dir.getFileHandle("n.txt", { create: 1 });
  await dir.getDirectoryHandle("d", { create: "tak" });
  assert.deepEqual(calls.map((c) => c.cmd), ["folder_create_file", "folder_mkdir"]);
  await assert.rejects(file.createWritable({ keepExistingData: true }),
    { name: "NotSupportedError", message: "Aplikacja zapisuje plik tylko w całości" });
  const w = await file.createWritable({ keepExistingData: false });
  await w.write("x");
  await w.close();
  assert.equal(calls.at(-1).cmd, "folder_write");
});

test("expected kinds and missing entries give the named exceptions", async () => {
  const answers = { "x/f": entry("f"), "x/d": entry("d", "directory", 0) };
  const { folder } = load((cmd, args) => (cmd === "folder_stat" ? answers[args.path] ?? null : null));
  const dir = folder.reviveDirectoryHandle({ kind: "directory", _root: "r", _path: "x" });
  await assert.rejects(dir.getDirectoryHandle("nic"), { name: "NotFoundError", message: "Nie ma folderu „x/nic”." });
  await assert.rejects(dir.getDirectoryHandle("f"), { name: "TypeMismatchError", message: "„x/f” to plik, nie folder." });
  await assert.rejects(dir.getFileHandle("nic"), { name: "NotFoundError", message: "Nie ma pliku „x/nic”." });
  await assert.rejects(dir.getFileHandle("d"), { name: "TypeMismatchError", message: "„x/d” to folder, nie plik." });
  assert.equal((await dir.getFileHandle("f")).name, "f");
});

test("writes are whole-file only and go out in one call with the encoded path", async () => {
  // A file handle for a new name, made the way a page does it.
  const created = load((cmd, args) => {
    if (cmd === "folder_create_file") return entry("ż %+.txt", "file", 0);
    if (cmd === "folder_write") return entry("ż %+.txt", "file", 6);
    return null;
  });
  const d2 = created.folder.reviveDirectoryHandle({ kind: "directory", _root: "r", _path: "a" });
  const file = await d2.getFileHandle("ż %+.txt", { create: true });
  const w = await file.createWritable();
  await w.write("ab");
  await w.write(new Uint8Array([99]).buffer);
  await w.write({ type: "write", data: new Blob(["d"]) });
  await w.write(new Uint16Array([0x6665]));
  await assert.rejects(w.write({ type: "write", position: 0, data: "x" }), { name: "NotSupportedError", message: "Aplikacja zapisuje plik tylko w całości" });
  await assert.rejects(w.write({ type: "seek", position: 1 }), { name: "NotSupportedError" });
  await assert.rejects(w.seek(0), { name: "NotSupportedError" });
  await assert.rejects(w.truncate(0), { name: "NotSupportedError" });
  await assert.rejects(w.write(42), { name: "TypeError", message: "Nieobsługiwany rodzaj danych do zapisu" });
  await w.close();
  const write = created.calls.find((c) => c.cmd === "folder_write");
  assert.deepEqual([...write.args], [97, 98, 99, 100, 0x65, 0x66]);
  assert.deepEqual(plain(write.options.headers), { "x-vantel-root": "r", "x-vantel-path": "a%2F%C5%BC%20%25%2B.txt" });
  await assert.rejects(w.close(), { name: "TypeError", message: "Zapis jest już zamknięty" });
  await assert.rejects(w.write("x"), { name: "TypeError", message: "Zapis jest już zamknięty" });
  // The written entry is the file's metadata now: no stat needed.
  assert.equal((await file.getFile()).size, 6);
  assert.equal(created.calls.filter((c) => c.cmd === "folder_stat").length, 0);

  const empty = await file.createWritable();
  await empty.close();
  assert.equal(created.calls.filter((c) => c.cmd === "folder_write").at(-1).args.byteLength, 0);
  const aborted = await file.createWritable();
  await aborted.write("zz");
  await aborted.abort();
  await assert.rejects(aborted.close(), TypeError);
  assert.equal(created.calls.filter((c) => c.cmd === "folder_write").length, 2);
});

test("read results of every accepted shape, and an unexpected one", async () => {
  for (const [result, expected] of [
    [new Uint8Array([1, 2, 3]).buffer, [1, 2, 3]],
    [new Uint8Array([9, 1, 2, 3, 9]).subarray(1, 4), [1, 2, 3]],
    [[1, 2, 3], [1, 2, 3]],
    [new ArrayBuffer(0), []],
  ]) {
    const { folder } = load((cmd) => (cmd === "folder_stat" ? entry("f") : result));
    const dir = folder.reviveDirectoryHandle({ kind: "directory", _root: "r" });
    const f = await (await dir.getFileHandle("f")).getFile();
    assert.deepEqual([...(await f.bytes())], expected);
  }
  const { folder } = load((cmd) => (cmd === "folder_stat" ? entry("f") : { nope: 1 }));
  const f = await (await folder.reviveDirectoryHandle({ kind: "directory", _root: "r" }).getFileHandle("f")).getFile();
  await assert.rejects(f.arrayBuffer(), { name: "NotReadableError", message: "Nieoczekiwana odpowiedź aplikacji przy odczycie pliku" });
  const bom = load((cmd) => (cmd === "folder_stat" ? entry("f") : new Uint8Array([0xef, 0xbb, 0xbf, 0x7a, 0xff]).buffer));
  const t = await (await bom.folder.reviveDirectoryHandle({ kind: "directory", _root: "r" }).getFileHandle("f")).getFile();
  assert.equal(await t.text(), "z\uFFFD");
});

test("picker, revive, resolve and sameness", async () => {
  const picked = load((cmd) => (cmd === "folder_pick" ? { id: "abc", name: "Notatki" } : null));
  const root = await picked.folder.showDirectoryPicker({ mode: "readwrite" });
  assert.deepEqual({ ...root }, { kind: "directory", name: "Notatki", _root: "abc", _path: "" });
  assert.deepEqual(plain(picked.calls[0].args), {});
  const cancelled = load(() => null);
  await assert.rejects(cancelled.folder.showDirectoryPicker(), { name: "AbortError", message: "Wybór folderu anulowany." });

  const { reviveDirectoryHandle: revive } = picked.folder;
  for (const bad of [null, undefined, "x", { kind: "file", _root: "a" }, { kind: "directory", _root: "" }, { kind: "directory" }]) {
    assert.equal(revive(bad), null);
  }
  assert.deepEqual({ ...revive({ kind: "directory", _root: "a", _path: 5 }) }, { kind: "directory", name: "", _root: "a", _path: "" });

  const top = revive({ kind: "directory", _root: "a", _path: "" });
  const deep = revive({ kind: "directory", _root: "a", _path: "x/y" });
  const x = revive({ kind: "directory", _root: "a", _path: "x" });
  const xy2 = revive({ kind: "directory", _root: "a", _path: "xy/z" });
  assert.deepEqual(plain(await top.resolve(deep)), ["x", "y"]);
  assert.deepEqual(plain(await x.resolve(deep)), ["y"]);
  assert.equal(await x.resolve(xy2), null);
  assert.deepEqual(plain(await x.resolve(x)), []);
  assert.equal(await x.resolve(revive({ kind: "directory", _root: "b", _path: "x/y" })), null);
  assert.equal(await x.resolve(null), null);
  assert.equal(await x.isSameEntry(revive({ kind: "directory", _root: "a", _path: "x" })), true);
  assert.equal(await x.isSameEntry(deep), false);
  assert.equal(await x.isSameEntry(undefined), false);
});

test("permissions follow the registry and the disk only", async () => {
  for (const [status, query, request] of [
    [{ known: true, exists: true, name: "N" }, "granted", "granted"],
    [{ known: false, exists: false, name: "" }, "prompt", "Aplikacja nie zna już tego folderu. Wskaż go ponownie."],
    [{ known: true, exists: false, name: "Notatki" }, "prompt", "Nie widzę folderu „Notatki”: mógł zostać przeniesiony, usunięty albo dysk jest odłączony."],
    [{ known: true, exists: false, name: "" }, "prompt", "Nie widzę folderu „Zapisany”: mógł zostać przeniesiony, usunięty albo dysk jest odłączony."],
  ]) {
    const { folder } = load(() => status);
    const h = folder.reviveDirectoryHandle({ kind: "directory", _root: "a", name: "Zapisany" });
    assert.equal(await h.queryPermission(), query);
    if (request === "granted") assert.equal(await h.requestPermission({ mode: "readwrite" }), "granted");
    else await assert.rejects(h.requestPermission(), { name: "NotFoundError", message: request });
  }
});

test("removeEntry passes recursive only when asked", async () => {
  const { folder, calls } = load(() => null);
  const h = folder.reviveDirectoryHandle({ kind: "directory", _root: "a", _path: "p" });
  await h.removeEntry("x");
  await h.removeEntry("y", { recursive: 1 });
  assert.deepEqual(plain(calls.map((c) => c.args)), [
    { root: "a", path: "p/x", recursive: false },
    { root: "a", path: "p/y", recursive: true },
  ]);
});

test("the batched extension: one walk with handles, one framed read with failures in-band", async () => {
  const enc = new TextEncoder();
  // Bodies, then the JSON index, then its length as four bytes, least significant first.
  const framed = (bodies, index) => {
    const text = enc.encode(JSON.stringify(index));
    const parts = [...bodies.map((b) => enc.encode(b)), text, new Uint8Array(new Uint32Array([text.length]).buffer)];
    const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) {
      out.set(p, at);
      at += p.length;
    }
    return out.buffer;
  };
  let reads = 0;
  const { folder, calls } = load((cmd) => {
    if (cmd === "folder_walk") {
      return new TextEncoder().encode(JSON.stringify({
        paths: ["sub", "sub/a.txt"], kinds: "df", sizes: [0, 2], mtimes: [5, 7], mtime_ns: [0, 1], stamps: ["s0", "s1"],
        skipped: [
          { path: "node_modules", reason: "pominięty" },
          { path: "zamkniety", reason: "NotAllowedError: system nie pozwala na dostęp: x/zamkniety", failure: true },
        ],
        met: 3,
        complete: true,
      })).buffer;
    }
    if (cmd === "folder_read_many") {
      reads++;
      if (reads === 1) {
        return framed(["ab"], [
          { length: 2, partial: false, size: 2, mtime: 7, mtime_ns: 1, stamp: "s1" },
          { error: "NotFoundError: nie ma: x/b.txt" },
          { deferred: true },
        ]);
      }
      return framed([], [{ same: true, size: 4, mtime: 9, mtime_ns: 0, stamp: "s9" }]);
    }
    return null;
  });
  const dir = folder.reviveDirectoryHandle({ kind: "directory", _root: "r", _path: "x", name: "x" });
  const batch = dir[Symbol.for("vantel.folder.batch")];
  assert.equal(Object.keys(dir).join(","), "kind,name,_root,_path");
  const walked = await batch.walk({ maxDepth: 8, maxEntries: 50000, skipNames: ["node_modules"], skipHidden: true });
  assert.deepEqual(plain(calls[0].args), { root: "r", path: "x", max_depth: 8, max_entries: 50000, skip_names: ["node_modules"], skip_hidden: true });
  assert.deepEqual(plain(walked.entries.map((e) => [e.path, e.handle.kind, e.handle._path, e.handle.name])),
    [["sub", "directory", "x/sub", "sub"], ["sub/a.txt", "file", "x/sub/a.txt", "a.txt"]]);
  assert.deepEqual([walked.count, walked.isDirectory(0), walked.isDirectory(1), walked.stamps[1], walked.handleAt(1).name],
    [2, true, false, "s1", "a.txt"]);
  assert.equal(walked.skipped[1].error.name, "NotAllowedError");
  assert.equal(walked.skipped[1].error.message, "system nie pozwala na dostęp: x/zamkniety");
  assert.equal(walked.skipped[0].error, null);

  const a = walked.entries[1].handle;
  const answers = await batch.read([a, a, a], { stamps: [null, null, "s9"] });
  assert.equal(new TextDecoder().decode(answers[0].bytes), "ab");
  assert.equal(answers[1].error.name, "NotFoundError");
  // The deferred file was asked for again, alone, with its own stamp.
  assert.deepEqual(plain(calls.at(-1).args), { root: "r", paths: ["x/sub/a.txt"], stamps: ["s9"] });
  assert.equal(answers[2].same, true);
  assert.equal(answers[2].bytes, null);
  // Handles of another folder are refused before any call.
  const other = folder.reviveDirectoryHandle({ kind: "directory", _root: "inny", name: "i" });
  await assert.rejects(other[Symbol.for("vantel.folder.batch")].read([a]), TypeError);
});
