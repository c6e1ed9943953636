/*
 * A scripted in-memory sound device for tests. The provider hands out an endpoint, the endpoint a
 * client, and the client a render client, and all of them share one State under one mutex. Each
 * device call is appended to a record, can be armed to fail after a set number of passing calls,
 * and (start and stop only) can be held until the test releases it. A Stream models playback by
 * draining queued frames at the stream rate from the injected clock. Every device call ends by
 * notifying `changed`, so tests can wait on the record or on blocked callers.
 */
#include "platform/sound/virtual_sound_device.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>

namespace lumirel {
namespace {

// Its failures name it as a real device's name the system that failed.
constexpr std::string_view kVirtualDevice = "The virtual device";

// One slot for each step checked below: endpoint, activate, initialize, buffer_size, padding,
// render_client, start, stop and write.
constexpr std::size_t kSteps = 9;

std::string_view message_for(std::uint32_t code) {
  switch (code) {
    case device_error::kDeviceInvalidated: return "The audio device has been removed or disabled";
    case device_error::kResourcesInvalidated: return "The audio stream's resources were invalidated";
    case device_error::kDeviceInUse: return "The device is in use by another program";
    case device_error::kUnsupportedFormat: return "The device does not support the stream format";
    case device_error::kInvalidSize: return "The data does not fill whole frames of the device format";
    case device_error::kNotInitialized: return "The stream is not initialized";
    case device_error::kNotFound: return "No audio device was found";
    default: return "Virtual device failure";
  }
}

// Drops the older half once a list has twice `kept` entries: it then holds at least the
// last `kept`, at a cost per entry that does not grow with the list.
template <class T>
void keep_recent(std::vector<T>& list, std::size_t kept) {
  // For example, with kept = 4 the list grows to 8 and is then cut back to its last 4 entries.
  if (list.size() >= 2 * kept) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(kept));
}

// Once armed, `remaining_ok` calls still pass. When it reaches 0, this and every later call fail
// with `code` until clear_failure resets the slot.
struct Armed {
  bool armed = false;
  std::uint32_t code = 0;
  int remaining_ok = 0;
};

}  // namespace

struct VirtualSoundDevice::State {
  explicit State(Clock& c) : clock(c) {}

  Clock& clock;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;

  std::set<std::pair<std::uint32_t, ShareMode>> accepted;
  // Shared mode takes any rate until restrict_shared; after that only rates listed in `accepted`
  // work.
  bool shared_any_rate = true;
  bool busy = false;
  // 0 means the buffer size is derived from the requested duration.
  std::uint32_t buffer_frames_override = 0;
  // When false, started streams keep their queue, so padding never falls.
  bool draining = true;
  std::array<Armed, kSteps> failures{};
  std::array<bool, kSteps> blocked{};
  // Lets later calls to a blocked step pass while the calls already waiting keep waiting until
  // unblock.
  std::array<bool, kSteps> new_calls_answered{};
  std::array<int, kSteps> blocked_calls{};
  int exclusive_holders = 0;
  // How many frames of sample data `keep` stores; total_frames counts all frames regardless.
  std::uint64_t kept_frames = 0;
  VirtualDeviceRecord record;

  // Caller holds `mutex`.
  void note(std::string call) {
    // Compared as views: GCC 12 reports string == "padding" on the moved-in argument as
    // maybe uninitialized once check() is inlined (a false positive, release builds).
    constexpr std::string_view kPadding = "padding";
    // Each padding call is counted, but a run of them leaves only one entry in `calls`, so polling
    // does not push other calls out of the kept window.
    if (std::string_view(call) == kPadding) {
      ++record.padding_calls;
      if (!record.calls.empty() && std::string_view(record.calls.back()) == kPadding) return;
    }
    record.calls.push_back(std::move(call));
    keep_recent(record.calls, VirtualDeviceRecord::kKeptCalls);
  }

