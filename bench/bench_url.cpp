// Parse + serialise throughput of the URL parser over the browser test
// table's inputs and over realistic back-end addresses. Reports the time per
// URL ("per_url") for comparison with bench/url-node.mjs.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/url.h"

namespace {

// The base is parsed while the list is built, so the timed loop pays only for parsing the text
// against it.
struct Input {
  std::string text;
  std::optional<vantel::url::Url> base;
};

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The table escapes lone surrogates, which the JSON reader refuses; a
// browser reads them as U+FFFD, and so does this.
std::string replace_lone_surrogates(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Works on the raw JSON text, before any parsing, so an escape is still six characters: a
    // backslash, "u" and four hex digits.
    if (s[i] == '\\' && i + 5 < s.size() && s[i + 1] == 'u') {
      const unsigned v = std::stoul(s.substr(i + 2, 4), nullptr, 16);
      const bool high = v >= 0xD800 && v <= 0xDBFF;
      // A high surrogate counts as paired only if a second whole escape follows at once. The mask
      // keeps the top six bits, so DC00 to DFFF all compare equal to DC00: D83D then DE00 is a
      // pair and its 12 characters are copied unchanged.
      const bool paired = high && i + 11 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u' &&
                          (std::stoul(s.substr(i + 8, 4), nullptr, 16) & 0xFC00) == 0xDC00;
      if (paired) {
        out.append(s, i, 12);
        i += 11;
      } else if (v >= 0xD800 && v <= 0xDFFF) {
        out += "\\uFFFD";
        i += 5;
      } else {
        out.append(s, i, 6);
        i += 5;
      }
    } else if (s[i] == '\\' && i + 1 < s.size()) {
      // Copying both characters keeps an escaped backslash from lending its second half to a
      // following "u", which would then be read as an escape.
      out.append(s, i, 2);
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

const std::vector<Input>& wpt_inputs() {
  // Built on the first call and kept, as the library may run a benchmark function several times to
  // settle its iteration count. The caller fetches the list before the timed loop starts, so
  // loading is not measured.
  static const std::vector<Input> inputs = [] {
    std::vector<Input> out;
    const auto table =
        vantel::Json::parse(replace_lone_surrogates(read_file(VANTEL_TEST_DATA_DIR "/wpt-url/urltestdata.json")));
    for (const auto& t : table) {
      if (!t.is_object()) continue;
      Input in{t["input"].get<std::string>(), std::nullopt};
      if (t["base"].is_string()) {
        auto base = vantel::url::parse(t["base"].get<std::string>());
        if (!base) continue;  // the case is about the base failing
        in.base = std::move(*base);
      }
      out.push_back(std::move(in));
    }
    return out;
  }();
  return inputs;
}

const std::vector<Input>& api_inputs() {
  static const std::vector<Input> inputs = [] {
    std::vector<Input> out;
    std::istringstream lines(read_file(VANTEL_SOURCE_DIR "/bench/data/api-addresses.txt"));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) out.push_back({line, std::nullopt});
    }
    return out;
  }();
  return inputs;
}

void run(benchmark::State& state, const std::vector<Input>& inputs) {
  size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& in : inputs) {
      auto url = vantel::url::parse(in.text, in.base ? &*in.base : nullptr);
      if (url) {
        std::string href = url->href();
        bytes += href.size();
        // Keeps the compiler from dropping the serialisation as unused work.
        benchmark::DoNotOptimize(href);
      }
    }
  }
  benchmark::DoNotOptimize(bytes);
  // The rate is inputs times iterations over elapsed time, and the inversion makes it seconds per
  // URL: 500 inputs over 1000 iterations in 0.5 s give 1 microsecond. Inputs that fail to parse
  // count too.
  state.counters["per_url"] = benchmark::Counter(
      static_cast<double>(inputs.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * inputs.size()));
}

void BM_UrlParseHref_WptInputs(benchmark::State& state) { run(state, wpt_inputs()); }
void BM_UrlParseHref_ApiAddresses(benchmark::State& state) { run(state, api_inputs()); }

BENCHMARK(BM_UrlParseHref_WptInputs);
BENCHMARK(BM_UrlParseHref_ApiAddresses);

}  // namespace

BENCHMARK_MAIN();
