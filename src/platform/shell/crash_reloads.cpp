/*
 * CrashReloads keeps the time of each crash answered with a reload and forgets those older than
 * span before counting. The count sets the doubled pause and also the point of giving up.
 * ReloadWait collects the pause and the stop for one crash number and reports the reload only
 * once.
 */
#include "platform/shell/crash_reloads.h"

namespace lumirel::shell {

std::optional<std::chrono::milliseconds> CrashReloads::on_crash(Clock::time_point now) {
  if (given_up_) return std::nullopt;
  while (!reloads_.empty() && now - reloads_.front() >= limits_.span) reloads_.pop_front();
  if (reloads_.size() >= limits_.max_reloads) {
    given_up_ = true;
    return std::nullopt;
  }
  // With the defaults, a third crash while two are still held gets 1000 ms × 4 = 4000 ms.
  const auto pause = limits_.first_pause * (1LL << reloads_.size());
  reloads_.push_back(now);
  return pause;
}

bool ReloadWait::on(std::uint64_t crash, Step step) {
  if (!wait_ || wait_->crash != crash || wait_->reloaded) return false;
  switch (step) {
    case Step::pause_over:
      wait_->paused = true;
      break;
    case Step::playback_stopped:
    case Step::stop_wait_over:
      wait_->stopped = true;
      break;
  }
  if (!wait_->paused || !wait_->stopped) return false;
  wait_->reloaded = true;
  return true;
}

}  // namespace lumirel::shell