  // Caller holds `mutex`.
  void keep(std::span<const std::int32_t> samples, std::uint32_t frames) {
    if (record.total_frames < kept_frames) {
      const std::uint64_t room = kept_frames - record.total_frames;
      // Each frame is 2 samples. With kept_frames 100, 90 frames already written and a write of
      // 30, the room is 10 frames, so 20 samples are stored.
      const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(room, frames)) * 2;
      record.samples.insert(record.samples.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(taken));
    }
    record.total_frames += frames;
    record.write_sizes.push_back(frames);
    keep_recent(record.write_sizes, VirtualDeviceRecord::kKeptCalls);
  }

  // Caller holds `mutex`. Counts the call against an armed failure of `step`.
  Result<void> check(DeviceStep step, std::string call) {
    Armed& a = failures[static_cast<std::size_t>(step)];
    if (a.armed) {
      // The failing call is recorded with a " failed" suffix and does not count toward
      // remaining_ok.
      if (a.remaining_ok == 0) {
        note(std::move(call) + " failed");
        return fail(device_error_text(kVirtualDevice, a.code, message_for(a.code)));
      }
      --a.remaining_ok;
    }
    note(std::move(call));
    return ok();
  }

  void notify() { changed.notify_all(); }

  // `lock` holds `mutex`; released while the call waits.
  void wait_while_blocked(std::unique_lock<std::mutex>& lock, DeviceStep step) {
    const auto i = static_cast<std::size_t>(step);
    // Nothing waits unless the step is blocked and new calls are not being answered.
    if (!blocked[i] || new_calls_answered[i]) return;
    // The count goes up and the change is signalled before waiting, so wait_blocked sees this
    // caller arrive.
    ++blocked_calls[i];
    notify();
    // After 60 s the call goes on even if still blocked, so a test that never unblocks cannot hang
    // forever.
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return !blocked[i]; });
    --blocked_calls[i];
  }
};

namespace {

using State = VirtualSoundDevice::State;

Failure device_failure(std::uint32_t code) { return fail(device_error_text(kVirtualDevice, code, message_for(code))); }

// One stream: frames queued in the device, played at the stream rate once started.
struct Stream {
  bool initialized = false;
  bool exclusive = false;
  bool started = false;
  std::uint32_t rate = 0;
  std::uint32_t buffer_frames = 0;
  std::uint64_t queued = 0;
  Clock::time_point anchor{};
  std::uint64_t remainder = 0;  // ns × rate carried below one frame

  // Caller holds the state's mutex: plays what the time since the last look allows.
  void play(const State& s) {
    Clock::time_point now = s.clock.now();
    // A stopped or non-draining stream only moves the anchor, so paused time is never played
    // later.
    if (!started || !s.draining) {
      anchor = now;
      return;
    }
    auto elapsed_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - anchor).count();
    anchor = now;
    if (elapsed_ns <= 0) return;
    // At rate 44100, 1,000,000 ns gives 44,100,000,000, which is 44 frames with 100,000,000
    // carried into the next look. The queue floors at 0 rather than wrapping.
    std::uint64_t scaled = static_cast<std::uint64_t>(elapsed_ns) * rate + remainder;
    std::uint64_t frames = scaled / 1'000'000'000ull;
    remainder = scaled % 1'000'000'000ull;
    queued = frames >= queued ? 0 : queued - frames;
  }
};

class VirtualRenderClient : public RenderClient {
 public:
  VirtualRenderClient(std::shared_ptr<State> state, std::shared_ptr<Stream> stream)
      : state_(std::move(state)), stream_(std::move(stream)) {}
  // The record shows when the caller drops the render client, which must come before the client.
  ~VirtualRenderClient() override {
    std::lock_guard lock(state_->mutex);
    state_->note("release render_client");
    state_->notify();
  }

  Result<void> write_frames(std::span<const std::int32_t> samples, std::uint32_t frames) override {
    std::lock_guard lock(state_->mutex);
    auto r = write_locked(samples, frames);
    state_->notify();
    return r;
  }

 private:
  Result<void> write_locked(std::span<const std::int32_t> samples, std::uint32_t frames) {
    std::string call = "write " + std::to_string(frames);
    // The size mismatch is refused before check(), so it neither counts against nor triggers an
    // armed write failure.
    if (samples.size() != std::size_t{frames} * 2) {
      state_->note(call + " failed");
      return device_failure(device_error::kInvalidSize);
    }
    auto checked = state_->check(DeviceStep::write, call);
    if (!checked.ok()) return checked;
    // Draining first lets the time since the last look free room before the overflow test.
    stream_->play(*state_);
    if (stream_->queued + frames > stream_->buffer_frames) {
      // check() has just pushed this write as the last entry, so the suffix marks that entry.
      state_->record.calls.back() += " failed";
      return fail(device_error_text(kVirtualDevice, device_error::kInvalidSize, "More frames than the free room of the buffer"));
    }
    stream_->queued += frames;
    state_->keep(samples, frames);
    return ok();
  }

  std::shared_ptr<State> state_;
  std::shared_ptr<Stream> stream_;
};

class VirtualAudioClient : public AudioClient {
 public:
  explicit VirtualAudioClient(std::shared_ptr<State> state)
      : state_(std::move(state)), stream_(std::make_shared<Stream>()) {}
  // Only an initialized stream was counted, so only such a stream gives back its open client and
  // any exclusive hold.
  ~VirtualAudioClient() override {
    std::lock_guard lock(state_->mutex);
    if (stream_->initialized) {
      --state_->record.open_clients;
      if (stream_->exclusive) --state_->exclusive_holders;
    }
    state_->note("release client");
    state_->notify();
  }

