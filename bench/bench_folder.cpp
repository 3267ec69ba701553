// Folder commands against the system's own tools on the same data, in the
// same run: a walk over 10,000 files in 500 folders through folder_list
// (one call per folder through the dispatcher, JSON serialised and parsed,
// as the page's walk does) against find(1); and a 100 MiB file through
// folder_read / folder_write against cp(1).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include "app/app.h"

namespace fs = std::filesystem;
using vantel::Json;

namespace {

constexpr const char* kKey = "00112233445566778899aabbccddeeff";
// 100u << 20 is 104,857,600 bytes. The same constant sizes big.bin, checks what a read returned
// and gives the bytes per iteration for the throughput figures, so the three must stay tied to it.
constexpr std::size_t kBig = 100u << 20;

struct NullHost : vantel::ipc::HostPort {
  bool deliver(const std::string&, std::uint32_t, std::uint64_t, std::string) override { return true; }
  void emit(std::string_view, std::string) override {}
};

// Holds the data on disk and the app that serves it. `host` is declared before `app` because the
// dispatcher inside `app` keeps a pointer to it: members are destroyed in reverse order, so the
// app goes first.
struct Bench {
  fs::path base;
  fs::path tree;  // the granted folder
  NullHost host;
  vantel::App app;
  std::string id;

  Bench() {
    const char* dir = std::getenv("FOLDER_BENCH_DIR");
    std::string tmpl = std::string(dir ? dir : "/tmp") + "/vantel-folder-bench-XXXXXX";
    // mkdtemp writes the final name over the X's in place, so it needs the string's own writable
    // buffer. canonical then resolves any symlinks in the way to it.
    base = fs::canonical(::mkdtemp(tmpl.data()));
    tree = base / "tree";
    // 20 folders of 24 sub-folders each: 500 folders, 20 files in each.
    std::string content(1500, 'x');
    // Fills one folder. It runs 20 times for the top folders and 20 * 24 = 480 times for the
    // sub-folders, so 500 * 20 = 10,000 small files.
    auto fill = [&](const fs::path& d) {
      fs::create_directories(d);
      for (int f = 0; f < 20; ++f) std::ofstream(d / ("file-" + std::to_string(f) + ".md")) << content;
    };
    for (int a = 0; a < 20; ++a) {
      fs::path top = tree / ("dir-" + std::to_string(a));
      fill(top);
      for (int b = 0; b < 24; ++b) fill(top / ("sub-" + std::to_string(b)));
    }
    std::string big(kBig, '\0');
    // The multiplication comes before the shift, and the cast keeps bits 24 to 31 of the product:
    // i = 1 gives 0x9E, i = 2 gives 0x3C. The content is thus the same on every run without being
    // one repeated byte.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 2654435761u >> 24);
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before anything reads it.
    std::ofstream(tree / "big.bin", std::ios::binary) << big;

    app.dispatcher = std::make_unique<vantel::ipc::Dispatcher>(
        kKey, vantel::ipc::DispatcherConfig{{"vantel://localhost"}, {"main"}, 200u << 20, 0}, &host);
    auto conn = vantel::db::open(base / "data", "0.2.1");
    app.state = std::make_shared<vantel::AppState>(std::move(conn.value()));
    // Answers the folder choice with `tree`, so no dialog is needed. It captures `this`, so a
    // Bench must stay where it was built.
    app.platform.pick_folder = [this]() -> vantel::Result<std::optional<fs::path>> {
      return std::optional<fs::path>{tree};
    };
    vantel::register_commands(app);
    // Last, because it is already a call through the dispatcher and relies on the picker set
    // above. The id it returns is the root that the later folder calls name.
    id = Json::parse(json("folder_pick", Json::object()).text)["id"];
  }
  ~Bench() { fs::remove_all(base); }

  // Fills in the caller's identity, then blocks until the answer comes. The callback refers to the
  // promise on this stack frame, so this must not return before it has run.
  vantel::ipc::Response call(vantel::ipc::Call c) {
    c.key = kKey;
    c.origin = "vantel://localhost";
    c.window = "main";
    c.page = "bench";
    std::promise<vantel::ipc::Response> p;
    auto f = p.get_future();
    app.dispatcher->dispatch(std::move(c), [&](vantel::ipc::Response r) { p.set_value(std::move(r)); });
    return f.get();
  }
  vantel::ipc::Response json(const std::string& cmd, const Json& args) {
    vantel::ipc::Call c;
    c.command = cmd;
    std::string text = args.dump();
    c.body.assign(text.begin(), text.end());
    return call(std::move(c));
  }
};

// Built on first use. Each benchmark calls this ahead of its timing loop, so creating the data is
// not measured, and all of them share one tree.
Bench& bench() {
  static Bench b;
  return b;
}

// Reads the output to its end before pclose, so the command can't stall on a full pipe. The time
// includes starting the shell.
void run_shell(benchmark::State& state, const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return state.SkipWithError("popen failed");
  char buf[65536];
  std::size_t total = 0;
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) total += n;
  if (::pclose(p) != 0) state.SkipWithError(("failed: " + command).c_str());
  benchmark::DoNotOptimize(total);
}

