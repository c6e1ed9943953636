/*
 * Owns the now-playing feed's thread and the stop source whose token start_now_playing_task hands
 * to that thread. Replacing or destroying a handle requests a stop first and never joins.
 */
#include "metadata/now_playing_task.h"

#include <utility>

namespace lumirel {

NowPlayingTask& NowPlayingTask::operator=(NowPlayingTask&& other) noexcept {
  if (this != &other) {
    // This handle's own feed is told to stop before its members are overwritten, so a running feed
    // is never left without an owner.
    abort();
    stop_ = std::move(other.stop_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

NowPlayingTask::~NowPlayingTask() { abort(); }

void NowPlayingTask::abort() noexcept {
  // A moved-from stop source has no stop state, so aborting an emptied handle does nothing.
  if (stop_.stop_possible()) stop_.request_stop();
}

bool NowPlayingTask::wait_for(std::chrono::milliseconds timeout) {
  if (!thread_.joinable()) return true;
  return thread_.join_for(timeout);
}

bool NowPlayingTask::finished() const { return !thread_.joinable() || thread_.finished(); }

Result<NowPlayingTask> start_now_playing_task(NowPlayingContext ctx) {
  NowPlayingTask task;
  std::stop_token stop = task.stop_.get_token();
  auto thread = spawn_thread("NowPlaying", [ctx = std::move(ctx), stop] { run_now_playing_feed(ctx, stop); });
  if (!thread) return fail("Failed to spawn now-playing thread: " + thread.error());
  task.thread_ = std::move(*thread);
  return task;
}

}  // namespace lumirel