  Result<void> initialize(const StreamParams& params) override {
    std::lock_guard lock(state_->mutex);
    bool exclusive = params.mode == ShareMode::exclusive;
    std::string call = "initialize " + std::to_string(params.format.rate) + (exclusive ? " exclusive" : " shared");
    auto r = initialize_locked(params, exclusive, call);
    state_->notify();
    return r;
  }

  Result<std::uint32_t> buffer_size_frames() override {
    std::lock_guard lock(state_->mutex);
    // check() runs before the initialized test, so an armed failure wins over kNotInitialized and
    // the call is recorded either way.
    auto checked = state_->check(DeviceStep::buffer_size, "buffer_size");
    state_->notify();
    if (!checked.ok()) return fail(checked.error());
    if (!stream_->initialized) return device_failure(device_error::kNotInitialized);
    return stream_->buffer_frames;
  }

  Result<std::uint32_t> current_padding_frames() override {
    std::lock_guard lock(state_->mutex);
    auto checked = state_->check(DeviceStep::padding, "padding");
    state_->notify();
    if (!checked.ok()) return fail(checked.error());
    if (!stream_->initialized) return device_failure(device_error::kNotInitialized);
    stream_->play(*state_);
    return static_cast<std::uint32_t>(stream_->queued);
  }

  Result<std::unique_ptr<RenderClient>> render_client() override {
    std::lock_guard lock(state_->mutex);
    auto checked = state_->check(DeviceStep::render_client, "render_client");
    state_->notify();
    if (!checked.ok()) return fail(checked.error());
    if (!stream_->initialized) return device_failure(device_error::kNotInitialized);
    // The render client shares this client's Stream, so its writes fill the same queue that
    // padding reports.
    return std::unique_ptr<RenderClient>(std::make_unique<VirtualRenderClient>(state_, stream_));
  }

  Result<void> start() override {
    std::unique_lock lock(state_->mutex);
    state_->wait_while_blocked(lock, DeviceStep::start);
    auto checked = state_->check(DeviceStep::start, "start");
    state_->notify();
    if (!checked.ok()) return checked;
    if (!stream_->initialized) return device_failure(device_error::kNotInitialized);
    // play() with started still false only resets the anchor, so time spent before start is not
    // drained.
    stream_->play(*state_);
    stream_->started = true;
    return ok();
  }

  Result<void> stop() override {
    std::unique_lock lock(state_->mutex);
    state_->wait_while_blocked(lock, DeviceStep::stop);
    auto checked = state_->check(DeviceStep::stop, "stop");
    state_->notify();
    if (!checked.ok()) return checked;
    // Frames played up to this moment are drained before the stream stops. The queue is kept, and
    // stop works on an uninitialized client.
    stream_->play(*state_);
    stream_->started = false;
    return ok();
  }

 private:
  Result<void> initialize_locked(const StreamParams& params, bool exclusive, const std::string& call) {
    // The armed-failure check comes first; the refusals below then mark the recorded entry as
    // failed.
    auto checked = state_->check(DeviceStep::initialize, call);
    if (!checked.ok()) return checked;
    auto refuse = [&](std::uint32_t code) {
      state_->record.calls.back() += " failed";
      return device_failure(code);
    };
    const StreamFormat& f = params.format;
    // A second initialize is refused with the not-initialized code, which stands for a wrong-state
    // call.
    if (stream_->initialized) return refuse(device_error::kNotInitialized);
    if (f.channels != 2 || f.bits_per_sample != 32 || f.rate == 0) return refuse(device_error::kUnsupportedFormat);
    // Any exclusive holder blocks both modes, while `busy` blocks only exclusive requests.
    if (state_->exclusive_holders > 0 || (exclusive && state_->busy)) return refuse(device_error::kDeviceInUse);
    bool accepted = state_->accepted.count({f.rate, params.mode}) > 0 || (!exclusive && state_->shared_any_rate);
    if (!accepted) return refuse(device_error::kUnsupportedFormat);

    stream_->initialized = true;
    stream_->exclusive = exclusive;
    stream_->rate = f.rate;
    // With rate 192000 and 50,000,000 × 100 ns, this gives 192000 × 50,000,000 / 10,000,000 =
    // 960,000 frames.
    stream_->buffer_frames =
        state_->buffer_frames_override
            ? state_->buffer_frames_override
            : static_cast<std::uint32_t>(std::uint64_t{f.rate} * params.buffer_duration_100ns / 10'000'000);
    // Playback timing starts here, so the first play() measures from initialize.
    stream_->anchor = state_->clock.now();
    ++state_->record.open_clients;
    if (exclusive) ++state_->exclusive_holders;
    return ok();
  }

