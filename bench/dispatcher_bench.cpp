// The cost of one page call of a synchronous command through handle_invoke, from the
// invocation the shell builds to the answer in the reply sink, each call timed on its
// own so the median and the 99th percentile can be given. Reference: a plain
// std::function that takes the same invocation and answers the same JSON. Beside it,
// the name match alone against a hash map from names to handlers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_support.h"
#include "common/json_number.h"
#include "main/command_table.h"
#include "main/dispatcher.h"
#include "platform/sound/virtual_sound_device.h"
#include "schumann/schumann_switch.h"
#include "tageston/tageston.h"

namespace lumirel::bench {
namespace {

// Keeps only the answer's length: the cost measured is the dispatcher's, not a sink's.
class CountingSink : public shell::ReplySink {
 public:
  // Both outcomes add to the same count, so bytes cannot tell an answer from a rejection; it only
  // keeps the output alive.
  void resolve(std::string answer_json) override { bytes += answer_json.size(); }
  void reject(std::string failure_text) override { bytes += failure_text.size(); }
  std::size_t bytes = 0;
};

// Members are built in declaration order: devices takes the clock and env takes both, so moving
// clock or devices below env would hand env objects that are not yet built.
struct Fixture {
  ManualClock clock;
  VirtualSoundDevice devices{clock};
  CommandEnvironment env{devices, clock, fixed_radio_settings({}), nullptr, nullptr};
  shell::ManagedState managed;
  std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
  // The result of manage is dropped on purpose; the AppState is registered once per fixture,
  // before any timed call.
  Fixture() { (void)managed.manage(std::make_shared<AppState>(), "orvanta_lumirel::AppState"); }
  shell::Invocation invocation(const char* name) {
    // A fresh Invocation is built on each call, with "{}" as its arguments and a Reply onto the
    // one shared sink. Because it is built inside the timed lambda, its construction is counted in
    // both the dispatch and the function timings alike.
    return shell::Invocation{name, "{}", shell::Reply(sink, "unanswered"), &managed};
  }
};

// Times every call on its own; reports the median and the 99th percentile as counters.
template <class Call>
void timed_calls(benchmark::State& state, Call call) {
  // At most 1 << 20 samples are kept. The push_back is guarded by capacity, so the vector never
  // reallocates inside the timed loop; iterations past that are still timed but not sampled.
  std::vector<double> ns;
  ns.reserve(1 << 20);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    call();
    const auto end = std::chrono::steady_clock::now();
    const double t = std::chrono::duration<double, std::nano>(end - start).count();
    // With UseManualTime, this per-call duration is what the harness reports, so its own loop
    // overhead stays out of the figures.
    state.SetIterationTime(t * 1e-9);
    if (ns.size() < ns.capacity()) ns.push_back(t);
  }
  std::sort(ns.begin(), ns.end());
  if (ns.empty()) return;
  // For 500,000 samples the p50 is element 250,000 (the upper middle for an even count) and the
  // p99 is element 495,000 of the sorted list.
  state.counters["p50_ns"] = ns[ns.size() / 2];
  state.counters["p99_ns"] = ns[ns.size() * 99 / 100];
}

void BM_dispatch_get_schumann_hz(benchmark::State& state) {
  Fixture f;
  timed_calls(state, [&] { benchmark::DoNotOptimize(handle_invoke(f.invocation("get_schumann_hz"), f.env)); });
}

void BM_function_get_schumann_hz(benchmark::State& state) {
  Fixture f;
  // The reference captures nothing and answers through the same Reply path, so the difference
  // measured is the name lookup and dispatch alone.
  std::function<bool(shell::Invocation)> handler = [](shell::Invocation invocation) {
    invocation.reply.resolve(json_number(read_schumann_hz()));
    return true;
  };
  timed_calls(state, [&] { benchmark::DoNotOptimize(handler(f.invocation("get_schumann_hz"))); });
}

void BM_dispatch_get_tageston(benchmark::State& state) {
  Fixture f;
  timed_calls(state, [&] { benchmark::DoNotOptimize(handle_invoke(f.invocation("get_tageston"), f.env)); });
}

void BM_function_get_tageston(benchmark::State& state) {
  Fixture f;
  // The fixture's clock is never advanced here, so every call computes the same day's value.
  std::function<bool(shell::Invocation)> handler = [&](shell::Invocation invocation) {
    invocation.reply.resolve(tageston_to_json(compute_todays_tageston(f.clock.unix_seconds())));
    return true;
  };
  timed_calls(state, [&] { benchmark::DoNotOptimize(handler(f.invocation("get_tageston"))); });
}

// The match alone, over all twenty names and a few that miss.
const std::vector<std::string>& probe_names() {
  // Built once on first use: the table's names in table order, then the extra probes. Both match
  // benchmarks and the summary's per-name division read this same list.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const CommandEntry& c : command_table()) n.emplace_back(c.name);
    n.insert(n.end(), {"Play_Stream", "stop_local ", "play", "get_tageston_cachedx"});
    return n;
  }();
  return names;
}

