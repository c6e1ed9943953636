/*
 * Reads RFC 3339 date-times into Unix seconds, nanoseconds and the given offset, and writes a
 * DateTime back as UTC text. The parser checks the date and time at fixed positions, then an
 * optional fraction and a required zone, and the text must end there. Calendar ranges are checked
 * with std::chrono before the offset is subtracted.
 */
#include "platform/updater/rfc3339.h"

#include <chrono>
#include <cstdio>

namespace lumirel {
namespace {

// Reads exactly `n` digits at `pos`.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view s) {
  const auto fails = [&] { return fail("not an RFC 3339 date-time: \"" + std::string(s) + "\""); };
  int year, month, day, hour, minute, second;
  // Once the four year digits are read, the length check of 19 covers every fixed index up to the
  // seconds, such as s[10] and s[16].
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day)) {
    return fails();
  }
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return fails();
  if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second)) {
    return fails();
  }
  std::size_t pos = 19;
  std::uint32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t first = pos;
    std::uint32_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Each digit counts a tenth of the previous one: ".25" adds 2*100000000 and 5*10000000,
      // giving 250000000 ns; after nine digits scale is 0, so further digits add nothing.
      nanos += static_cast<std::uint32_t>(s[pos] - '0') * scale;  // digits past nanoseconds are dropped
      scale /= 10;
      ++pos;
    }
    if (pos == first) return fails();
  }
  int offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return fails();
    }
    // "-05:30" gives -(5*60+30) = -330 minutes; the size check before s[pos + 3] keeps that index
    // in range.
    offset = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return fails();
  }
  if (pos != s.size()) return fails();

  using namespace std::chrono;
  const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return fails();
  // A leap second 60 is read as 59, since the day arithmetic below has no 61st second.
  if (second == 60) second = 59;
  const auto local = sys_days{date}.time_since_epoch() + hours{hour} + minutes{minute} + seconds{second};
  DateTime out;
  // Local time minus the offset gives UTC: 12:00 at +02:00 subtracts 120*60 = 7200 seconds, giving
  // 10:00 UTC.
  out.unix_seconds = duration_cast<seconds>(local).count() - std::int64_t{offset} * 60;
  out.nanoseconds = nanos;
  out.offset_minutes = offset;
  return out;
}

std::string format_rfc3339_utc(const DateTime& time) {
  using namespace std::chrono;
  const sys_seconds instant{seconds{time.unix_seconds}};
  // floor, not truncation, keeps times before 1970 on the right day with a non-negative time of
  // day.
  const auto day_start = floor<days>(instant);
  const year_month_day date{day_start};
  const hh_mm_ss clock{instant - day_start};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  std::string out = text;
  if (time.nanoseconds != 0) {
    std::snprintf(text, sizeof text, ".%09u", time.nanoseconds);
    std::string fraction = text;
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  return out + "Z";
}

}  // namespace lumirel
