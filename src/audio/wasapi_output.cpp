// The ALSA output thread (see the header): its loop, its opening report and the count
// of the threads left inside the device.
#include "audio/wasapi_output.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "common/log.h"
#include "platform/sound/alsa_sound_device.h"
#include "platform/threads/wait_count.h"

namespace lumirel {

namespace {

// Output threads whose owner stopped waiting for them before they ended: an open its
// start gave up on, a stop that timed out, a dropped handle. The system has one sound
// device, so there is one count for the process. Never destroyed: a left thread may end
// while the process exits.
WaitCount& left_outputs() {
  static WaitCount* const outputs = new WaitCount();
  return *outputs;
}
// Those of them that hold the device, or will once their open returns, exclusively: a
// device held so refuses every other open.
WaitCount& left_exclusive_outputs() {
  static WaitCount* const outputs = new WaitCount();
  return *outputs;
}

}  // namespace

// Settled once: success when the stream has started, else the text the opening ended
// with. A later failure (a write, the stop) finds it settled and leaves it. Also what
// the owner learns of a drain, and the bookkeeping of a thread its owner left.
struct OutputOpening {
  std::mutex mutex;
  std::condition_variable settled;
  std::optional<Result<void>> outcome;
  // Real time at which a drain under way ends; a stop's bound counts from there.
  std::chrono::steady_clock::time_point drain_end{};
  bool left = false;   // counted in left_outputs()
  bool ended = false;  // the thread has released the device and is about to return
  // Set before the thread starts.
  bool exclusive = false;          // counted in left_exclusive_outputs() too once left
  OutputFailureHandler on_failure;  // read only by the thread

  void note_drain_end(std::chrono::steady_clock::time_point at) {
    std::lock_guard lock(mutex);
    drain_end = at;
  }
  std::chrono::steady_clock::time_point drain_end_at() {
    std::lock_guard lock(mutex);
    return drain_end;
  }

  // The owner no longer waits for the thread.
  void leave() {
    std::lock_guard lock(mutex);
    if (ended || left) return;
    left = true;
    // The exclusive count first: whoever sees this output in the whole count sees its
    // mode too.
    if (exclusive) left_exclusive_outputs().add();
    left_outputs().add();
  }
  // The thread's very last step.
  void mark_ended() {
    std::lock_guard lock(mutex);
    ended = true;
    if (!left) return;
    left_outputs().remove();
    if (exclusive) left_exclusive_outputs().remove();
  }

  void settle(Result<void> result) {
    {
      std::lock_guard lock(mutex);
      if (outcome) return;
      outcome = std::move(result);
    }
    settled.notify_all();
  }

  std::optional<Result<void>> wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    if (!settled.wait_for(lock, timeout, [this] { return outcome.has_value(); })) return std::nullopt;
    return outcome;
  }
};

namespace {

constexpr std::string_view kSupports192 = "[WASAPI] Device supports 192kHz Exclusive ✓";
constexpr std::string_view kSupports96 = "[WASAPI] Device supports 96kHz Exclusive ✓";
constexpr std::string_view kSharedFallback = "[WASAPI] Exclusive Mode not available – falling back to Shared";
constexpr std::string_view kOutputThreadError = "[WASAPI] Output thread error: ";
constexpr std::string_view kWriteError = "[WASAPI] Write error: ";
constexpr std::string_view kChannelClosed = "[WASAPI] Channel closed — flushing device buffer...";
constexpr std::string_view kFlushComplete = "[WASAPI] Flush complete";
constexpr std::string_view kDeviceReleased = "[WASAPI] Device released";
constexpr std::string_view kSenderTaken = "sender already taken";
// A stop that came while the thread waited for a left output: it never opened.
constexpr std::string_view kStoppedBeforeOpen = "Output stopped before the device opened";
// Only when the thread's body ends in a way the loop did not foresee (it threw).
constexpr std::string_view kEndedUnopened = "Output thread ended before the device opened";

// Linux keeps at most 15 bytes of a thread name, so "AudioOutput-WASAPI" becomes this.
constexpr const char* kOutputThreadName = "AudioOutput-WAS";

// How long one pass waits for a block before it looks at the stop flag again.
constexpr auto kReceiveWait = std::chrono::milliseconds(50);
// Poll step while the device buffer is full.
constexpr auto kRoomPoll = std::chrono::milliseconds(3);
// Extra drain time beyond the buffered audio, and the drain when the padding is unknown.
constexpr auto kDrainMargin = std::chrono::milliseconds(100);
constexpr auto kDrainFallback = std::chrono::seconds(6);
// Every producer sends 2-channel blocks; the device frame is 2 × 32 bits.
constexpr std::uint16_t kDeviceChannels = 2;

// The parts of one open stream, declared so that they are released render client first,
// then the audio client, then the endpoint.
struct OpenStream {
  std::unique_ptr<AudioEndpoint> endpoint;
  std::unique_ptr<AudioClient> client;
  std::unique_ptr<RenderClient> render;
  std::uint32_t buffer_frames = 0;

