/*
 * Turns a date into its tone of the day. A date text is matched against the fixed table, and a
 * Unix time, or the system clock, is first turned into its UTC date text. A date with no row keeps
 * the 428.7 Hz base and 0 cents. The JSON answer is assembled by hand, so key order and number
 * form are set here.
 */
#include "tageston/tageston.h"

#include <nlohmann/json.hpp>

#include "common/json_number.h"
#include "common/utc_date.h"
#include "platform/threads/clock.h"
#include "tageston/tageston_table.h"

namespace lumirel {

namespace {
constexpr double kBaseHz = 428.7;
}

TagestonInfo lookup_tageston(std::string_view date) {
  TagestonInfo info{kBaseHz, 0.0, std::string(date)};
  // A linear scan of the 365 rows; the first byte-for-byte match sets both values and ends the
  // scan.
  for (const TagestonEntry& row : TAGESTON_TABLE) {
    if (row.date == date) {
      info.hz = row.hz;
      info.cents_from_base = row.cents;
      break;
    }
  }
  return info;
}

TagestonInfo compute_todays_tageston(std::int64_t unix_seconds) {
  return lookup_tageston(format_utc_date(utc_date_from_unix_seconds(unix_seconds)));
}

TagestonInfo compute_todays_tageston() {
  return compute_todays_tageston(system_clock().unix_seconds());
}

std::string tageston_to_json(TagestonInfo info) {
  std::string out = "{\"hz\":";
  append_json_number(out, info.hz);
  out += ",\"cents_from_base\":";
  append_json_number(out, info.cents_from_base);
  out += ",\"date\":";
  // The date is whatever text was looked up; replace bytes that are not UTF-8 instead
  // of failing the answer.
  out += nlohmann::json(std::move(info.date))
             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out += '}';
  return out;
}

}  // namespace lumirel
