#pragma once
// One start at a time. Every command that starts or stops a playback takes a turn, in
// arrival order, and holds it from its stop step until its session is stored. A start
// can wait a long time for its source (a catalogue track waits up to 16 s for its
// download), so a newcomer first stops every earlier start still holding or waiting for
// a turn: the earlier start ends with its stop failure, and two sources never sound at
// once.

#include <cstdint>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "playback/playback_control.h"
#include "platform/slot.h"

namespace lumirel {

class StartGate {
 public:
  class Turn {
   public:
    Turn(Turn&&) noexcept = default;
    Turn& operator=(Turn&&) = delete;
    ~Turn();  // leaves the turn and the list of pending starts

   private:
    friend class StartGate;
    Turn(StartGate& gate, std::shared_ptr<PlaybackControl> control, Slot<std::monostate>::Guard guard);
    StartGate* gate_;
    std::shared_ptr<PlaybackControl> control_;
    Slot<std::monostate>::Guard guard_;
  };

  StartGate() = default;
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;

  // Sets `finished` on the control of every start that holds or waits for a turn, then
  // registers `control` (may be null: a stop has nothing to register) and blocks until
  // every earlier turn has been left.
  Turn take_turn(std::shared_ptr<PlaybackControl> control);

  // Commands that hold or wait for a turn right now.
  std::uint64_t queued() { return turn_.queued(); }

 private:
  void leave(const std::shared_ptr<PlaybackControl>& control);

  std::mutex mutex_;
  std::vector<std::shared_ptr<PlaybackControl>> pending_;
  Slot<std::monostate> turn_;
};

}  // namespace lumirel
