#pragma once
// A running tuning tone: its own output, the stop flag it shares with the thread
// "Stimmton", and that thread. Start with start_stimmton_session, end with
// stop_stimmton_session; dropping it instead raises both stop flags and waits for
// neither thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "audio/wasapi_output.h"
#include "common/result.h"
#include "platform/threads/clock.h"
#include "platform/sound/sound_device.h"
#include "platform/threads/thread.h"

namespace lumirel {

inline constexpr std::string_view kStimmtonStopped = "[Stimmton] Stopped";
inline constexpr std::string_view kStimmtonThreadName = "Stimmton";
inline constexpr std::string_view kInvalidStimmtonPitch = "Invalid Stimmton pitch";

// How long a stop waits for the tone's fade-out before it assumes the output no longer
// takes audio: the fade-out itself needs 50 ms plus up to 8 queued blocks.
inline constexpr std::chrono::milliseconds kStimmtonFadeOutWait{1000};
// How long a stop then waits for a tone thread whose output has gone; one stuck beyond
// it is left to end by itself (it owns all it touches), and the stop answers.
inline constexpr std::chrono::milliseconds kStimmtonToneEndWait{2000};
inline constexpr std::string_view kStimmtonToneLeft =
    "[Stimmton] Tone thread did not end within 2 s — left to end by itself";

struct StimmtonSession {
  std::optional<WasapiOutput> output;            // taken out by the stop
  std::shared_ptr<std::atomic<bool>> stop_flag;  // shared with the tone thread
  std::optional<ThreadHandle> tone_thread;       // taken out by the stop

  StimmtonSession() = default;
  StimmtonSession(StimmtonSession&& other) noexcept;
  StimmtonSession& operator=(StimmtonSession&& other) noexcept;
  StimmtonSession(const StimmtonSession&) = delete;
  StimmtonSession& operator=(const StimmtonSession&) = delete;
  // Raises stop_flag, then drops the output (raising its own stop flag); joins nothing.
  ~StimmtonSession();

 private:
  void drop() noexcept;
};

// Opens an output in the mode the device accepts and starts the thread "Stimmton" with
// a sine at `hz`. Prints "[Stimmton] A4 = {hz:.2} Hz" and "[Stimmton] Audio: {kHz}
// kHz, WASAPI Exclusive|Shared" once the device has opened. Fails with
// kInvalidStimmtonPitch, before anything is printed or opened, for an `hz` outside
// pitch/concert_pitch.h's range; with the output's "Failed to spawn WASAPI thread: …",
// its opening text ("Initialize error: …", or the open's time-out) or "Failed to spawn
// stimmton thread: …"; after a failure nothing runs and the device is released.
// `devices` and `clock` must outlive the output thread.
Result<StimmtonSession> start_stimmton_session(double hz, SoundDeviceProvider& devices, Clock& clock);
// The same with the session's stop flag given (false): a caller that raises it while the
// start waits for the device ends that wait at once with kOutputOpenGivenUp.
Result<StimmtonSession> start_stimmton_session(double hz, SoundDeviceProvider& devices, Clock& clock,
                                               std::shared_ptr<std::atomic<bool>> stop_flag);

// Raises the stop flag, waits for the tone's fade-out, stops the output without playing
// out its buffer, and prints kStimmtonStopped. Cannot fail; returns within about
// kStimmtonFadeOutWait even when the device has stopped taking audio, and within
// kStimmtonFadeOutWait + kStimmtonToneEndWait (plus the output's stop) whatever the
// tone thread does.
void stop_stimmton_session(StimmtonSession session);

}  // namespace lumirel
