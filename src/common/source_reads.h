#pragma once
// Whether a decode thread sits in a read of its source, and for how long. A read of a
// file on a share whose server has gone, or on a disk that retries, may not return for
// minutes, and a thread blocked in the kernel cannot look at a stop: whoever would wait
// for such a thread asks here instead, and leaves it to end by itself once its read
// returns.
//
// Shared by the decode thread (which marks its reads) and the playback's owner (which
// asks); one thread marks. A thread may also name a watch as its own (OnThisThread):
// the file readers at the bottom (FileByteSource, FFmpeg's input of a file) mark their
// opens, reads and seeks in it, for work that reads through decoders of its own, such as
// an analysis.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <utility>

namespace lumirel {

class SourceReads {
 public:
  // Marks the read in progress for as long as it lives.
  class Reading {
   public:
    explicit Reading(SourceReads* reads) noexcept : reads_(reads) {
      if (reads_) reads_->since_ticks_.store(now_ticks());
    }
    ~Reading() {
      if (reads_) reads_->since_ticks_.store(0);
    }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

   private:
    SourceReads* reads_;
  };

  // Names `reads` (may be null) as the calling thread's watch for as long as it lives.
  class OnThisThread {
   public:
    explicit OnThisThread(SourceReads* reads) noexcept : previous_(std::exchange(this_thread_, reads)) {}
    ~OnThisThread() { this_thread_ = previous_; }
    OnThisThread(const OnThisThread&) = delete;
    OnThisThread& operator=(const OnThisThread&) = delete;

   private:
    SourceReads* previous_;
  };

  // The calling thread's watch, or null.
  static SourceReads* of_this_thread() noexcept { return this_thread_; }

  // How long the read in progress has lasted (real time); zero between reads.
  std::chrono::milliseconds current() const noexcept {
    const std::int64_t since = since_ticks_.load();
    if (since == 0) return std::chrono::milliseconds::zero();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::duration(now_ticks() - since));
  }

 private:
  // Never 0 while a read runs: 0 means none.
  static std::int64_t now_ticks() noexcept {
    const std::int64_t ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    return ticks == 0 ? 1 : ticks;
  }

  static inline thread_local SourceReads* this_thread_ = nullptr;
  std::atomic<std::int64_t> since_ticks_{0};
};

}  // namespace lumirel
