/*
 * Counts a stream's running threads under the control's mutex, and thread_ended wakes any waiter
 * in wait_threads_ended. The registry raises the previous stream's flag when a new one begins, so
 * only the latest can run.
 */
#include "stream/stream_control.h"

namespace lumirel {

void LiveStreamControl::thread_started() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void LiveStreamControl::thread_ended() {
  std::lock_guard lock(mutex_);
  // The guard stops an extra end from wrapping the unsigned count below zero.
  if (running_ > 0) --running_;
  changed_.notify_all();
}

std::size_t LiveStreamControl::running_threads() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool LiveStreamControl::wait_threads_ended(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return running_ == 0; });
}

std::shared_ptr<LiveStreamControl> LiveStreams::begin() {
  // The new control is allocated before the lock is taken. The old stream's flag is raised before
  // its handle is dropped, so it still ends.
  auto next = std::make_shared<LiveStreamControl>();
  std::lock_guard lock(mutex_);
  if (current_) current_->raise_stop();
  current_ = next;
  return next;
}

void LiveStreams::stop() noexcept {
  std::lock_guard lock(mutex_);
  if (current_) current_->raise_stop();
}

std::shared_ptr<LiveStreamControl> LiveStreams::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void stop_live_streams(LiveStreams& streams) noexcept { streams.stop(); }

}  // namespace lumirel
