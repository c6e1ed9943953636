#pragma once
// The tone of the day for every date of 2026: fixed data, written out when the program
// is built, never computed at run time.

#include <array>
#include <string_view>

namespace lumirel {

struct TagestonEntry {
  std::string_view date;  // "2026-01-01"
  double hz;
  double cents;  // from 428.7 Hz, taken from the unrounded ratio
};

// 365 rows, 2026-01-01 to 2026-12-31 in date order.
extern const std::array<TagestonEntry, 365> TAGESTON_TABLE;

}  // namespace lumirel
