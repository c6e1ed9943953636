// Reading one catalogue page of 100 rows with the strict record reader, against
// nlohmann-json's own tree parse of the same text (which checks no record and would
// merge repeated keys): what strictness costs over plain parsing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "ondemand/catalogue.h"

namespace lumirel::bench {
namespace {

// A page as the server sends it: 100 rows with custom fields and an extra key each;
// fixed seed, so the text repeats run after run.
std::string page_text() {
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> letter('a', 'z');
  auto word = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(letter(gen));
    return s;
  };
  nlohmann::json rows = nlohmann::json::array();
  for (int i = 0; i < 100; ++i) {
    rows.push_back({{"track_id", std::to_string(10000 + i)},
                    {"download_url", "/api/station/orvanta/ondemand/download/" + word(24) + ".flac"},
                    {"unique_id", word(32)},
                    {"media",
                     {{"art", "https://img.example/" + word(20) + ".jpg"},
                      {"artist", word(12)},
                      {"title", word(20) + " " + word(8)},
                      {"album", word(16)},
                      {"genre", word(6)},
                      {"custom_fields", {{"label", word(10)}, {"year", "1999"}, {"source", word(8)}}}}}});
  }
  nlohmann::json page = {{"page", 1}, {"per_page", 100}, {"total", 100}, {"total_pages", 1}, {"rows", rows}};
  return page.dump();
}

const std::string& fixture() {
  static const std::string text = page_text();
  return text;
}

void set_bytes(benchmark::State& state) {
  state.counters["bytes/s"] = benchmark::Counter(static_cast<double>(fixture().size() * state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

void BM_ReadPageStrict(benchmark::State& state) {
  for (auto _ : state) {
    auto page = deserialize_ondemand_response(fixture());
    if (!page) {
      state.SkipWithError(page.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(page->rows.data());
  }
  set_bytes(state);
}
BENCHMARK(BM_ReadPageStrict);

void BM_ParseTree(benchmark::State& state) {
  for (auto _ : state) {
    auto tree = nlohmann::json::parse(fixture());
    benchmark::DoNotOptimize(tree.size());
  }
  set_bytes(state);
}
BENCHMARK(BM_ParseTree);

}  // namespace
}  // namespace lumirel::bench

int main(int argc, char** argv) {
  lumirel::log::set_sink(std::make_shared<lumirel::bench::QuietSink>());
  benchmark::Initialize(&argc, argv);
  lumirel::bench::KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double strict = reporter.get("BM_ReadPageStrict", "real_time_ns");
  double tree = reporter.get("BM_ParseTree", "real_time_ns");
  std::printf("\npage of %zu bytes: strict reader / tree parse time = %.2f\n", lumirel::bench::fixture().size(),
              strict / tree);
  benchmark::Shutdown();
  return 0;
}
