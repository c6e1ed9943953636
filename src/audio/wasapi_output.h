#pragma once
// The audio output, the ALSA output thread (the name is the design's; on Linux the device
// is ALSA's, reached through the SoundDeviceProvider of src/platform/sound/): one thread
// per playback that owns a render stream on the default endpoint and plays the blocks
// one producer sends it through a queue of 8. Calling
// order: select_output_mode, start_wasapi_output with that pair, take_chunk_sender once.
// The output ends when the producer drops its sending end (buffered audio plays out,
// then the device is released) or when the owner calls stop_wasapi_output (the device
// is released at once). A producer that leaves after the stop flag went up is cut too.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "audio/output_queue.h"
#include "common/result.h"
#include "platform/threads/clock.h"
#include "platform/sound/sound_device.h"
#include "platform/threads/thread.h"

namespace lumirel {

struct OutputMode {
  std::uint32_t rate = 192000;
  bool exclusive = false;
  bool operator==(const OutputMode&) const = default;
};

// How long a start waits for its output thread to open the device. The open is local
// and quick; the bound only keeps a device that never answers from holding a command.
inline constexpr std::chrono::milliseconds kOutputOpenWait{10'000};
inline constexpr std::string_view kOutputOpenTimeout = "Sound device did not open within 10 s";
// The answer of a wait that its caller gave up (a later command ended the start).
inline constexpr std::string_view kOutputOpenGivenUp = "Sound device wait ended: the start was given up";

// How long a stop waits for the output thread beyond a drain already under way. A sound
// server that stops answering holds the device's stop call for as long as it hangs; the
// thread is then left to release the device by itself, and the stop returns.
inline constexpr std::chrono::milliseconds kOutputStopWait{3'000};
inline constexpr std::string_view kOutputLeft =
    "[WASAPI] Output thread did not stop within 3 s — left to release the device by itself";
// Printed instead of "[WASAPI] Stream started: …" by an output whose open returned only
// after its start had given up waiting for it.
inline constexpr std::string_view kLateDeviceReleased = "[WASAPI] Device opened after its start gave up — released";
// Printed once by an output that waits for a left one to let go of the device.
inline constexpr std::string_view kWaitingForLeftOutput =
    "[WASAPI] Waiting for an earlier output to let go of the device";
// How long a new output waits for the one output left inside the device before it opens
// the device beside it. A sound server may keep one old connection hung (an open, a
// stop) while it answers new ones: well within the open's 10 s, such a device plays.
inline constexpr std::chrono::milliseconds kLeftOutputWait{2'500};
inline constexpr std::string_view kOpeningBesideLeftOutput =
    "[WASAPI] An earlier output still holds the device after 2.5 s — opening beside it";
// Printed once by an output that finds two left ones after kLeftOutputWait: it waits for
// one of them to let go and does not open beside both.
inline constexpr std::string_view kWaitingForTwoLeftOutputs =
    "[WASAPI] Two earlier outputs still hold the device — waiting for one to let go";
// Printed once by an output that finds a left one in exclusive mode after
// kLeftOutputWait: a device held exclusively refuses every other open, so it waits on.
inline constexpr std::string_view kWaitingForExclusiveLeftOutput =
    "[WASAPI] An earlier output still holds the device exclusively — waiting for it to let go";

// The output thread's one report of its opening, shared with the handle.
struct OutputOpening;

// What a started stream's end by its device tells its owner: "Device error: " and the
// device's text for a lost device, "Write error: " and the text for any other failure
// of a write or a padding query (the log line says the same).
inline constexpr std::string_view kDeviceErrorPrefix = "Device error: ";
inline constexpr std::string_view kWriteErrorPrefix = "Write error: ";

// Called once, on the output thread, when a stream that had started ends by a failure
// of its device rather than by a stop or a drain; never for a failed opening (the
// start answers that). It runs before the queue is let go, so a producer's send fails
// only after it has returned: whatever the producer then reports comes after it. It
// must not block: it may post or raise a flag, nothing more.
using OutputFailureHandler = std::function<void(const std::string& failure_text)>;

// The handle of one output thread. Dropping it only raises `stop`: the thread is not
// waited for, stops the stream within about 50 ms (or after a drain already under way)
// and releases the device by itself.
struct WasapiOutput {
  std::optional<ChunkSender> sender;         // until take_chunk_sender
  std::shared_ptr<std::atomic<bool>> stop;   // shared with the output thread
  std::optional<ThreadHandle> thread;        // until stop_wasapi_output waits for it
  std::shared_ptr<OutputOpening> opening;    // set once by the output thread

  WasapiOutput() = default;
  WasapiOutput(WasapiOutput&&) noexcept = default;
  WasapiOutput& operator=(WasapiOutput&& other) noexcept;
  WasapiOutput(const WasapiOutput&) = delete;
  WasapiOutput& operator=(const WasapiOutput&) = delete;
  ~WasapiOutput();
};

// Probes exclusive mode at 192 kHz, then at 96 kHz, else chooses shared mode at
// 192 kHz; prints which. Never fails. Blocks the caller while it probes.
OutputMode select_output_mode(SoundDeviceProvider& devices);
OutputMode select_output_mode();  // on the program's sound devices, system_sound_devices()

// Opens and releases an exclusive stream at `rate` on the caller's thread; never starts
// it. Fails with "Device error: ", "AudioClient error: " or "Exclusive {rate}Hz not
// supported: " and the device's text.
Result<void> probe_exclusive_mode(SoundDeviceProvider& devices, std::uint32_t rate);

// Creates the queue of 8 blocks and starts the output thread. Success means only that
// the thread runs; whether it opened the device tells wait_until_opened. `devices` and
// `clock` must outlive the thread. Fails with "Failed to spawn WASAPI thread: {reason}".
//
// At most two output threads are ever left inside device calls that do not return (an
// open its start gave up on, a stop that timed out). A new output thread first waits
// until no left one runs; with one left after kLeftOutputWait, it opens the device beside
// it (a sound server that keeps one old connection hung may answer new ones); with two,
// or with one in exclusive mode (a device held so refuses every other open), it waits
// on. A sound server that hangs thus holds two threads and two connections at most, and
// a device hung in exclusive mode one, however often play is pressed; each new start
// then fails at the end of its wait, and the first after the device answers again plays.
//
// `on_failure`, when set, hears of a started stream's end by its device (see
// OutputFailureHandler).
Result<WasapiOutput> start_wasapi_output(std::uint32_t rate, bool exclusive, SoundDeviceProvider& devices,
                                         Clock& clock, OutputFailureHandler on_failure = {});
// The same on the program's sound devices (system_sound_devices()) and the system clock.
Result<WasapiOutput> start_wasapi_output(std::uint32_t rate, bool exclusive);

// How many output threads their owners have left (a stop or an open that did not answer
// in time, a dropped handle) that have not ended yet: the process's one count, which
// every new output waits on as above.
int left_output_count();

// Waits (real time, at most `timeout`) until the output thread has started its stream
// ("[WASAPI] Stream started: …") or has failed to open the device. A start calls it
// right after start_wasapi_output, so that a device that cannot be opened fails the
// start instead of a later send. `given_up`, when set, is asked every few milliseconds:
// once it holds, the wait ends at once. On a failure the output is ended here (the
// thread is waited for; one that did not answer in time is told to stop and left to
// release the device by itself) and the answer is the opening text ("Initialize error:
// …", as the thread printed it), kOutputOpenTimeout or kOutputOpenGivenUp.
Result<void> wait_until_opened(WasapiOutput& output, std::chrono::milliseconds timeout = kOutputOpenWait,
                               const std::function<bool()>& given_up = {});

// Moves the sending end out. Taking it twice is a programming error: the process ends
// with "sender already taken".
ChunkSender take_chunk_sender(WasapiOutput& output);

// Raises the stop flag and waits for the output thread to end (up to one receive wait
// or a 3-ms sleep plus the stream stop; up to a whole drain when one is under way),
// then drops the rest. No drain of its own; cannot fail. A thread that has not ended
// kOutputStopWait after the stop (or after its drain) is left to end by itself, with
// kOutputLeft on standard error. A producer blocked in a send is released either way:
// the thread lets go of the queue before it stops the device.
void stop_wasapi_output(WasapiOutput output);

}  // namespace lumirel