  std::shared_ptr<State> state_;
  std::shared_ptr<Stream> stream_;
};

class VirtualEndpoint : public AudioEndpoint {
 public:
  explicit VirtualEndpoint(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ~VirtualEndpoint() override {
    std::lock_guard lock(state_->mutex);
    state_->note("release endpoint");
    state_->notify();
  }

  Result<std::unique_ptr<AudioClient>> activate() override {
    std::lock_guard lock(state_->mutex);
    auto checked = state_->check(DeviceStep::activate, "activate");
    state_->notify();
    if (!checked.ok()) return fail(checked.error());
    return std::unique_ptr<AudioClient>(std::make_unique<VirtualAudioClient>(state_));
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace

VirtualSoundDevice::VirtualSoundDevice(Clock& clock) : state_(std::make_shared<State>(clock)) {}
VirtualSoundDevice::~VirtualSoundDevice() = default;

void VirtualSoundDevice::accept(std::uint32_t rate, ShareMode mode) {
  std::lock_guard lock(state_->mutex);
  state_->accepted.insert({rate, mode});
}

void VirtualSoundDevice::restrict_shared() {
  std::lock_guard lock(state_->mutex);
  state_->shared_any_rate = false;
}

void VirtualSoundDevice::set_busy(bool busy) {
  std::lock_guard lock(state_->mutex);
  state_->busy = busy;
}

void VirtualSoundDevice::set_buffer_frames(std::uint32_t frames) {
  std::lock_guard lock(state_->mutex);
  state_->buffer_frames_override = frames;
}

void VirtualSoundDevice::set_draining(bool draining) {
  std::lock_guard lock(state_->mutex);
  state_->draining = draining;
}

void VirtualSoundDevice::keep_samples(std::uint64_t frames) {
  std::lock_guard lock(state_->mutex);
  state_->kept_frames = frames;
}

void VirtualSoundDevice::fail_step(DeviceStep step, std::uint32_t code, int after_calls) {
  std::lock_guard lock(state_->mutex);
  // A negative count is clamped to 0, so the next call to the step fails.
  state_->failures[static_cast<std::size_t>(step)] = Armed{true, code, after_calls < 0 ? 0 : after_calls};
}

void VirtualSoundDevice::clear_failure(DeviceStep step) {
  std::lock_guard lock(state_->mutex);
  state_->failures[static_cast<std::size_t>(step)] = Armed{};
}

// Also turns off answering, so calls arriving from now on wait too.
void VirtualSoundDevice::block_step(DeviceStep step) {
  std::lock_guard lock(state_->mutex);
  state_->blocked[static_cast<std::size_t>(step)] = true;
  state_->new_calls_answered[static_cast<std::size_t>(step)] = false;
}

void VirtualSoundDevice::unblock_step(DeviceStep step) {
  std::lock_guard lock(state_->mutex);
  state_->blocked[static_cast<std::size_t>(step)] = false;
  state_->new_calls_answered[static_cast<std::size_t>(step)] = false;
  // Wakes every held call, since each waits for `blocked` to clear.
  state_->notify();
}

void VirtualSoundDevice::answer_new_calls(DeviceStep step) {
  std::lock_guard lock(state_->mutex);
  state_->new_calls_answered[static_cast<std::size_t>(step)] = true;
}

// Returns false if fewer than `count` callers are held when the timeout ends.
bool VirtualSoundDevice::wait_blocked(DeviceStep step, int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout,
                                  [&] { return state_->blocked_calls[static_cast<std::size_t>(step)] >= count; });
}

int VirtualSoundDevice::blocked_calls(DeviceStep step) const {
  std::lock_guard lock(state_->mutex);
  return state_->blocked_calls[static_cast<std::size_t>(step)];
}

// A copy taken under the lock, so later device calls do not change it.
VirtualDeviceRecord VirtualSoundDevice::record() const {
  std::lock_guard lock(state_->mutex);
  return state_->record;
}

// The predicate runs under the mutex on each notify, so it must not call back into the device.
bool VirtualSoundDevice::wait_until(const std::function<bool(const VirtualDeviceRecord&)>& pred,
                                    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return pred(state_->record); });
}

Result<std::unique_ptr<AudioEndpoint>> VirtualSoundDevice::default_render_endpoint() {
  std::lock_guard lock(state_->mutex);
  auto checked = state_->check(DeviceStep::endpoint, "endpoint");
  state_->notify();
  if (!checked.ok()) return fail(checked.error());
  return std::unique_ptr<AudioEndpoint>(std::make_unique<VirtualEndpoint>(state_));
}

// Only records the request; nothing else changes.
void VirtualSoundDevice::request_time_critical_priority() {
  std::lock_guard lock(state_->mutex);
  state_->note("priority");
  state_->notify();
}

}  // namespace lumirel
