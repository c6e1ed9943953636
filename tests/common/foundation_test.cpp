/*
 * Tests the foundation helpers: saturating float-to-int32 sample conversion and addition, the
 * Result value-or-error type with message prefixing, scoped log capture, and a manual clock. Each
 * test builds its inputs directly and checks exact outputs, so no device or real time is involved.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/log.h"
#include "common/result.h"
#include "common/sample_convert.h"
#include "platform/threads/clock.h"

namespace lumirel {
namespace {

// With scale 2^31, 0.5 maps to 1073741824, while 1.0 would give 2147483648 and clamps to
// INT32_MAX; NaN gives 0.
TEST(SampleConvert, SaturatingTable) {
  struct Case {
    const char* name;
    double in;
    double scale;
    std::int32_t out;
  } cases[] = {
      {"zero", 0.0, kScale2Pow31, 0},
      {"half", 0.5, kScale2Pow31, 1073741824},
      {"full positive saturates", 1.0, kScale2Pow31, 2147483647},
      {"above full clamps", 1.5, kScale2Pow31, 2147483647},
      {"full negative", -1.0, kScale2Pow31, -2147483647 - 1},
      {"below full clamps", -7.0, kScale2Pow31, -2147483647 - 1},
      {"nan", std::nan(""), kScale2Pow31, 0},
      {"infinity", std::numeric_limits<double>::infinity(), kScale2Pow31, 2147483647},
      {"truncates toward zero", -0.3e-9, kScale2Pow31, 0},
      {"max scale full", 1.0, kScaleI32Max, 2147483647},
      {"max scale negative", -1.0, kScaleI32Max, -2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(float_to_i32(c.in, c.scale), c.out);
  }
  // 2147483600 + 100 overflows INT32_MAX by 53, so the sum pins there; mixed signs add normally.
  EXPECT_EQ(saturating_add(2147483600, 100), 2147483647);
  EXPECT_EQ(saturating_add(-2147483600, -100), -2147483647 - 1);
  EXPECT_EQ(saturating_add(5, -7), -2);
}

TEST(Result, CarriesValueOrPrefixedFailure) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value(), 7);
  // prefixed puts its text before a failure's message, while an ok result passes through still ok.
  Result<int> bad = prefixed("Initialize error: ", Result<int>(fail("busy")));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Initialize error: busy");
  Result<void> step = prefixed("Open: ", Result<void>(fail("gone")));
  EXPECT_EQ(step.error(), "Open: gone");
  EXPECT_TRUE(prefixed("x", ok()).ok());
}

TEST(Log, CaptureRecordsExactUtf8LinesAndRestores) {
  {
    log::ScopedCapture capture;
    log::out("[WASAPI] Device supports 192kHz Exclusive ✓");
    log::err("[WASAPI] Write error: x – y — z → w");
    EXPECT_EQ(capture.lines(),
              (std::vector<log::Line>{{log::Stream::out, "[WASAPI] Device supports 192kHz Exclusive ✓"},
                                      {log::Stream::err, "[WASAPI] Write error: x – y — z → w"}}));
    {
      // While the inner capture lives it takes the lines, so the outer never sees "inner"; once it
      // ends, output returns to the outer.
      log::ScopedCapture inner;
      log::out("inner");
      EXPECT_EQ(inner.out_lines(), std::vector<std::string>{"inner"});
    }
    log::out("after");
    EXPECT_TRUE(capture.contains("after"));
    EXPECT_FALSE(capture.contains("inner"));
  }
}

TEST(ManualClock, SleepsAdvanceInstantly) {
  ManualClock clock(1767225600);
  auto start = clock.now();
  clock.sleep_for(std::chrono::seconds(5));
  clock.sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(clock.now() - start, std::chrono::milliseconds(5100));
  EXPECT_EQ(clock.total_slept(), std::chrono::milliseconds(5100));
  // Only the five whole seconds reach unix_seconds; the extra 100 ms does not.
  EXPECT_EQ(clock.unix_seconds(), 1767225605);
}

}  // namespace
}  // namespace lumirel