  ~OpenStream() {
    render.reset();
    client.reset();
    endpoint.reset();
  }
};

enum class BlockEnd { done, stopped, failed };

struct BlockOutcome {
  BlockEnd end = BlockEnd::done;
  std::string error;  // for `failed`
};

class OutputLoop {
 public:
  OutputLoop(ChunkReceiver& receiver, const std::atomic<bool>& stop, std::uint32_t rate, bool exclusive,
             SoundDeviceProvider& devices, Clock& clock, OutputOpening& opening)
      : receiver_(receiver),
        stop_(stop),
        rate_(rate),
        exclusive_(exclusive),
        devices_(devices),
        clock_(clock),
        opening_(opening) {}

  Result<void> run() {
    if (!wait_for_left_outputs()) {
      opening_.settle(fail(std::string(kStoppedBeforeOpen)));
      return ok();
    }
    auto opened = open();
    if (!opened.ok()) return opened;
    if (stop_.load()) {
      // The start gave up while the device opened: it plays nothing, and the device
      // goes at once.
      receiver_ = ChunkReceiver();
      auto stopped = s_.client->stop();
      if (!stopped.ok()) return prefixed("Stop stream error: ", std::move(stopped));
      log::out(kLateDeviceReleased);
      return ok();
    }
    log::out("[WASAPI] Stream started: " + std::to_string(rate_) + "Hz, " +
             (exclusive_ ? "Exclusive (bit-perfect)" : "Shared"));
    opening_.settle(ok());
    play();
    // The queue goes before the device's stop, which a hung sound server may hold: a
    // producer blocked in a send is released either way.
    receiver_ = ChunkReceiver();
    return stop_step();
  }

 private:
  // An output left inside a device call (a sound server that no longer answers) is let
  // go of before this one connects, for a while: a server may keep one old connection
  // hung and answer new ones, so after kLeftOutputWait this one opens beside a single
  // left output, never beside two, nor beside one that holds the device exclusively
  // (which would refuse this open at once). False when the stop came first.
  bool wait_for_left_outputs() {
    WaitCount& left = left_outputs();
    WaitCount& left_exclusive = left_exclusive_outputs();
    if (!left.any()) return true;
    log::out(kWaitingForLeftOutput);
    if (left.wait_at_most(0, stop_, kLeftOutputWait)) return true;
    if (stop_.load()) return false;
    if (left_exclusive.any()) {
      log::out(kWaitingForExclusiveLeftOutput);
      if (!left_exclusive.wait_at_most(0, stop_)) return false;
    }
    if (left.count() > 1) log::out(kWaitingForTwoLeftOutputs);
    if (!left.wait_at_most(1, stop_)) return false;
    // It may have let go meanwhile: then this one opens as usual.
    if (left.any()) log::out(kOpeningBesideLeftOutput);
    return true;
  }

