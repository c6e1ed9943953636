/*
 * Answers the tone panel's commands as JSON text: the Schumann switch, its latest frequency, and
 * today's tone computed from the clock's Unix seconds.
 */
#include "main/tone_commands.h"

#include "common/json_number.h"
#include "common/log.h"
#include "schumann/schumann_switch.h"
#include "tageston/tageston.h"

namespace lumirel {

std::string toggle_schumann() {
  flip_schumann_enabled();
  const bool on = is_schumann_enabled();
  log::out(on ? kSchumannOnLine : kSchumannOffLine);
  return on ? "true" : "false";
}

std::string get_schumann_hz() { return json_number(read_schumann_hz()); }

std::string get_tageston(const Clock& clock) { return tageston_to_json(compute_todays_tageston(clock.unix_seconds())); }

// Forwards to get_tageston, so it also recomputes on every call.
std::string get_tageston_cached(const Clock& clock) { return get_tageston(clock); }

}  // namespace lumirel
