#pragma once
// Entry points for fuzzing the parsers of outside input. Each takes one input and runs
// it through its parser, checking what must hold whatever the input; a broken
// invariant aborts, as a crash would. libFuzzer drives them one per executable
// (fuzz_main.cpp); the normal test suite replays their seed corpora and reproducers.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

namespace lumirel::fuzz {

int catalogue_page(const std::uint8_t* data, std::size_t size);
int now_playing(const std::uint8_t* data, std::size_t size);
int addresses(const std::uint8_t* data, std::size_t size);
int response_head(const std::uint8_t* data, std::size_t size);
int decoder(const std::uint8_t* data, std::size_t size);
int m4a_reader(const std::uint8_t* data, std::size_t size);
int stream_ring(const std::uint8_t* data, std::size_t size);

struct Target {
  std::string_view name;  // also its corpus folder: fuzz/corpus/<name>/
  int (*run)(const std::uint8_t* data, std::size_t size);
};

inline constexpr Target kTargets[] = {
    {"catalogue_page", catalogue_page}, {"now_playing", now_playing}, {"addresses", addresses},
    {"response_head", response_head},   {"decoder", decoder},         {"m4a_reader", m4a_reader},
    {"stream_ring", stream_ring},
};

// Stops the whole process on a broken invariant, naming it.
[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

#define LUMIREL_FUZZ_CHECK(condition) \
  do {                                \
    if (!(condition)) ::lumirel::fuzz::broken(#condition); \
  } while (0)

// The process's log lines go nowhere while fuzzing: they would drown the fuzzer's own.
void silence_logs();

}  // namespace lumirel::fuzz