  Result<void> open() {
    auto endpoint = devices_.default_render_endpoint();
    if (!endpoint.ok()) return fail("Device error: " + endpoint.error());
    s_.endpoint = std::move(endpoint).value();

    auto client = s_.endpoint->activate();
    if (!client.ok()) return fail("AudioClient error: " + client.error());
    s_.client = std::move(client).value();

    auto init = s_.client->initialize(
        stream_params_for(exclusive_ ? ShareMode::exclusive : ShareMode::shared, rate_));
    if (!init.ok()) return prefixed("Initialize error: ", std::move(init));

    auto size = s_.client->buffer_size_frames();
    if (!size.ok()) return fail("Buffer size error: " + size.error());
    s_.buffer_frames = size.value();

    auto render = s_.client->render_client();
    if (!render.ok()) return fail("RenderClient error: " + render.error());
    s_.render = std::move(render).value();

    return prefixed("Start stream error: ", s_.client->start());
  }

  void play() {
    while (!stop_.load()) {
      Received r = receiver_.receive(kReceiveWait);
      if (r.status == ReceiveStatus::timeout) continue;
      if (r.status == ReceiveStatus::closed) {
        // A producer that leaves because of a stop has not reached its end: what the
        // device holds is cut, not played out.
        if (!stop_.load()) drain();
        return;
      }
      BlockOutcome outcome = write_block(r.chunk);
      if (outcome.end == BlockEnd::failed) {
        const std::string text = report_write_failure(outcome.error);
        // Before the queue goes (run() lets it go after this returns): the owner hears
        // of the failure before the producer's next send fails. An owner that is
        // stopping the output has nothing to hear.
        if (opening_.on_failure && !stop_.load()) opening_.on_failure(text);
        return;
      }
    }
  }

  // Puts as many whole frames as there is room for into the device, then waits for the
  // device to play enough to make room for the rest. The stop flag is read before every
  // attempt, so a stop cuts a large block between parts.
  BlockOutcome write_block(const AudioChunk& chunk) {
    const std::size_t length = chunk.samples.size();
    if (length == 0) return {};
    const std::size_t channels = chunk.channels;
    std::size_t p = 0;
    while (true) {
      if (stop_.load()) return {BlockEnd::stopped, {}};
      auto padding = s_.client->current_padding_frames();
      if (!padding.ok()) return {BlockEnd::failed, "Padding: " + padding.error()};
      if (padding.value() >= s_.buffer_frames) {
        clock_.sleep_for(kRoomPoll);
        continue;
      }
      // A block of another width would be copied with the wrong size into 8-byte frames:
      // refuse it before any copy.
      if (channels != kDeviceChannels) {
        return {BlockEnd::failed,
                "Write: " + device_error_text("The audio output", device_error::kInvalidSize,
                                              "A block of " + std::to_string(channels) +
                                                  " channels does not fit the 2-channel device frames")};
      }
      const std::size_t free_frames = s_.buffer_frames - padding.value();
      const std::size_t n = std::min((length - p) / channels, free_frames);
      if (n == 0) return {};  // less than one whole frame left: dropped
      const std::size_t count = n * channels;
      auto written = s_.render->write_frames(std::span<const std::int32_t>(chunk.samples.data() + p, count),
                                             static_cast<std::uint32_t>(n));
      if (!written.ok()) return {BlockEnd::failed, "Write: " + written.error()};
      p += count;
      if (p >= length) return {};
    }
  }

  // Prints the failure and answers the text the owner is told.
  static std::string report_write_failure(const std::string& text) {
    if (is_device_lost_text(text)) {
      log::out("[WASAPI] Device error (" + text + ") – stopping");
      return std::string(kDeviceErrorPrefix) + text;
    }
    log::err(std::string(kWriteError) + text);
    return std::string(kWriteErrorPrefix) + text;
  }

