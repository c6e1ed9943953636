#pragma once
// Date-times of RFC 3339 ("2026-03-14T09:30:00Z", "2026-03-14t10:30:00.25+01:00"): a full
// date, 'T' (either case, or one blank), a time with optional fraction, and 'Z' or a
// numeric offset. Every field is range-checked, the day against its month and year; a
// leap second (60) is accepted and counts as the last second of its minute.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumirel {

struct DateTime {
  std::int64_t unix_seconds = 0;  // the instant, offset applied
  std::uint32_t nanoseconds = 0;
  std::int32_t offset_minutes = 0;  // as written; 0 for 'Z'
};

Result<DateTime> parse_rfc3339(std::string_view text);

// The instant in UTC: "2026-03-14T08:30:00Z", with the fraction when it is not zero
// ("2026-03-14T09:30:00.25Z").
std::string format_rfc3339_utc(const DateTime& time);

}  // namespace lumirel
