#pragma once
// Starting and stopping the playback of one local audio file. The command layer keeps
// the returned LocalSession in its slot; position and seek go through its control.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "playback/playback_control.h"
#include "common/source_reads.h"
#include "audio/wasapi_output.h"
#include "common/result.h"
#include "platform/threads/clock.h"
#include "platform/sound/sound_device.h"
#include "platform/threads/thread.h"

namespace lumirel {

// Starts a thread; the system's spawn_thread unless a test needs it to fail.
using ThreadSpawner = std::function<Result<ThreadHandle>(std::string name, std::function<void()> body)>;

// Where a local playback gets its device, its time and its threads. All must outlive
// the playback's threads.
struct LocalPlaybackEnv {
  SoundDeviceProvider& devices;
  Clock& clock;
  ThreadSpawner spawn = spawn_thread;
  // Hears of a device failure that ends the playback once it plays (see
  // OutputFailureHandler); before `finished` is set for that end.
  OutputFailureHandler on_output_failure = {};
};

// A running local playback. Move-only: one playback has one owner and one stop.
// Dropping it without stopping sets `finished`, raises the output's stop flag and lets
// the decode thread go; both threads end by themselves shortly after.
struct LocalSession {
  std::optional<WasapiOutput> output;
  std::shared_ptr<PlaybackControl> control;
  std::optional<ThreadHandle> decode_thread;
  // The decode thread's reads of its file, so that a stop need not wait for a thread
  // blocked in one.
  std::shared_ptr<SourceReads> source_reads;

  LocalSession() = default;
  LocalSession(LocalSession&&) noexcept = default;
  LocalSession& operator=(LocalSession&& other) noexcept;
  LocalSession(const LocalSession&) = delete;
  LocalSession& operator=(const LocalSession&) = delete;
  ~LocalSession();
};

// Checks the file's type and the target pitch, opens and probes the file, opens the
// output, works out the shift from `source_hz` to `target_hz` and starts the decode
// thread, which plays the file as it was opened. Runs on the command's thread and blocks
// it for the device probe, and until the file has answered; the file itself is opened
// and read only on threads of the playback's own ("LocalOpen", then "LocalDecode"), so
// that a file whose reads do not return (a share whose server is gone) never holds the
// caller where a stop cannot reach it. Fails with the lossy-format text, "Invalid target
// pitch" (a target outside pitch/concert_pitch.h's range, with or without a source
// pitch), "Cannot open: {e}", the decoder's or the native reader's text, the output's
// text (its opening's included: "Initialize error: …"), "Failed to spawn decode thread:
// {e}", the decode thread's text when it ends before its first block, or
// kLocalFileNotAnswering when the file has not given its first block within
// kLocalFirstBlockWait; nothing keeps running after a failure but a thread still inside
// a read of the file, which ends by itself once the read returns.
//
// `control` is the playback's block, fresh (all zero); a caller that must be able to
// end the start while it waits for the file or the device keeps a handle on it and sets
// `finished`, which ends those waits at once (kLocalStartGivenUp, kOutputOpenGivenUp).
Result<LocalSession> start_local_playback(const std::string& path, std::optional<double> source_hz,
                                          double target_hz, const LocalPlaybackEnv& env,
                                          std::shared_ptr<PlaybackControl> control);
Result<LocalSession> start_local_playback(const std::string& path, std::optional<double> source_hz,
                                          double target_hz, const LocalPlaybackEnv& env);
// The same on the program's sound devices (system_sound_devices()), the system clock
// and threads.
Result<LocalSession> start_local_playback(const std::string& path, std::optional<double> source_hz,
                                          double target_hz);

// A play whose file has not given its first block within kLocalFirstBlockWait: the
// listener reads it in the player bar.
inline constexpr std::string_view kLocalFileNotAnswering = "Die Datei antwortet nicht: nach 5 s noch kein Ton";
inline constexpr std::string_view kLocalFileLeft =
    "[Local] The file gave no audio within 5 s — its thread is left to end by itself";
// A start ended (its `finished` set) while it waited for its file.
inline constexpr std::string_view kLocalStartGivenUp = "File wait ended: the start was given up";

// How long a stop waits (real time) for the decode thread once the output has gone. A
// thread stuck where it never looks at the stop (a shift that does not return) is left
// to end by itself: it owns what it touches, and the stop answers.
inline constexpr std::chrono::milliseconds kLocalDecodeEndWait{2000};
inline constexpr std::string_view kLocalDecodeLeft =
    "[Local] Decode thread did not end within 2 s — left to end by itself";
// A decode thread found inside one read of its file for this long is not waited for at
// all: a read that takes this long may not return for minutes, and the thread ends by
// itself once it does (it holds no device, only its file).
inline constexpr std::chrono::milliseconds kLocalReadLeftAfter{200};
inline constexpr std::string_view kLocalDecodeLeftInRead =
    "[Local] Decode thread waits in a read of its file — left to end by itself";

// Stops the output first (a decode thread blocked in a full send is released by it),
// pauses 100 ms on `clock`, waits up to kLocalDecodeEndWait for the decode thread (not
// for one that sits in a read of its file, kLocalReadLeftAfter) and discards its
// result. Prints "[Local] Session stopped". Cannot fail.
void stop_local_session(LocalSession session, Clock& clock);
// The same, pausing on the system clock.
void stop_local_session(LocalSession session);

// The shift the start applies, with its log line: "[Local] Pitch: …", "[Local] No
// Kammerton — passthrough", or, when either pitch is no concert pitch
// (pitch/concert_pitch.h), "[Local] Invalid Kammerton (…) — passthrough" and 0.
double local_pitch_cents(std::optional<double> source_hz, double target_hz);

}  // namespace lumirel
