#pragma once
// Starting and stopping the playback of one catalogue track while it downloads. The
// command layer keeps the returned OnDemandSession in its slot; position and seek go
// through its control.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "playback/playback_control.h"
#include "audio/wasapi_output.h"
#include "common/result.h"
#include "platform/threads/clock.h"
#include "platform/net/radio_settings.h"
#include "platform/sound/sound_device.h"
#include "platform/threads/thread.h"
#include "ondemand/ondemand_download.h"

namespace lumirel {

// The catalogue's tracks are tuned to this concert pitch.
inline constexpr double kCatalogueBaseHz = 428.7;
// Playback starts once more than this many bytes have arrived (or the download ended):
// enough for the probe and the first seconds of a lossless track.
inline constexpr std::uint64_t kStartBytesAbove = 262143;
inline constexpr auto kStartCheckPause = std::chrono::milliseconds(50);
// The start gives up at the first check more than this many whole seconds after the
// download began.
inline constexpr std::int64_t kStartTimeoutSeconds = 15;
inline constexpr auto kStopJoinPause = std::chrono::milliseconds(100);
// How long a start waits (real time) for the first block of the track, or for the
// decoder's failure: a body that does not decode fails the play with that text. A
// decoder still busy after it plays on as it goes.
inline constexpr std::chrono::milliseconds kOnDemandFirstBlockWait{5000};
// How long a stop waits (real time, for both threads together) once the output has
// gone. A thread stuck where it never looks at the stop (a shift that does not return)
// is left to end by itself: it owns what it touches, and the stop answers.
inline constexpr std::chrono::milliseconds kOnDemandThreadsEndWait{2000};
inline constexpr std::string_view kOnDemandDownloadLeft =
    "[OnDemand] Download thread did not end within 2 s — left to end by itself";
inline constexpr std::string_view kOnDemandDecodeLeft =
    "[OnDemand] Decode thread did not end within 2 s — left to end by itself";

inline constexpr std::string_view kDownloadTimeout = "Download timeout";
inline constexpr std::string_view kDownloadStopped = "Download stopped";

// Where a catalogue playback gets its device, time, server and threads. All must
// outlive the playback's threads.
struct OnDemandPlaybackEnv {
  SoundDeviceProvider& devices;
  Clock& clock;
  RadioSettings radio;
  std::function<Result<ThreadHandle>(std::string name, std::function<void()> body)> spawn = spawn_thread;
  // Limits of the download's HTTPS client.
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds chunk_timeout{30000};
  // The most the track may download (above kStartBytesAbove); past it the playback ends
  // with "Download failed: track larger than …", told through `on_output_failure`.
  std::uint64_t max_track_bytes = kMaxTrackBytes;
  // Hears of a device failure that ends the playback once it plays (see
  // OutputFailureHandler); before `finished` is set for that end.
  OutputFailureHandler on_output_failure = {};
};

// A running catalogue playback. Move-only. Dropping it without stopping sets
// `finished` and raises the output's stop flag; both threads end by themselves shortly
// after (the download within about 100 ms, at its next look at `finished`).
struct OnDemandSession {
  std::optional<WasapiOutput> output;
  std::shared_ptr<PlaybackControl> control;
  std::optional<ThreadHandle> download_thread;
  std::optional<ThreadHandle> decode_thread;

  OnDemandSession() = default;
  OnDemandSession(OnDemandSession&&) noexcept = default;
  OnDemandSession& operator=(OnDemandSession&& other) noexcept;
  OnDemandSession(const OnDemandSession&) = delete;
  OnDemandSession& operator=(const OnDemandSession&) = delete;
  ~OnDemandSession();
};

// Checks that `url` is on the radio server, starts the download, waits (50 ms pauses on
// the env's clock) until more than 262,143 bytes arrived or the download ended, opens
// the output, shifts from 428.7 Hz to `target_hz` and starts the decode thread. Blocks
// the calling thread during the wait and the device probe.
//
// `control` is the playback's block, fresh (all zero); a caller that must be able to
// stop the start while it waits keeps a handle on it and sets `finished`, which ends
// the wait (for the download or for the device) with "Download stopped". Fails with
// "Track address refused: …", "Invalid target pitch" (outside pitch/concert_pitch.h's
// range; nothing is started), "Download timeout", "Download stopped", "Download failed:
// …" (a download that failed before its first byte, or passed its bound), the output's
// text, the decoder's text for a body that gives no audio (waited for up to
// kOnDemandFirstBlockWait: "Decode: no audio in the file", an opening failure) or
// "Failed to spawn … thread: {e}"; after a failure the download has been stopped and
// waited for (within kOnDemandThreadsEndWait; one stuck longer is left to end by
// itself, with kOnDemandDownloadLeft) and nothing else keeps running.
Result<OnDemandSession> start_ondemand_playback(const std::string& url, double target_hz,
                                                const OnDemandPlaybackEnv& env,
                                                std::shared_ptr<PlaybackControl> control);
Result<OnDemandSession> start_ondemand_playback(const std::string& url, double target_hz,
                                                const OnDemandPlaybackEnv& env);

// Sets `finished`, stops the output without a drain (a decode thread blocked in a full
// send is released by it), then pauses 100 ms on `clock` before waiting for each of the
// download and the decode thread, both within kOnDemandThreadsEndWait; their results
// are discarded. Prints "[OnDemand] Session stopped". Cannot fail.
void stop_ondemand_session(OnDemandSession session, Clock& clock);

// "[OnDemand] Pitching 428.7 Hz → 432.0 Hz (+13.3 cents)"
std::string pitching_line(double target_hz, double cents);

}  // namespace lumirel
