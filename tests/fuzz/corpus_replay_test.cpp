// Every fuzz target's seed corpus and the reproducers of the faults it found, replayed
// through the entry points in the normal suite: no clang, no fuzzer needed. An input
// that breaks an invariant aborts the test process.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_targets.h"

namespace lumirel {
namespace {

std::vector<std::uint8_t> bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FuzzCorpora, EveryTargetRunsItsSeedsAndReproducersCleanly) {
  fuzz::silence_logs();
  const std::filesystem::path root = std::filesystem::path(LUMIREL_SOURCE_DIR) / "fuzz" / "corpus";
  for (const fuzz::Target& target : fuzz::kTargets) {
    SCOPED_TRACE(std::string(target.name));
    const std::filesystem::path dir = root / std::string(target.name);
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    std::size_t inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      SCOPED_TRACE(entry.path().filename().string());
      const std::vector<std::uint8_t> input = bytes_of(entry.path());
      EXPECT_EQ(target.run(input.data(), input.size()), 0);
      ++inputs;
    }
    EXPECT_GT(inputs, 0u) << "no seeds for " << target.name;
  }
  // Among the reproducers is a 59-byte file that once made FFmpeg take 2 GB.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  EXPECT_LT(usage.ru_maxrss, 512L * 1024) << "KiB at the peak";
}

}  // namespace
}  // namespace lumirel