void BM_WalkFolderList(benchmark::State& state) {
  Bench& b = bench();
  std::size_t files = 0, folders = 0;
  for (auto _ : state) {
    // Reset for each pass, so the counters show one walk and not the sum. With the root and
    // big.bin, the tree as built holds 501 folders and 10,001 files.
    files = folders = 0;
    std::vector<std::string> queue{""};
    while (!queue.empty()) {
      // Taken from the back, so the walk goes depth first. Paths are relative to the root, which
      // is the empty path.
      std::string path = std::move(queue.back());
      queue.pop_back();
      auto r = b.json("folder_list", {{"root", b.id}, {"path", path}});
      if (r.kind != vantel::ipc::Response::Kind::json) return state.SkipWithError(r.text.c_str());
      ++folders;
      for (const auto& e : Json::parse(r.text)) {
        if (e["kind"] == "directory")
          queue.push_back(path.empty() ? e["name"].get<std::string>() : path + "/" + e["name"].get<std::string>());
        else
          ++files;
      }
    }
  }
  state.counters["folders"] = static_cast<double>(folders);
  state.counters["files"] = static_cast<double>(files);
}

// The same walk with every folder of one level listed at once, as a page
// does when it awaits the listings of a level together.
void BM_WalkFolderListByLevel(benchmark::State& state) {
  Bench& b = bench();
  std::size_t files = 0;
  for (auto _ : state) {
    files = 0;
    std::vector<std::string> level{""};
    // Three rounds on this tree: 1 folder, then 20, then 480.
    while (!level.empty()) {
      std::vector<std::promise<vantel::ipc::Response>> answers(level.size());
      for (std::size_t i = 0; i < level.size(); ++i) {
        vantel::ipc::Call c;
        c.command = "folder_list";
        c.key = kKey;
        c.origin = "vantel://localhost";
        c.window = "main";
        c.page = "bench";
        std::string text = Json{{"root", b.id}, {"path", level[i]}}.dump();
        c.body.assign(text.begin(), text.end());
        b.app.dispatcher->dispatch(std::move(c),
                                   [&answers, i](vantel::ipc::Response r) { answers[i].set_value(std::move(r)); });
      }
      std::vector<std::string> next;
      for (std::size_t i = 0; i < level.size(); ++i) {
        // Taken in index order, whatever order the answers arrive in, so each one is matched with
        // its own level[i]. A promise already fulfilled keeps its value until it is asked for.
        auto r = answers[i].get_future().get();
        if (r.kind != vantel::ipc::Response::Kind::json) return state.SkipWithError(r.text.c_str());
        for (const auto& e : Json::parse(r.text)) {
          if (e["kind"] == "directory")
            next.push_back(level[i].empty() ? e["name"].get<std::string>()
                                            : level[i] + "/" + e["name"].get<std::string>());
          else
            ++files;
        }
      }
      level = std::move(next);
    }
  }
  state.counters["files"] = static_cast<double>(files);
}

void BM_WalkFind(benchmark::State& state) {
  Bench& b = bench();
  // Printing size and time makes find fetch each entry's metadata and not just its name.
  for (auto _ : state) run_shell(state, "find '" + b.tree.string() + "' -printf '%s %T@ %p\\n'");
}

void BM_Read100MiB(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    auto r = b.json("folder_read", {{"root", b.id}, {"path", "big.bin"}});
    // An answer of any other size counts as a failure, and its text is reported.
    if (r.bytes.size() != kBig) return state.SkipWithError(r.text.c_str());
    benchmark::DoNotOptimize(r.bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}

void BM_Write100MiB(benchmark::State& state) {
  Bench& b = bench();
  std::ifstream in(b.tree / "big.bin", std::ios::binary);
  vantel::ipc::Bytes content((std::istreambuf_iterator<char>(in)), {});
  for (auto _ : state) {
    // The body is moved into the call, so each pass needs a fresh 100 MiB copy, made while the
    // clock is stopped.
    state.PauseTiming();
    vantel::ipc::Call c;
    c.command = "folder_write";
    // The body is the file's bytes themselves, so root and path travel in headers instead of JSON
    // arguments.
    c.raw = true;
    c.body = content;
    c.headers = {{"x-vantel-root", b.id}, {"x-vantel-path", "copy.bin"}};
    state.ResumeTiming();
    auto r = b.call(std::move(c));
    if (r.kind != vantel::ipc::Response::Kind::json) return state.SkipWithError(r.text.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}

void BM_Cp100MiB(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state)
    run_shell(state, "cp '" + (b.tree / "big.bin").string() + "' '" + (b.base / "cp.bin").string() + "'");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}

// cp does not flush to the device; a folder write does, so this is the
// like-for-like comparison for writes.
void BM_CpSync100MiB(benchmark::State& state) {
  // The target lies beside the tree, not in it, so it adds nothing to the walks. With && a failure
  // of either command fails the run.
  Bench& b = bench();
  std::string dst = (b.base / "cp.bin").string();
  for (auto _ : state)
    run_shell(state, "cp '" + (b.tree / "big.bin").string() + "' '" + dst + "' && sync '" + dst + "'");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}

}  // namespace

// Benchmarks run in the order registered here. The walks come before BM_Write100MiB, which leaves
// copy.bin in the tree and would raise their file count by one.
BENCHMARK(BM_WalkFolderList)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_WalkFolderListByLevel)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_WalkFind)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Read100MiB)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Cp100MiB)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Write100MiB)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_CpSync100MiB)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK_MAIN();
