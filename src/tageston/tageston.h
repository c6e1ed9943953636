#pragma once
// The tone of the day: the listener's default concert pitch, one per date of 2026 from
// TAGESTON_TABLE, and the catalogue's base pitch of 428.7 Hz on every other date.
// Stateless; safe on any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace lumirel {

struct TagestonInfo {
  double hz = 428.7;
  double cents_from_base = 0.0;
  std::string date;  // the looked-up text, as given ("2026-03-14")
};

// The row whose date text equals `date` byte for byte; 428.7 Hz and 0 cents when none
// does. Never fails.
TagestonInfo lookup_tageston(std::string_view date);

// The tone of the UTC date at `unix_seconds` (the date turns at midnight UTC).
TagestonInfo compute_todays_tageston(std::int64_t unix_seconds);
// The tone of today's UTC date by the system clock.
TagestonInfo compute_todays_tageston();

// The command answer: {"hz":…,"cents_from_base":…,"date":"…"}, keys in this order,
// numbers in their shortest form.
std::string tageston_to_json(TagestonInfo info);

}  // namespace lumirel
