#include "main/start_gate.h"

#include <algorithm>

namespace lumirel {

StartGate::Turn::Turn(StartGate& gate, std::shared_ptr<PlaybackControl> control, Slot<std::monostate>::Guard guard)
    : gate_(&gate), control_(std::move(control)), guard_(std::move(guard)) {}

StartGate::Turn::~Turn() {
  if (gate_ && control_) gate_->leave(control_);
}  // the guard is released after, so the next turn never sees this start as pending

StartGate::Turn StartGate::take_turn(std::shared_ptr<PlaybackControl> control) {
  {
    std::lock_guard lock(mutex_);
    for (const auto& earlier : pending_) earlier->finish();
    if (control) pending_.push_back(control);
  }
  Slot<std::monostate>::Guard guard = turn_.lock();
  return Turn(*this, std::move(control), std::move(guard));
}

void StartGate::leave(const std::shared_ptr<PlaybackControl>& control) {
  std::lock_guard lock(mutex_);
  pending_.erase(std::remove(pending_.begin(), pending_.end(), control), pending_.end());
}

}  // namespace lumirel
