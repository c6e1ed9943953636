#pragma once
// The live stream's device-release watcher: owns the output and releases it once the
// stream is told to stop.

#include <chrono>
#include <string_view>

#include "audio/wasapi_output.h"
#include "platform/threads/clock.h"
#include "stream/stream_control.h"

namespace lumirel {

inline constexpr std::chrono::milliseconds kStreamReleasePoll{100};
inline constexpr std::string_view kStreamDeviceReleased = "[Stream] WASAPI device released";

// Looks at the stop every 100 ms (on `clock`); then stops the output (waiting for its
// thread, or for a drain already under way) and prints the release line.
void release_stream_output(WasapiOutput output, const StreamStop& stop, Clock& clock) noexcept;

}  // namespace lumirel
