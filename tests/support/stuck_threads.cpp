/*
 * Spawns threads whose chosen names park on a shared State until release(), counting them in
 * State::stuck; other names run their body normally. State is shared through a shared_ptr, so
 * parked threads and spawners stay valid after this object is gone.
 */
#include "support/stuck_threads.h"

namespace lumirel::testing_support {

StuckThreads::StuckThreads(std::set<std::string> names) : names_(std::move(names)) {}

// release() first, otherwise wait_ended would just wait out its 20 s.
StuckThreads::~StuckThreads() {
  release();
  (void)wait_ended();
}

StuckThreads::Spawner StuckThreads::spawner() const {
  // Copies of names_ and the shared state go into the closure, so the spawner works after this
  // object ends.
  return [names = names_, state = state_](std::string name, std::function<void()> body) -> Result<ThreadHandle> {
    if (names.count(name) == 0) return spawn_thread(std::move(name), std::move(body));
    {
      std::lock_guard lock(state->mutex);
      // Counted at spawn, before the thread runs, so wait_stuck can return before the thread
      // reaches its wait.
      ++state->stuck;
    }
    // The body is only held, never called; it is destroyed along with the thread's callable.
    return spawn_thread(std::move(name), [state, held = std::move(body)] {
      std::unique_lock lock(state->mutex);
      state->changed.notify_all();
      // Bounded, so a test that forgets to let go fails instead of hanging.
      state->changed.wait_for(lock, std::chrono::seconds(120), [&] { return state->released; });
      // Reached after release() or after the 120 s bound, and either way the thread counts as
      // ended.
      --state->stuck;
      state->changed.notify_all();
    });
  };
}

void StuckThreads::release() {
  {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
  }
  state_->changed.notify_all();
}

bool StuckThreads::wait_stuck(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->stuck >= count; });
}

bool StuckThreads::wait_ended(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->stuck == 0; });
}

}  // namespace lumirel::testing_support
