#include "platform/shell/crash_reloads.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace lumirel::shell {
namespace {

using namespace std::chrono_literals;
using Pause = std::optional<std::chrono::milliseconds>;

const CrashReloads::Clock::time_point start{};

TEST(CrashReloads, ThePauseDoublesAndTheSixthCrashWithinTheSpanGivesUpForGood) {
  CrashReloads reloads;
  std::vector<Pause> pauses;
  // Each crash comes right after the reload of the one before.
  auto now = start;
  for (int i = 0; i < 6; ++i) {
    pauses.push_back(reloads.on_crash(now));
    if (pauses.back()) now += *pauses.back() + 2s;
  }
  EXPECT_EQ(pauses, (std::vector<Pause>{1000ms, 2000ms, 4000ms, 8000ms, 16000ms, std::nullopt}));
  EXPECT_TRUE(reloads.given_up());
  EXPECT_EQ(reloads.on_crash(now + 1h), std::nullopt);  // the page's view is gone by then
}

TEST(CrashReloads, CrashesOlderThanTheSpanAreForgotten) {
  CrashReloads reloads({.max_reloads = 2, .span = 60s, .first_pause = 1000ms});
  EXPECT_EQ(reloads.on_crash(start), Pause(1000ms));
  EXPECT_EQ(reloads.on_crash(start + 30s), Pause(2000ms));
  // The first has aged out, the second not: one reload counts.
  EXPECT_EQ(reloads.on_crash(start + 60s), Pause(2000ms));
  EXPECT_EQ(reloads.on_crash(start + 200s), Pause(1000ms));  // a quiet while starts afresh
  EXPECT_EQ(reloads.on_crash(start + 201s), Pause(2000ms));
  EXPECT_EQ(reloads.on_crash(start + 202s), std::nullopt);
  EXPECT_FALSE(reloads.on_crash(start + 1000s));
}

}  // namespace
}  // namespace lumirel::shell
