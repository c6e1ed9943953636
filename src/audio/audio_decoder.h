#pragma once
// Opening a byte source as a container reader with the decoder of its default audio
// track, and the packet loop over it: read a packet, send it, receive the decoded
// buffers (none or several per packet), drain at the end, seek accurately by time.
//
//   while (true) {
//     Result<bool> got = handle.read_packet();    // false: end of the stream
//     ...
//     handle.send_packet();
//     while (auto buf = handle.receive_buffer(), buf.ok() && *buf) convert_buffer_to_i32(**buf);
//   }
//   handle.send_end_of_stream();  // then receive_buffer() until it gives nothing
//
// A handle belongs to one thread; nothing in it is shared.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/media_source_stream.h"
#include "audio/sample_conversion.h"
#include "common/result.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;

namespace lumirel {

inline constexpr std::string_view kFailedToProbeFormat = "Failed to probe format: ";
inline constexpr std::string_view kNoAudioTrackFound = "No audio track found";
inline constexpr std::string_view kFailedToCreateDecoder = "Failed to create decoder: ";

inline constexpr std::uint32_t kDefaultSampleRate = 44100;
inline constexpr std::uint16_t kDefaultChannels = 2;

// A track's rate and channel count as the codec parameters state them (0 or less:
// not stated), with the defaults for what is missing.
std::uint32_t stated_or_default_rate(int stated) noexcept;
std::uint16_t stated_or_default_channels(int stated) noexcept;

class DecoderHandle {
 public:
  DecoderHandle(DecoderHandle&&) noexcept;
  DecoderHandle& operator=(DecoderHandle&&) noexcept;
  ~DecoderHandle();

  std::uint32_t track_id = 0;
  std::uint32_t sample_rate = kDefaultSampleRate;  // 44,100 when the stream states none
  std::uint16_t channels = kDefaultChannels;       // 2 when the stream states none
  // The track's length in frames, only when the container states it (never a guess
  // from the bit rate).
  std::optional<std::uint64_t> n_frames;
  // Where each source channel sits, for downmix_to_stereo when channels > 2.
  std::vector<ChannelRole> channel_roles;

  // Reads the next packet of the track; packets of other streams (a cover picture is
  // one) are skipped. true: a packet waits for send_packet(); false: the end of the
  // stream. Fails with the byte source's own text when it failed, else FFmpeg's.
  Result<bool> read_packet();
  // Hands the packet last read to the decoder. Fails with the decoder's text.
  Result<void> send_packet();
  // Tells the decoder no packet follows, so the buffers it still holds come out.
  Result<void> send_end_of_stream();
  // The next decoded buffer, borrowed until the next call on this handle; nothing when
  // the decoder wants another packet or has been drained.
  Result<std::optional<SampleBufferView>> receive_buffer();

  // Moves to `time_ms` from the start of the track and resets the decoder. Returns the
  // timestamp reached, in frames at sample_rate, never past the request; the first
  // buffer after it starts exactly there. Fails when the source cannot seek.
  Result<std::uint64_t> seek(std::uint64_t time_ms);
  // Drops whatever the decoder holds (buffers of the old position).
  void reset();

 private:
  friend Result<DecoderHandle> open_audio_decoder(MediaSourceStream source,
                                                  std::string_view extension_hint);
  struct Impl;
  explicit DecoderHandle(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Probes `source` with the extension as a hint (it weighs in the probe, it does not
// force the format), picks the default audio track (else the first) and opens its
// decoder. Fails with "Failed to probe format: {e}", "No audio track found" or
// "Failed to create decoder: {e}", the last also for a track whose rate lies outside
// the bounds of audio/source_rate.h. The source is consumed either way.
Result<DecoderHandle> open_audio_decoder(MediaSourceStream source, std::string_view extension_hint);

}  // namespace lumirel
