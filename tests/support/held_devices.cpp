/*
 * Gates each endpoint request on a flag: the request counts itself in waiting_, wakes
 * wait_waiting, waits until release() clears held_, and then asks the inner provider outside the
 * lock, so a slow inner request blocks no hold() or release().
 */
#include "support/held_devices.h"

namespace lumirel::testing_support {

void HeldDevices::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void HeldDevices::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  changed_.notify_all();
}

bool HeldDevices::wait_waiting(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return waiting_ >= count; });
}

Result<std::unique_ptr<AudioEndpoint>> HeldDevices::default_render_endpoint() {
  {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    // Bounded, so a test that forgets to release fails instead of hanging.
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return !held_; });
    --waiting_;
  }
  return inner_.default_render_endpoint();
}

}  // namespace lumirel::testing_support
