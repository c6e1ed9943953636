#pragma once
// The live stream's device-release watcher: owns the output and releases it once the
// stream is told to stop, or once the output has played out the stream's end by itself.

#include <chrono>
#include <functional>
#include <string_view>

#include "audio/wasapi_output.h"
#include "platform/threads/clock.h"
#include "stream/stream_control.h"

namespace lumirel {

inline constexpr std::chrono::milliseconds kStreamReleasePoll{100};
inline constexpr std::string_view kStreamDeviceReleased = "[Stream] WASAPI device released";

// Looks at the stop every 100 ms (on `clock`); then stops the output (waiting for its
// thread, or for a drain already under way) and prints the release line. An output
// whose thread has ended with no stop before (the decoder reached the end of the
// stream, or gave up, and what was buffered has played out) ends the stream as a stop
// would: its own stop is raised, so a worker still fetching ends too, the output is
// released, and then `on_ended`, when set, is called on this thread.
void release_stream_output(WasapiOutput output, const StreamStop& stop, Clock& clock,
                           const std::function<void()>& on_ended = {}) noexcept;

}  // namespace lumirel
