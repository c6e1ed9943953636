#pragma once
// Calendar dates in UTC from seconds since 1970-01-01 00:00:00 UTC, counted the plain
// way (whole days, then whole years, then whole months), so the date turns at midnight
// UTC whatever the local time zone.

#include <cstdint>
#include <string>

namespace lumirel {

struct UtcDate {
  std::int64_t year = 1970;
  unsigned month = 1;        // 1 to 12
  unsigned day = 1;          // 1 to 31
  unsigned day_of_year = 0;  // 0 for 1 January
};

bool is_leap_year(std::int64_t year) noexcept;

// Times before 1970 are not supported and count as 1970-01-01.
UtcDate utc_date_from_unix_seconds(std::int64_t unix_seconds) noexcept;

// "YYYY-MM-DD", the year zero-padded to at least four digits.
std::string format_utc_date(const UtcDate& date);

}  // namespace lumirel
