#pragma once
// The last step of every start: the new session goes into its slot, unless a later
// command ended the start meanwhile. Looking under the slot's lock orders this against
// that command: one that ends the start after this look waits for the start's turn and
// then finds the session in the slot.

#include <optional>
#include <utility>

#include "main/start_gate.h"
#include "platform/threads/slot.h"

namespace lumirel {

// Stores `session` and returns nothing, or, when `turn` has been cancelled, hands the
// session back for the caller to stop. A session still found in the slot is dropped,
// not stopped.
template <class Session>
[[nodiscard]] std::optional<Session> keep_session(Slot<Session>& slot, const StartGate::Turn& turn, Session session) {
  auto held = slot.lock();
  if (turn.cancelled()) return std::optional<Session>(std::move(session));
  *held = std::nullopt;
  *held = std::move(session);
  return std::nullopt;
}

}  // namespace lumirel
