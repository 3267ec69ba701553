// Node side of the folder walk page benchmark (bench/run-folder-walk-bench
// runs the whole of it):
//   node bench/folder-walk/run.mjs tree DIR          write the trees into DIR
//   node bench/folder-walk/run.mjs chromium DIR      run the page benchmark in
//        Chromium through the loopback harness, with DIR as the picked folder
//   node bench/folder-walk/run.mjs report ENGINE JSON   print a page's result
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { makeTrees, report, WALK_DIR, READ_DIR } from "./tree.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const ROUNDS = Number(process.env.ROUNDS || 3);

async function inChromium(dir) {
  const { startHarness } = await import("../../tests/e2e/support/harness.mjs");
  const h = await startHarness({ pickFolder: dir });
  try {
    let lists = 0;
    h.page.on("request", (r) => {
      if (new URL(r.url()).pathname.endsWith("/folder_list")) lists++;
    });
    // The benchmark's modules, served under the app origin by the browser
    // itself so that the pages' policy lets the page import them.
    await h.page.route("**/__bench/*.js", (route) => {
      const file = path.join(here, path.basename(new URL(route.request().url()).pathname));
      route.fulfill({ status: 200, contentType: "text/javascript", body: fs.readFileSync(file) });
    });
    await h.page.goto(h.url + "konto/");
    const options = { walkDir: WALK_DIR, readDir: READ_DIR, rounds: ROUNDS, concurrency: 8 };
    const r = await h.page.evaluate(
      (o) => import("/__bench/page-bench.js").then((m) => m.folderWalkBench(o)), options);
    // Listings of one walk alone: the read part lists its folder twice per round.
    console.log(report("chromium", r, { folderLists: (lists - 2 * ROUNDS) / ROUNDS }));
  } finally {
    await h.close();
  }
}

const [what, arg, json] = process.argv.slice(2);
if (what === "tree") makeTrees(arg);
else if (what === "chromium") await inChromium(arg);
else if (what === "report") console.log(report(arg, JSON.parse(json)));
else {
  console.error("usage: run.mjs tree DIR | chromium DIR | report ENGINE JSON");
  process.exit(2);
}
