#pragma once
// The stop signal of one live stream and the registry that lets every stop reach it.
//
// Each started stream gets a LiveStreamControl of its own. Its threads end when either
// the program-wide `stream_stop` flag or the stream's own flag is raised. The shared
// flag alone is not enough: the next play command clears it, and a thread that did not
// look during the stop's pause would stream on for ever. The own flag is never cleared,
// so a stop, once raised, is seen however late a thread looks.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace lumirel {

// Shared by a stream's start function and its three threads (each holds a copy).
class LiveStreamControl {
 public:
  // Raises the own stop flag; thread-safe, returns at once.
  void raise_stop() noexcept { stop_.store(true); }
  bool stop_raised() const noexcept { return stop_.load(); }

  // The stream answered its start and plays: whoever ends it later (a stop, the end of
  // the stream) tells the page once. Thread-safe.
  void mark_playing() noexcept { playing_.store(true); }
  // True for the first caller after mark_playing, false for every other.
  bool take_playing() noexcept { return playing_.exchange(false); }

  // Bookkeeping of the stream's threads, so a stop can tell when they have all ended.
  void thread_started();
  void thread_ended();
  std::size_t running_threads() const;
  // Waits (real time) until none of the stream's threads runs; false at the timeout.
  bool wait_threads_ended(std::chrono::milliseconds timeout) const;

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> playing_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t running_ = 0;
};

// What a stream's code asks before every step: has any stop come?
class StreamStop {
 public:
  StreamStop(std::shared_ptr<std::atomic<bool>> shared, std::shared_ptr<LiveStreamControl> own)
      : shared_(std::move(shared)), own_(std::move(own)) {}

  bool requested() const noexcept { return shared_->load() || own_->stop_raised(); }
  // Stops this stream only (a failed start stops the worker it began).
  void raise_own() const noexcept { own_->raise_stop(); }
  LiveStreamControl& control() const noexcept { return *own_; }
  const std::shared_ptr<LiveStreamControl>& control_ptr() const noexcept { return own_; }

 private:
  std::shared_ptr<std::atomic<bool>> shared_;
  std::shared_ptr<LiveStreamControl> own_;
};

// The command layer's handle on the stream started last. Thread-safe.
class LiveStreams {
 public:
  // A control for a stream about to start. The stream begun before it is stopped: two
  // overlapping starts leave only the later one running.
  std::shared_ptr<LiveStreamControl> begin();
  // Raises the own flag of the stream begun last (earlier ones were raised by begin).
  void stop() noexcept;
  // The stream begun last, or null.
  std::shared_ptr<LiveStreamControl> current() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<LiveStreamControl> current_;
};

// The stop rule's call for the live stream, beside its store of true into stream_stop.
void stop_live_streams(LiveStreams& streams) noexcept;

}  // namespace lumirel
