/*
 * Tests parse_rfc3339 and format_rfc3339_utc: an accepted text becomes unix seconds plus
 * nanoseconds and is written back in UTC with a Z, and malformed or impossible date-times are
 * refused.
 */
#include "platform/updater/rfc3339.h"

#include <gtest/gtest.h>

namespace lumirel {
namespace {

TEST(Rfc3339Test, ReadsTheInstantAndWritesItInUtc) {
  struct Case {
    const char* text;
    std::int64_t unix_seconds;
    std::uint32_t nanoseconds;
    const char* utc;
  };
  // In these rows, -05:30 adds five and a half hours, turning 04:00 into 09:30. Lower-case t and z
  // and a space separator are accepted. A fraction past nine digits is cut, not rounded. Second 60
  // is written back as 59. An offset can move the instant back into the previous year.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0, "1970-01-01T00:00:00Z"},
      {"2026-03-14T09:30:00Z", 1773480600, 0, "2026-03-14T09:30:00Z"},
      {"2026-03-14t10:30:00+01:00", 1773480600, 0, "2026-03-14T09:30:00Z"},
      {"2026-03-14 04:00:00-05:30", 1773480600, 0, "2026-03-14T09:30:00Z"},
      {"2026-03-14T09:30:00.25z", 1773480600, 250000000, "2026-03-14T09:30:00.25Z"},
      {"2026-03-14T09:30:00.1234567891Z", 1773480600, 123456789, "2026-03-14T09:30:00.123456789Z"},
      {"2024-02-29T23:59:60Z", 1709251199, 0, "2024-02-29T23:59:59Z"},  // leap year, leap second
      {"2027-01-01T00:30:00+01:00", 1798759800, 0, "2026-12-31T23:30:00Z"},
      {"1969-12-31T23:59:59Z", -1, 0, "1969-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = parse_rfc3339(c.text);
    // An ASSERT failure returns from the whole test, so the remaining cases are skipped.
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_EQ(t->unix_seconds, c.unix_seconds);
    EXPECT_EQ(t->nanoseconds, c.nanoseconds);
    EXPECT_EQ(format_rfc3339_utc(*t), c.utc);
  }
}

TEST(Rfc3339Test, RefusesWhatIsNoDateTime) {
  // Among the refusals are a missing second or offset, an unpadded month, 29 February in a
  // non-leap year, 31 April, hour 24, minute 60, second 61, an empty fraction, an offset without a
  // colon or of 24 hours, and anything trailing.
  for (const char* text : {"", "2026-03-14", "2026-03-14T09:30Z", "2026-03-14T09:30:00", "14.03.2026 09:30",
                           "2026-3-14T09:30:00Z", "2026-02-29T00:00:00Z", "2026-04-31T00:00:00Z",
                           "2026-13-01T00:00:00Z", "2026-00-01T00:00:00Z", "2026-03-14T24:00:00Z",
                           "2026-03-14T09:60:00Z", "2026-03-14T09:30:61Z", "2026-03-14T09:30:00.Z",
                           "2026-03-14T09:30:00+0100", "2026-03-14T09:30:00+24:00", "2026-03-14T09:30:00Z ",
                           "2026-03-14T09:30:00ZZ", "2026-03-14_09:30:00Z", "next tuesday"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_rfc3339(text).ok());
  }
}

}  // namespace
}  // namespace lumirel
