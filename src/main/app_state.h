#pragma once
// The state every command shares. Five shared handles, in this order; the commands and
// the stop steps work on the fields directly. Only commands lock the slots: playback
// threads see nothing of it but their copies of `stream_stop`.

#include <atomic>
#include <cstdint>
#include <memory>

#include "local/local_session.h"
#include "main/start_gate.h"
#include "metadata/now_playing_task.h"
#include "ondemand/ondemand_session.h"
#include "platform/threads/slot.h"
#include "stimmton/stimmton_session.h"
#include "stream/stream_control.h"

namespace lumirel {

struct AppState {
  // True whenever no live stream is meant to play; the live stream's threads hold it.
  std::shared_ptr<std::atomic<bool>> stream_stop = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<Slot<NowPlayingTask>> now_playing_task = std::make_shared<Slot<NowPlayingTask>>();
  std::shared_ptr<Slot<OnDemandSession>> ondemand_session = std::make_shared<Slot<OnDemandSession>>();
  std::shared_ptr<Slot<LocalSession>> local_session = std::make_shared<Slot<LocalSession>>();
  std::shared_ptr<Slot<StimmtonSession>> stimmton_session = std::make_shared<Slot<StimmtonSession>>();
  // The live stream begun last: every stop raises its own flag too, which no later
  // play_stream clears.
  std::shared_ptr<LiveStreams> live_streams = std::make_shared<LiveStreams>();
  // Play and stop commands take turns here; a start still waiting for its source is
  // reachable through it before it has a session to store.
  std::shared_ptr<StartGate> starts = std::make_shared<StartGate>();
  // How many stop_stream calls have arrived. A play_stream that sees it move after its
  // turn began starts nothing: its store of false into stream_stop would undo that stop.
  std::shared_ptr<std::atomic<std::uint64_t>> stream_stops = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace lumirel
