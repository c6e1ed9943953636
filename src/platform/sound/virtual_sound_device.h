#pragma once
// A sound device in memory, for tests and tools. It accepts the (rate, mode) pairs it
// is told to, can be busy, fails any step on request, plays its buffer at the stream
// rate on the injected clock, and records every frame and every call.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/threads/clock.h"
#include "platform/sound/sound_device.h"

namespace lumirel {

enum class DeviceStep { endpoint, activate, initialize, buffer_size, render_client, start, padding, write, stop };

// What the device has seen. `calls` in order: "endpoint", "activate",
// "initialize 192000 exclusive" / "initialize 192000 shared", "buffer_size",
// "render_client", "start", "padding", "write <frames>", "stop", "priority",
// "release render_client", "release client", "release endpoint". A run of padding
// queries in a row is listed once (a polling loop asks thousands of times);
// `padding_calls` counts them all. Failed calls are listed with " failed" appended.
struct VirtualDeviceRecord {
  std::vector<std::string> calls;
  std::vector<std::int32_t> samples;       // every sample written, in order
  std::vector<std::uint32_t> write_sizes;  // frames per successful write
  std::uint64_t padding_calls = 0;
  int open_clients = 0;
  std::uint64_t frames_written() const { return samples.size() / 2; }
};

class VirtualSoundDevice : public SoundDeviceProvider {
 public:
  // `clock` paces the playing of the buffer and must outlive every client.
  explicit VirtualSoundDevice(Clock& clock);
  ~VirtualSoundDevice() override;

  // Exclusive mode at `rate` is accepted. Shared mode is accepted at any rate unless
  // restrict_shared() was called; then only the pairs given here.
  void accept(std::uint32_t rate, ShareMode mode);
  void restrict_shared();
  // Another program holds the device: exclusive initialization fails (kDeviceInUse).
  void set_busy(bool busy);
  // Grant this buffer size instead of rate × requested duration (0: back to that).
  void set_buffer_frames(std::uint32_t frames);
  // false: the buffer is never played, padding only grows.
  void set_draining(bool draining);
  // `step` succeeds `after_calls` more times, then fails with `code` on every call.
  void fail_step(DeviceStep step, std::uint32_t code, int after_calls = 0);
  void clear_failure(DeviceStep step);
  // Every call of `step` (DeviceStep::start or DeviceStep::stop) waits, from now on,
  // until unblock_step: a sound server that stops answering inside an open or a stop.
  // A waiting call gives up after 60 s of real time, so a test that forgets fails.
  void block_step(DeviceStep step);
  void unblock_step(DeviceStep step);
  // Waits (real time) until `count` calls wait in `step`; false at the timeout.
  bool wait_blocked(DeviceStep step, int count, std::chrono::milliseconds timeout) const;
  int blocked_calls(DeviceStep step) const;

  VirtualDeviceRecord record() const;
  // Waits (real time) until `pred` holds for the record; false at the timeout.
  bool wait_until(const std::function<bool(const VirtualDeviceRecord&)>& pred,
                  std::chrono::milliseconds timeout) const;

  Result<std::unique_ptr<AudioEndpoint>> default_render_endpoint() override;
  void request_time_critical_priority() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace lumirel