  // The producer reached its end: let the device play what it holds. Deliberately blind
  // to the stop flag, so a stop during the drain waits for it.
  void drain() {
    log::out(kChannelClosed);
    auto padding = s_.client->current_padding_frames();
    if (padding.ok()) {
      std::uint64_t frames = padding.value();
      std::uint64_t ms = frames * 1000 / rate_;
      log::out("[WASAPI] " + std::to_string(frames) + " frames buffered, draining for " + std::to_string(ms) + "ms");
      sleep_draining(std::chrono::milliseconds(ms) + kDrainMargin);
    } else {
      log::err("[WASAPI] Padding query failed: " + padding.error() + ", sleeping 6s fallback");
      sleep_draining(kDrainFallback);
    }
    log::out(kFlushComplete);
  }

  // A stop that comes now waits for the drain, and its bound counts from the drain's end.
  void sleep_draining(Clock::duration d) {
    opening_.note_drain_end(std::chrono::steady_clock::now() +
                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(d));
    clock_.sleep_for(d);
  }

  Result<void> stop_step() {
    auto stopped = s_.client->stop();
    if (!stopped.ok()) return prefixed("Stop stream error: ", std::move(stopped));
    log::out(kDeviceReleased);
    return ok();
  }

  ChunkReceiver& receiver_;
  const std::atomic<bool>& stop_;
  const std::uint32_t rate_;
  const bool exclusive_;
  SoundDeviceProvider& devices_;
  Clock& clock_;
  OutputOpening& opening_;
  OpenStream s_;
};

Result<void> run_wasapi_output_loop(ChunkReceiver& receiver, const std::atomic<bool>& stop, std::uint32_t rate,
                                    bool exclusive, SoundDeviceProvider& devices, Clock& clock,
                                    OutputOpening& opening) {
  OutputLoop loop(receiver, stop, rate, exclusive, devices, clock, opening);
  return loop.run();
}

void run_wasapi_output_thread(ChunkReceiver receiver, std::shared_ptr<std::atomic<bool>> stop, std::uint32_t rate,
                              bool exclusive, SoundDeviceProvider& devices, Clock& clock,
                              std::shared_ptr<OutputOpening> opening) {
  // The last step, after the device has been released (the loop's stream is gone).
  struct Ended {
    OutputOpening& opening;
    ~Ended() { opening.mark_ended(); }
  } ended{*opening};
  // However the thread ends, a start waiting for the opening hears of it.
  struct Unanswered {
    OutputOpening& opening;
    ~Unanswered() { opening.settle(fail(std::string(kEndedUnopened))); }
  } unanswered{*opening};
  devices.request_time_critical_priority();
  auto result = run_wasapi_output_loop(receiver, *stop, rate, exclusive, devices, clock, *opening);
  if (!result.ok()) {
    log::err(std::string(kOutputThreadError) + result.error());
    // Lands only when the opening failed: a started stream has settled it already.
    opening->settle(std::move(result));
  }
  // `receiver` goes here: a producer blocked in a send is released with a failure.
}

}  // namespace

namespace {

// The owner stops waiting for the output's thread: raised, counted as left, detached.
void leave_output(WasapiOutput& output) {
  if (output.stop) output.stop->store(true);
  if (output.thread && output.opening) output.opening->leave();
  if (output.thread) output.thread->detach();
  output.thread.reset();
}

}  // namespace

WasapiOutput& WasapiOutput::operator=(WasapiOutput&& other) noexcept {
  if (this != &other) {
    leave_output(*this);
    sender = std::move(other.sender);
    stop = std::move(other.stop);
    thread = std::move(other.thread);
    opening = std::move(other.opening);
  }
  return *this;
}

// A dropped output ends within about 50 ms by itself; until then the next output waits
// for it instead of finding the device held.
WasapiOutput::~WasapiOutput() { leave_output(*this); }

Result<void> probe_exclusive_mode(SoundDeviceProvider& devices, std::uint32_t rate) {
  auto endpoint = devices.default_render_endpoint();
  if (!endpoint.ok()) return fail("Device error: " + endpoint.error());
  auto client = endpoint.value()->activate();
  if (!client.ok()) return fail("AudioClient error: " + client.error());
  auto init = client.value()->initialize(stream_params_for(ShareMode::exclusive, rate));
  // The client and endpoint are released here in every case, so the output thread can
  // open the device afterwards.
  return prefixed("Exclusive " + std::to_string(rate) + "Hz not supported: ", std::move(init));
}

