#pragma once
// The running now-playing feed as the command layer holds it: a thread with its own
// stop source. Abort ends the feed at whichever wait it is in (connecting, sending,
// receiving, pausing); the open connection goes with it. Dropping the handle aborts too,
// so a replaced or forgotten handle never leaves a feed reconnecting for ever.

#include <chrono>
#include <stop_token>

#include "common/result.h"
#include "metadata/now_playing_feed.h"
#include "platform/threads/thread.h"

namespace lumirel {

class NowPlayingTask {
 public:
  NowPlayingTask() = default;
  NowPlayingTask(NowPlayingTask&&) noexcept = default;
  NowPlayingTask& operator=(NowPlayingTask&& other) noexcept;
  NowPlayingTask(const NowPlayingTask&) = delete;
  NowPlayingTask& operator=(const NowPlayingTask&) = delete;
  ~NowPlayingTask();  // aborts, does not wait

  // Asks the feed to end; returns at once.
  void abort() noexcept;
  // Waits up to `timeout` for the feed's thread to end; true when it has.
  bool wait_for(std::chrono::milliseconds timeout);
  bool finished() const;

 private:
  friend Result<NowPlayingTask> start_now_playing_task(NowPlayingContext ctx);
  std::stop_source stop_;
  ThreadHandle thread_;  // after what the thread reads
};

// Starts run_now_playing_feed on a thread of its own.
Result<NowPlayingTask> start_now_playing_task(NowPlayingContext ctx);

}  // namespace lumirel
