#pragma once
// A sound device in memory, for tests and tools. It accepts the (rate, mode) pairs it
// is told to, can be busy, fails any step on request, plays its buffer at the stream
// rate on the injected clock, and records its calls and as many frames as it is asked to
// keep, so a long play stays within a fixed amount of memory.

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
// `calls` and `write_sizes` hold the most recent entries, at least kKeptCalls of each
// (a test sees them all); `samples` the first frames written, as many as keep_samples()
// asked for, so samples[2 * f] is always frame f.
struct VirtualDeviceRecord {
  static constexpr std::size_t kKeptCalls = 1 << 16;

  std::vector<std::string> calls;
  std::vector<std::int32_t> samples;       // interleaved stereo, from the first frame written
  std::vector<std::uint32_t> write_sizes;  // frames per successful write
  std::uint64_t padding_calls = 0;
  std::uint64_t total_frames = 0;  // every frame written, kept or not
  int open_clients = 0;
  std::uint64_t frames_written() const { return total_frames; }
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
  // The calls of `step` that wait now stay held until unblock_step; later ones go
  // through: a sound server that keeps an old connection hung and answers new ones.
  void answer_new_calls(DeviceStep step);
  // Waits (real time) until `count` calls wait in `step`; false at the timeout.
  bool wait_blocked(DeviceStep step, int count, std::chrono::milliseconds timeout) const;
  int blocked_calls(DeviceStep step) const;
  // Keep the samples of the first `frames` frames written (none unless asked; the frames
  // are counted all the same). kAllFrames keeps every one, for a play of known length.
  static constexpr std::uint64_t kAllFrames = ~std::uint64_t{0};
  void keep_samples(std::uint64_t frames);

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