void BM_match_table(benchmark::State& state) {
  const auto& names = probe_names();
  for (auto _ : state) {
    for (const std::string& name : names) benchmark::DoNotOptimize(find_command(name));
  }
  // Items are names matched, so the reported rate is names per second, hits and misses together.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}

void BM_match_hash_map(benchmark::State& state) {
  const auto& names = probe_names();
  std::unordered_map<std::string, const CommandEntry*> map;
  // The map is filled outside the timed loop, so only lookups are timed. emplace keeps the first
  // entry if a name appears twice.
  for (const CommandEntry& c : command_table()) map.emplace(std::string(c.name), &c);
  for (auto _ : state) {
    for (const std::string& name : names) {
      auto it = map.find(name);
      // A miss yields nullptr, the same kind of result find_command is compared by.
      benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}

BENCHMARK(BM_dispatch_get_schumann_hz)->UseManualTime()->Iterations(500000)->Repetitions(3);
BENCHMARK(BM_function_get_schumann_hz)->UseManualTime()->Iterations(500000)->Repetitions(3);
BENCHMARK(BM_dispatch_get_tageston)->UseManualTime()->Iterations(200000)->Repetitions(3);
BENCHMARK(BM_function_get_tageston)->UseManualTime()->Iterations(200000)->Repetitions(3);
BENCHMARK(BM_match_table)->Repetitions(3);
BENCHMARK(BM_match_hash_map)->Repetitions(3);

void print_summary(const KeepingReporter& r) {
  auto c = [&](const char* name, const char* counter) { return r.get(name, counter); };
  std::printf("\nOne synchronous call through handle_invoke, invocation to answer (ns per call)\n");
  std::printf("  %-16s %10s %10s %14s %14s %10s %10s\n", "command", "p50", "p99", "function p50", "function p99",
              "p50 ratio", "p99 ratio");
  for (const char* command : {"get_schumann_hz", "get_tageston"}) {
    // These names must match the registered function names exactly. A ratio above 1 means the
    // dispatcher is slower; for example, 300 ns against 150 ns prints 2.00x.
    const std::string d = std::string("BM_dispatch_") + command, f = std::string("BM_function_") + command;
    const double dp50 = c(d.c_str(), "p50_ns"), dp99 = c(d.c_str(), "p99_ns");
    const double fp50 = c(f.c_str(), "p50_ns"), fp99 = c(f.c_str(), "p99_ns");
    std::printf("  %-16s %10.0f %10.0f %14.0f %14.0f %9.2fx %9.2fx\n", command, dp50, dp99, fp50, fp99, dp50 / fp50,
                dp99 / fp99);
  }
  // Each iteration sweeps every probe name once, so dividing by the name count gives ns per name.
  // The map-to-table ratio needs no division because both sweep the same names.
  const double table = c("BM_match_table", "real_time_ns"), map = c("BM_match_hash_map", "real_time_ns");
  const double per_name = table / static_cast<double>(probe_names().size());
  std::printf("\nName match alone, %zu names (ns per name): table %.1f, hash map %.1f; hash map / table %.2fx\n",
              probe_names().size(), per_name, map / static_cast<double>(probe_names().size()), map / table);
}

}  // namespace
}  // namespace lumirel::bench

int main(int argc, char** argv) {
  return lumirel::bench::run_benchmarks(argc, argv, lumirel::bench::print_summary);
}
