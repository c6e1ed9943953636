/*
 * Tests CrashReloads, which answers each crash with the pause to wait before reloading, or with
 * nullopt once too many crashes fell within its span; giving up is final. Pauses start at
 * first_pause and double for each earlier crash still inside the span. It also tests ReloadWait,
 * which tracks only the crash most recently passed to begin and reloads once, after both its pause
 * and the end of playback (or the bound on waiting for it).
 */
#include "platform/shell/crash_reloads.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace lumirel::shell {
namespace {

using namespace std::chrono_literals;
using Pause = std::optional<std::chrono::milliseconds>;

// Only differences between times matter, so the clock's epoch serves as the start.
const CrashReloads::Clock::time_point start{};

TEST(CrashReloads, ThePauseDoublesAndTheSixthCrashWithinTheSpanGivesUpForGood) {
  CrashReloads reloads;
  std::vector<Pause> pauses;
  // Each crash comes right after the reload of the one before.
  auto now = start;
  for (int i = 0; i < 6; ++i) {
    pauses.push_back(reloads.on_crash(now));
    // Times 0, 3s, 7s, 13s and 23s get the pauses 1, 2, 4, 8 and 16 s, and the crash at 41s is the
    // sixth within the default span.
    if (pauses.back()) now += *pauses.back() + 2s;
  }
  EXPECT_EQ(pauses, (std::vector<Pause>{1000ms, 2000ms, 4000ms, 8000ms, 16000ms, std::nullopt}));
  EXPECT_TRUE(reloads.given_up());
  // Once given up, even a crash an hour later gets no reload.
  EXPECT_EQ(reloads.on_crash(now + 1h), std::nullopt);  // the page's view is gone by then
}

TEST(CrashReloads, CrashesOlderThanTheSpanAreForgotten) {
  // At most 2 reloads per 60 s; the pause is first_pause doubled once for each earlier crash still
  // inside the span.
  CrashReloads reloads({.max_reloads = 2, .span = 60s, .first_pause = 1000ms});
  EXPECT_EQ(reloads.on_crash(start), Pause(1000ms));
  EXPECT_EQ(reloads.on_crash(start + 30s), Pause(2000ms));
  // The first has aged out, the second not: one reload counts.
  EXPECT_EQ(reloads.on_crash(start + 60s), Pause(2000ms));
  EXPECT_EQ(reloads.on_crash(start + 200s), Pause(1000ms));  // a quiet while starts afresh
  EXPECT_EQ(reloads.on_crash(start + 201s), Pause(2000ms));
  // The crashes at 200 s and 201 s both fall inside the span, so this third one reaches
  // max_reloads and ends the reloads.
  EXPECT_EQ(reloads.on_crash(start + 202s), std::nullopt);
  // A quiet 800 s does not undo giving up.
  EXPECT_FALSE(reloads.on_crash(start + 1000s));
}

TEST(ReloadWait, TheLatestCrashReloadsOnceAfterBothItsPauseAndTheStopOrTheStopsBound) {
  using Step = ReloadWait::Step;
  struct Case {
    const char* name;
    // Each step names the crash it belongs to; a step for a crash other than the latest is
    // ignored.
    std::vector<std::pair<std::uint64_t, Step>> steps;  // for crash 1 unless named
    std::vector<bool> reloads;
  };
  const Case cases[] = {
      {"pause, then the stop", {{1, Step::pause_over}, {1, Step::playback_stopped}}, {false, true}},
      {"the stop, then the pause", {{1, Step::playback_stopped}, {1, Step::pause_over}}, {false, true}},
      {"a stop past its bound", {{1, Step::pause_over}, {1, Step::stop_wait_over}, {1, Step::playback_stopped}},
       {false, true, false}},
      {"the bound before the pause", {{1, Step::stop_wait_over}, {1, Step::pause_over}}, {false, true}},
      {"a step of an earlier crash", {{0, Step::pause_over}, {0, Step::playback_stopped}, {1, Step::pause_over}},
       {false, false, false}},
      {"a second pause", {{1, Step::pause_over}, {1, Step::pause_over}}, {false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReloadWait wait;
    wait.begin(0);
    wait.begin(1);  // the latest crash replaces the earlier one's wait
    std::vector<bool> reloads;
    // Each on() reports whether this step is the one that should reload.
    for (auto [crash, step] : c.steps) reloads.push_back(wait.on(crash, step));
    EXPECT_EQ(reloads, c.reloads);
  }
  ReloadWait none;
  // Without a begin there is no crash to reload for.
  EXPECT_FALSE(none.on(0, Step::pause_over));
}

}  // namespace
}  // namespace lumirel::shell
