#pragma once
// A sound device provider in front of another whose endpoint requests can be held: a
// start that probes the device then waits inside its turn, at a point the test chose,
// until the test lets it go on.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/sound/sound_device.h"

namespace lumirel::testing_support {

class HeldDevices : public SoundDeviceProvider {
 public:
  explicit HeldDevices(SoundDeviceProvider& inner) : inner_(inner) {}

  // From now on every endpoint request waits until release().
  void hold();
  void release();
  // Waits (real time) until `count` requests wait; false at the timeout.
  bool wait_waiting(int count, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  Result<std::unique_ptr<AudioEndpoint>> default_render_endpoint() override;
  void request_time_critical_priority() override { inner_.request_time_critical_priority(); }

 private:
  SoundDeviceProvider& inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int waiting_ = 0;
};

}  // namespace lumirel::testing_support
