/*
 * Converts Unix seconds to a UTC calendar date and prints it as zero-padded year-month-day. It
 * peels off whole days, then whole years from 1970, then whole months. is_leap_year sets both the
 * year lengths and February's length.
 */
#include "common/utc_date.h"

#include <cstdio>

namespace lumirel {

bool is_leap_year(std::int64_t year) noexcept {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

UtcDate utc_date_from_unix_seconds(std::int64_t unix_seconds) noexcept {
  if (unix_seconds < 0) unix_seconds = 0;
  // Whole days since 1970-01-01: 86399 gives 0 and 86400 gives 1. The clamp above keeps this count
  // from going negative.
  std::int64_t days = unix_seconds / 86400;

  UtcDate date;
  date.year = 1970;
  for (;;) {
    std::int64_t year_len = is_leap_year(date.year) ? 366 : 365;
    if (days < year_len) break;
    days -= year_len;
    ++date.year;
  }
  date.day_of_year = static_cast<unsigned>(days);

  const unsigned month_len[12] = {31, is_leap_year(date.year) ? 29u : 28u, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  unsigned month = 0;
  // month < 11 keeps the index inside the table. Day 59 of 1970 gives 59-31=28, then 28-28=0, so 1
  // March.
  while (month < 11 && days >= month_len[month]) {
    days -= month_len[month];
    ++month;
  }
  date.month = month + 1;
  date.day = static_cast<unsigned>(days) + 1;
  return date;
}

std::string format_utc_date(const UtcDate& date) {
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(date.year),
                date.month, date.day);
  return text;
}

}  // namespace lumirel
