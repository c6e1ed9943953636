#pragma once
// The synchronous commands of the tone panel: the Schumann switch and frequency, and
// the tone of the day. They run on the UI thread, so each does bounded work and waits
// for nothing.

#include <string>

#include "platform/threads/clock.h"

namespace lumirel {

inline constexpr std::string_view kSchumannOnLine = "[Schumann] ON — 7.83 Hz";
inline constexpr std::string_view kSchumannOffLine = "[Schumann] OFF";

// Flips the switch, prints its line and answers the switch as read after the flip.
std::string toggle_schumann();
// The latest pulse frequency mixed (0 until pulses were first mixed; null if not finite).
std::string get_schumann_hz();
// The tone of today's UTC date by `clock`; computed anew on every call.
std::string get_tageston(const Clock& clock);
std::string get_tageston_cached(const Clock& clock);

}  // namespace lumirel
