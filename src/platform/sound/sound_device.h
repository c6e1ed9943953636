#pragma once
// Our device layer for sound output, shaped after the polled render-stream model the
// output thread is written against: a default render endpoint, an audio client opened
// in exclusive or shared mode with a 5-second buffer, the buffer size and the current
// padding in frames, a render client that takes n whole frames, start and stop.
//
// Failures carry the device-error form "<system> returned an error: <message>
// (0xXXXXXXXX)", naming the system whose call failed ("ALSA"): callers look for the
// device-lost codes in exactly that bracketed form.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumirel {

// Codes this layer reports, in the HRESULT form callers test for.
namespace device_error {
// The device is gone (unplugged, disabled, driver reset). Callers treat it as "device lost".
inline constexpr std::uint32_t kDeviceInvalidated = 0x88890004;
// The stream's resources were invalidated (suspended, reset). Also "device lost".
inline constexpr std::uint32_t kResourcesInvalidated = 0x88890026;
// Another program holds the device exclusively.
inline constexpr std::uint32_t kDeviceInUse = 0x8889000A;
// The device refuses the stream format (rate, sample format, channels, buffer).
inline constexpr std::uint32_t kUnsupportedFormat = 0x88890008;
// A write whose data does not fill whole frames of the device format.
inline constexpr std::uint32_t kInvalidSize = 0x88890011;
// A call on a client in the wrong state (not initialized, initialized twice).
inline constexpr std::uint32_t kNotInitialized = 0x88890001;
// There is no device to open.
inline constexpr std::uint32_t kNotFound = 0x80070490;
// Any other failure; the message names the cause.
inline constexpr std::uint32_t kFail = 0x80004005;
}  // namespace device_error

// "<system> returned an error: <message> (0x88890004)"; without a message the code alone
// follows the prefix.
std::string device_error_text(std::string_view system, std::uint32_t code, std::string_view message);

// True when `text` carries one of the two device-lost codes in the form above.
bool is_device_lost_text(std::string_view text);

enum class ShareMode { exclusive, shared };

// The one stream format of the system: 2 channels of signed 32-bit integer PCM, all
// 32 bits valid, front left and front right.
struct StreamFormat {
  std::uint32_t rate = 192000;
  std::uint16_t channels = 2;
  std::uint16_t bits_per_sample = 32;
  std::uint16_t valid_bits_per_sample = 32;
  std::uint32_t channel_mask = 3;
  std::uint16_t block_align() const { return static_cast<std::uint16_t>(channels * bits_per_sample / 8); }
};

// Durations in units of 100 ns, as the stream is opened with them.
inline constexpr std::int64_t kBufferDuration100ns = 50'000'000;  // 5 s
inline constexpr std::uint32_t kStreamFlagsShared = 0x88000000;   // auto-convert PCM, default quality
inline constexpr std::uint32_t kStreamFlagsExclusive = 0;

// Everything Initialize is given.
struct StreamParams {
  ShareMode mode = ShareMode::shared;
  std::uint32_t stream_flags = kStreamFlagsShared;
  std::int64_t buffer_duration_100ns = kBufferDuration100ns;
  std::int64_t periodicity_100ns = 0;
  StreamFormat format;
};

// The exclusive or shared row of the opening table, for `rate`.
StreamParams stream_params_for(ShareMode mode, std::uint32_t rate);

// Writes whole frames into the device buffer. Used by one thread at a time; must be
// dropped before the client it came from.
class RenderClient {
 public:
  virtual ~RenderClient() = default;
  // Copies `frames` frames (`samples` holds exactly frames × channels samples) into the
  // device buffer; `frames` must not exceed the free room (buffer size − padding).
  // Fails with kInvalidSize, before any copy, when the sizes do not match.
  virtual Result<void> write_frames(std::span<const std::int32_t> samples, std::uint32_t frames) = 0;
};

// One stream on one endpoint. Used by one thread at a time. Dropping it releases the
// device (an exclusive hold ends here).
class AudioClient {
 public:
  virtual ~AudioClient() = default;
  // Opens the stream. Fails when the device refuses the mode or format, or is busy.
  virtual Result<void> initialize(const StreamParams& params) = 0;
  // The granted buffer size in frames (B); may be less than the requested duration.
  virtual Result<std::uint32_t> buffer_size_frames() = 0;
  // Frames written and not yet played.
  virtual Result<std::uint32_t> current_padding_frames() = 0;
  virtual Result<std::unique_ptr<RenderClient>> render_client() = 0;
  virtual Result<void> start() = 0;
  // Stops the stream at once; buffered audio is not played.
  virtual Result<void> stop() = 0;
};

class AudioEndpoint {
 public:
  virtual ~AudioEndpoint() = default;
  virtual Result<std::unique_ptr<AudioClient>> activate() = 0;
};

// Where devices come from: production passes the ALSA provider, tests a virtual device.
// Thread-safe: the probe runs on the caller's thread, outputs on their own threads.
class SoundDeviceProvider {
 public:
  virtual ~SoundDeviceProvider() = default;
  virtual Result<std::unique_ptr<AudioEndpoint>> default_render_endpoint() = 0;
  // Asks for the highest scheduling priority for the calling thread; a refusal is
  // ignored (the output then runs at normal priority).
  virtual void request_time_critical_priority() = 0;
};

}  // namespace lumirel
