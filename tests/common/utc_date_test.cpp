/*
 * Checks that utc_date_from_unix_seconds turns Unix seconds into a calendar date and a zero-based
 * day of the year, clamps negative seconds to the epoch, and follows the Gregorian leap-year
 * rules.
 */
#include "common/utc_date.h"

#include <gtest/gtest.h>

namespace lumirel {
namespace {

TEST(UtcDate, CountsYearsMonthsAndLeapDays) {
  struct Case {
    const char* name;
    std::int64_t unix_seconds;
    const char* text;
    unsigned day_of_year;
  };
  const Case cases[] = {
      {"the epoch", 0, "1970-01-01", 0},
      {"before the epoch counts as the epoch", -1, "1970-01-01", 0},
      {"end of 1 January 2026", 1767311999, "2026-01-01", 0},
      {"last minute of a common year", 1798761540, "2026-12-31", 364},
      {"leap day", 1709164800, "2024-02-29", 59},
      {"day after a leap day", 1709251200, "2024-03-01", 60},
      {"last day of a leap year", 1735603200, "2024-12-31", 365},
      {"2000 is a leap year", 951782400, "2000-02-29", 59},
      {"2100 is not", 4107542400, "2100-03-01", 59},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For example, 1709164800 / 86400 = 19782 days. That is 59 days after 2024-01-01 (day 19723),
    // which is 2024-02-29 at day 31 + 28 = 59.
    UtcDate date = utc_date_from_unix_seconds(c.unix_seconds);
    EXPECT_EQ(format_utc_date(date), c.text);
    EXPECT_EQ(date.day_of_year, c.day_of_year);
  }
}

}  // namespace
}  // namespace lumirel
