/*
 * Reads and moves a running local or catalogue playback. Each command locks its slot and answers
 * null when the slot is empty. Otherwise it only reads or stores the atomics of the session's
 * PlaybackControl, and the decode thread acts on the stored seek itself.
 */
#include "main/position_commands.h"

#include <algorithm>

namespace lumirel {
namespace {

template <class Session>
std::string position_of(Slot<Session>& slot) {
  auto held = slot.lock();
  if (!*held) return "null";
  return playback_position_json(*(*held)->control);
}

template <class Session>
std::string seek_in(Slot<Session>& slot, std::uint64_t position_ms) {
  auto held = slot.lock();
  // A request of 0 is raised to 1 ms, because 0 in seek_ms means no request and the seek would
  // otherwise be lost. A request of 5000 stays 5000.
  if (*held) (*held)->control->seek_ms.store(std::max<std::uint64_t>(position_ms, kSeekToStartMs));
  return "null";
}

}  // namespace

std::string playback_position_json(const PlaybackControl& control) {
  std::string out = "{\"position_ms\":";
  out += std::to_string(control.position_ms.load());
  out += ",\"duration_ms\":";
  out += std::to_string(control.duration_ms.load());
  out += ",\"playing\":";
  // A session still in its slot after its track finished reports playing as false.
  out += control.finished.load() ? "false" : "true";
  out += '}';
  return out;
}

std::string get_local_position(AppState& state) { return position_of(*state.local_session); }
std::string get_ondemand_position(AppState& state) { return position_of(*state.ondemand_session); }
std::string seek_local(AppState& state, std::uint64_t position_ms) { return seek_in(*state.local_session, position_ms); }
std::string seek_ondemand(AppState& state, std::uint64_t position_ms) {
  return seek_in(*state.ondemand_session, position_ms);
}

}  // namespace lumirel