OutputMode select_output_mode(SoundDeviceProvider& devices) {
  if (probe_exclusive_mode(devices, 192000).ok()) {
    log::out(kSupports192);
    return {192000, true};
  }
  if (probe_exclusive_mode(devices, 96000).ok()) {
    log::out(kSupports96);
    return {96000, true};
  }
  log::out(kSharedFallback);
  return {192000, false};
}

OutputMode select_output_mode() { return select_output_mode(system_sound_devices()); }

Result<WasapiOutput> start_wasapi_output(std::uint32_t rate, bool exclusive, SoundDeviceProvider& devices,
                                         Clock& clock, OutputFailureHandler on_failure) {
  auto [sender, receiver] = make_output_queue(kOutputQueueCapacity);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto opening = std::make_shared<OutputOpening>();
  opening->exclusive = exclusive;
  opening->on_failure = std::move(on_failure);
  auto thread = spawn_thread(kOutputThreadName, [receiver = std::make_shared<ChunkReceiver>(std::move(receiver)),
                                                 stop, rate, exclusive, &devices, &clock, opening]() mutable {
    run_wasapi_output_thread(std::move(*receiver), stop, rate, exclusive, devices, clock, opening);
  });
  if (!thread.ok()) return fail("Failed to spawn WASAPI thread: " + thread.error());
  WasapiOutput output;
  output.sender = std::move(sender);
  output.stop = std::move(stop);
  output.thread = std::move(thread).value();
  output.opening = std::move(opening);
  return output;
}

Result<void> wait_until_opened(WasapiOutput& output, std::chrono::milliseconds timeout,
                               const std::function<bool()>& given_up) {
  // How often a wait that may be given up looks at its caller.
  constexpr auto kGivenUpPoll = std::chrono::milliseconds(20);
  std::optional<Result<void>> outcome;
  bool gave_up = false;
  if (output.opening) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!outcome) {
      if (given_up && given_up()) {
        gave_up = true;
        break;
      }
      const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (rest <= std::chrono::milliseconds::zero()) break;
      outcome = output.opening->wait_for(given_up ? std::min(rest, kGivenUpPoll) : rest);
    }
  }
  if (outcome && outcome->ok()) return ok();
  if (!outcome) {
    // Still inside the device's open: it sees the stop flag once the open returns and
    // releases the device by itself.
    leave_output(output);
    return fail(std::string(gave_up ? kOutputOpenGivenUp : kOutputOpenTimeout));
  }
  if (output.stop) output.stop->store(true);
  // The thread ends right after its report.
  if (output.thread) output.thread->join();
  output.thread.reset();
  return *outcome;
}

Result<WasapiOutput> start_wasapi_output(std::uint32_t rate, bool exclusive) {
  return start_wasapi_output(rate, exclusive, system_sound_devices(), system_clock());
}

ChunkSender take_chunk_sender(WasapiOutput& output) {
  if (!output.sender) {
    log::err(kSenderTaken);
    std::abort();
  }
  ChunkSender sender = std::move(*output.sender);
  output.sender.reset();
  return sender;
}

int left_output_count() { return left_outputs().count(); }

void stop_wasapi_output(WasapiOutput output) {
  // How often the wait looks whether a drain has begun meanwhile (its end moves the bound).
  constexpr auto kStopPoll = std::chrono::milliseconds(100);
  if (output.stop) output.stop->store(true);
  if (!output.thread) return;
  const auto begun = std::chrono::steady_clock::now();
  while (!output.thread->join_for(kStopPoll)) {
    const auto from = output.opening ? std::max(begun, output.opening->drain_end_at()) : begun;
    if (std::chrono::steady_clock::now() >= from + kOutputStopWait) {
      log::err(kOutputLeft);
      leave_output(output);
      return;
    }
  }
  output.thread.reset();
}

}  // namespace lumirel
