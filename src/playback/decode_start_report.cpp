/*
 * A one-shot latch between a decode thread and the start that waits on it. Whichever of sounded()
 * or ended() comes first sets its flag and wakes the waiter, and every later report is dropped.
 * wait() sleeps on the condition variable in slices of at most 20 ms so that it can poll the
 * caller's stop flag.
 */
#include "playback/decode_start_report.h"

#include <algorithm>

namespace lumirel {

void DecodeStartReport::sounded() {
  {
    std::lock_guard lock(mutex_);
    // Once either flag is set, later reports are ignored, so a sounded() after ended() never
    // changes what wait() returns.
    if (sounded_ || ended_) return;
    sounded_ = true;
  }
  changed_.notify_all();
}

void DecodeStartReport::ended(const Result<void>& result) {
  {
    std::lock_guard lock(mutex_);
    if (sounded_ || ended_) return;
    ended_ = true;
    // A successful end leaves failure_ empty, so failure() answers nothing after a clean
    // Outcome::ended.
    if (!result.ok()) failure_ = result.error();
  }
  changed_.notify_all();
}

DecodeStartReport::Outcome DecodeStartReport::wait(std::chrono::milliseconds timeout,
                                                   const std::function<bool()>& given_up) {
  // How often the wait looks at its caller: a stop sets a flag, it notifies nothing.
  constexpr auto kGivenUpPoll = std::chrono::milliseconds(20);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  while (!sounded_ && !ended_) {
    // A report that has already arrived returns before given_up is even asked, and a stop seen in
    // the same pass wins over the deadline.
    if (given_up && given_up()) return Outcome::given_up;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Outcome::timed_out;
    // Sleeps for the smaller of 20 ms and the time left; for example, with 5 ms left it sleeps 5
    // ms. Spurious wakes simply loop and check again.
    changed_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(kGivenUpPoll, deadline - now));
  }
  return sounded_ ? Outcome::sounded : Outcome::ended;
}

std::optional<std::string> DecodeStartReport::failure() {
  std::lock_guard lock(mutex_);
  return failure_;
}

}  // namespace lumirel
